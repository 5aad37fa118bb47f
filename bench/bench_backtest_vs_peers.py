"""Backtest speed against backtrader and backtesting.py, on the same bars.

Generates a random walk of one-minute bars for one futures contract and runs
the same double moving-average rule over them in this process, on three
engines: lxkit2's backtest with `TargetPosTask`, backtrader with
`order_target_size` and backtesting.py with orders up to the target. Every
side reads the bars from files it is handed: the peers a CSV file of the
bars, lxkit2 a recorded market directory with the same bars in its bar file
(`kline/SYMBOL/60.csv`) and a backtest by bar steps, the peers' model (one
step per bar). Beside it, for reference, lxkit2 replays a tick file of four
ticks per bar (open, high, low, close) tick by tick. Every run yields two
figures:
  loop        the strategy loop only: from the first bar reaching the
              strategy to the end of the backtest, data loading left out on
              every side;
  end to end  from reading the files to the end of the backtest, loading in
              on every side (lxkit2: the settings, the login to the local
              user store, the API object, the subscription's reading of the
              files, the loop and the report).
The login's share of lxkit2's end to end (a salted password hash of the
local user store, deliberately slow) is printed apart, with the end to end
rate it leaves without it (for information: the goals count the login in).
The sides run in turns, RUNS times each, and each side's fastest run counts
(a busy machine only ever slows a run down).
Goals: loop at least 2x backtesting.py and 10x backtrader; end to end at
least 10x backtrader.
"""
import datetime
import json
import os
import pathlib
import sys
import tempfile
import time
import warnings

# numpy's BLAS threads spin on idle cores after a BLAS call; every side runs
# in this one process, so pinning them to one thread spares the machine's
# other work for all sides alike.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402

SYMBOL = "SHFE.rb2701"
SHORT, LONG = 5, 20
FIRST_DAY = datetime.date(2026, 9, 1)
TRADING_DAYS = 20
DAY_OPEN = datetime.time(9, 0)
BARS_PER_DAY = 360  # 09:00 to 15:00, one period
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
GOALS = {"loop": {"backtesting.py": 2.0, "backtrader": 10.0}, "end to end": {"backtrader": 10.0}}
RUNS = 3  # each side runs this often; the fastest run counts


def trading_days():
    day, days = FIRST_DAY, []
    while len(days) < TRADING_DAYS:
        if day.weekday() < 5:
            days.append(day)
        day += datetime.timedelta(days=1)
    return days


def generate_bars() -> pd.DataFrame:
    """One-minute bars on whole ticks of 1: open, high, low, close, volume;
    the index is each bar's start in Beijing time, without a zone."""
    rng = np.random.default_rng(20261214)
    starts = [
        datetime.datetime.combine(day, DAY_OPEN) + datetime.timedelta(minutes=m)
        for day in trading_days()
        for m in range(BARS_PER_DAY)
    ]
    count = len(starts)
    close = 3500.0 + np.cumsum(rng.integers(-3, 4, count))
    open_ = np.concatenate(([3500.0], close[:-1]))
    high = np.maximum(open_, close) + rng.integers(0, 3, count)
    low = np.minimum(open_, close) - rng.integers(0, 3, count)
    volume = rng.integers(50, 500, count)
    index = pd.DatetimeIndex(starts, name="datetime")
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close, "volume": volume}, index=index)


INSTRUMENT = {
    "symbol": SYMBOL,
    "ins_class": "FUTURE",
    "product_id": "rb",
    "price_tick": 1,
    "volume_multiple": 10,
    "margin": 3300,
    "commission": 4,
    "expire_datetime": "2027-01-15 15:00:00",
    "trading_time": {"day": [["09:00:00", "15:00:00"]], "night": []},
    "pre_settlement": 3500,
    "pre_close": 3500,
    "upper_limit": 4500,
    "lower_limit": 2500,
}


def write_market_files(bars: pd.DataFrame, directory: pathlib.Path) -> dict:
    """Two recorded market directories under `directory`: "bars" with the
    bars themselves, "ticks" with one tick at 0, 15, 30 and 45 s into each
    minute carrying open, high, low and close. Returns them by name."""
    markets = {"bars": directory / "bars", "ticks": directory / "ticks"}
    for market in markets.values():
        market.mkdir()
        (market / "instruments.json").write_text(json.dumps([INSTRUMENT]))
    (markets["bars"] / "kline" / SYMBOL).mkdir(parents=True)
    bar_lines = ["datetime,open,high,low,close,volume"]
    for start, bar in zip(bars.index, bars.itertuples(index=False)):
        bar_lines.append(f"{start:%Y-%m-%d %H:%M:%S},{bar.open:.0f},{bar.high:.0f},{bar.low:.0f},{bar.close:.0f},"
                         f"{bar.volume}")
    (markets["bars"] / "kline" / SYMBOL / "60.csv").write_text("\n".join(bar_lines) + "\n")
    (markets["ticks"] / "tick").mkdir()
    lines = ["datetime,last_price,volume,bid_price1,bid_volume1,ask_price1,ask_volume1"]
    day_volume, day = 0, None
    for start, bar in zip(bars.index, bars.itertuples(index=False)):
        if start.date() != day:
            day, day_volume = start.date(), 0
        quarter = bar.volume // 4
        for offset, price in ((0, bar.open), (15, bar.high), (30, bar.low), (45, bar.close)):
            day_volume += quarter
            stamp = (start + datetime.timedelta(seconds=offset)).strftime("%Y-%m-%d %H:%M:%S")
            lines.append(f"{stamp},{price:.0f},{day_volume},{price - 1:.0f},100,{price + 1:.0f},100")
    (markets["ticks"] / "tick" / f"{SYMBOL}.csv").write_text("\n".join(lines) + "\n")
    return markets


def target_changes(targets) -> int:
    return sum(1 for before, after in zip(targets, targets[1:]) if before != after)


class Timing:
    """The instants of one run: start (before any file is read), loop start,
    end; rates in bars per second; lxkit2's login share of end to end."""

    def __init__(self, bar_count):
        self.bar_count = bar_count
        self.started = time.perf_counter()
        self.loop_started = None
        self.ended = None
        self.login = None  # seconds, lxkit2 only

    def rates(self):
        rates = {"loop": self.bar_count / (self.ended - self.loop_started),
                 "end to end": self.bar_count / (self.ended - self.started)}
        if self.login is not None:
            rates["login share"] = self.login / (self.ended - self.started)
            rates["without login"] = self.bar_count / (self.ended - self.started - self.login)
        return rates


def run_lxkit2(market_dir: pathlib.Path, bar_count: int, bar_steps: bool):
    from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim, TargetPosTask

    days = trading_days()
    timing = Timing(bar_count)
    backtest = LxBacktest(start_dt=days[0], end_dt=days[-1] + datetime.timedelta(days=1), bar_steps=bar_steps)
    login_started = time.perf_counter()
    auth = LxAuth("bench", "bench-password")
    timing.login = time.perf_counter() - login_started
    api = LxApi(LxSim(init_balance=10_000_000.0), backtest=backtest, auth=auth, _md_url=market_dir.as_uri(),
                disable_print=True)
    # The subscription reads the recorded data: loading ends with it.
    klines = api.get_kline_serial(SYMBOL, 60, data_length=LONG + 1)
    task = TargetPosTask(api, SYMBOL)
    targets = []
    timing.loop_started = time.perf_counter()
    try:
        while True:
            api.wait_update()
            if api.is_changing(klines, "datetime"):
                # The bar that just began is the last row: average the completed ones.
                closes = klines["close"].values
                fast = closes[-SHORT - 1:-1].sum() / SHORT
                slow = closes[-LONG - 1:-1].sum() / LONG
                target = 1 if fast > slow else -1
                task.set_target_volume(target)
                targets.append(target)
    except BacktestFinished:
        pass
    api.close()  # counted in both figures: a script ends by closing its API object
    timing.ended = time.perf_counter()
    return timing.rates(), target_changes(targets)


def run_lxkit2_bars(markets: dict, bars_csv: pathlib.Path, bar_count: int):
    return run_lxkit2(markets["bars"], bar_count, bar_steps=True)


def run_lxkit2_ticks(markets: dict, bars_csv: pathlib.Path, bar_count: int):
    return run_lxkit2(markets["ticks"], bar_count, bar_steps=False)


def run_backtrader(markets: dict, bars_csv: pathlib.Path, bar_count: int):
    import backtrader as bt

    timing = Timing(bar_count)
    targets = []

    class DoubleAverage(bt.Strategy):
        def __init__(self):
            self.fast = bt.indicators.SMA(self.data.close, period=SHORT)
            self.slow = bt.indicators.SMA(self.data.close, period=LONG)

        def start(self):
            # Called once the data is loaded, before the first bar.
            timing.loop_started = time.perf_counter()

        def next(self):
            target = 1 if self.fast[0] > self.slow[0] else -1
            self.order_target_size(target=target)
            targets.append(target)

        def stop(self):
            timing.ended = time.perf_counter()

    cerebro = bt.Cerebro(stdstats=False)
    cerebro.adddata(bt.feeds.GenericCSVData(
        dataname=str(bars_csv), dtformat="%Y-%m-%d %H:%M:%S", timeframe=bt.TimeFrame.Minutes,
        datetime=0, open=1, high=2, low=3, close=4, volume=5, openinterest=-1))
    cerebro.addstrategy(DoubleAverage)
    cerebro.broker.setcash(10_000_000.0)
    cerebro.run()
    return timing.rates(), target_changes(targets)


def run_backtesting_py(markets: dict, bars_csv: pathlib.Path, bar_count: int):
    from backtesting import Backtest, Strategy

    timing = Timing(bar_count)
    targets = []

    def average(values, period):
        return pd.Series(values).rolling(period).mean().to_numpy()

    class DoubleAverage(Strategy):
        def init(self):
            timing.loop_started = time.perf_counter()
            self.fast = self.I(average, self.data.Close, SHORT)
            self.slow = self.I(average, self.data.Close, LONG)

        def next(self):
            target = 1 if self.fast[-1] > self.slow[-1] else -1
            held = self.position.size
            if target > held:
                self.buy(size=target - held)
            elif target < held:
                self.sell(size=held - target)
            targets.append(target)
            timing.ended = time.perf_counter()

    frame = pd.read_csv(bars_csv, index_col="datetime", parse_dates=["datetime"])
    frame.columns = ["Open", "High", "Low", "Close", "Volume"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        Backtest(frame, DoubleAverage, cash=10_000_000.0).run()
    loop_ended = timing.ended
    timing.ended = time.perf_counter()
    rates = timing.rates()
    rates["loop"] = bar_count / (loop_ended - timing.loop_started)
    return rates, target_changes(targets)


SIDES = {"lxkit2": run_lxkit2_bars, "lxkit2 ticks": run_lxkit2_ticks, "backtrader": run_backtrader,
         "backtesting.py": run_backtesting_py}
# Ratios to the peers are lxkit2's from the same bars; the tick file's follow for reference.
OURS = ("lxkit2", "lxkit2 ticks")


def best_runs(markets: dict, bars_csv: pathlib.Path, bar_count: int):
    """Per side: the best rate of each figure over RUNS runs taken in turns,
    and the target changes, on which every run of a side must agree."""
    results = {side: [] for side in SIDES}
    for _ in range(RUNS):
        for side, run in SIDES.items():
            results[side].append(run(markets, bars_csv, bar_count))
    best = {}
    for side, runs in results.items():
        changes = {changes for _, changes in runs}
        assert len(changes) == 1, f"{side}: runs disagree on the target changes: {changes}"
        rates = {figure: max(rates[figure] for rates, _ in runs) for figure in ("loop", "end to end")}
        if "login share" in runs[0][0]:
            rates["login share"] = min(rates["login share"] for rates, _ in runs)
            rates["without login"] = max(rates["without login"] for rates, _ in runs)
        best[side] = (rates, changes.pop())
    return best


def main() -> None:
    bars = generate_bars()
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as scratch:
        os.environ["APPDATA"] = str(pathlib.Path(scratch) / "config")
        markets = write_market_files(bars, pathlib.Path(scratch))
        bars_csv = pathlib.Path(scratch) / "bars.csv"
        bars.to_csv(bars_csv, date_format="%Y-%m-%d %H:%M:%S")
        best = best_runs(markets, bars_csv, len(bars))
    print(f"double moving average on {len(bars)} one-minute bars, best of {RUNS} runs in turns (bars/s):")
    for side, (rates, changes) in best.items():
        login = (f"  login {rates['login share']:4.0%} of end to end, without it {rates['without login']:,.0f}"
                 if "login share" in rates else "")
        print(f"  {side:15} loop {rates['loop']:>10,.0f}  end to end {rates['end to end']:>10,.0f}  "
              f"target changes {changes}{login}")
    for ours in OURS:
        for figure in ("loop", "end to end"):
            for peer in ("backtesting.py", "backtrader"):
                ratio = best[ours][0][figure] / best[peer][0][figure]
                goal = f" (goal {GOALS[figure][peer]:.0f})" if ours == OURS[0] and peer in GOALS[figure] else ""
                print(f"  {figure:10} {ours} / {peer:15} {ratio:5.1f}{goal}")


if __name__ == "__main__":
    sys.exit(main())

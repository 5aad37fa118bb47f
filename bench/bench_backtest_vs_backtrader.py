"""Backtest speed against backtrader, on the same one-minute bars.

Generates a random walk of one-minute bars for one futures contract, writes
them as recorded market data (four ticks per bar: open, high, low, close, so
the engine builds exactly these bars) and runs the same double moving-average
strategy over them in this process: on lxkit2's backtest with
`TargetPosTask`, and on backtrader with `order_target_size`, three times each,
in turns. Prints the bars per second of each side's fastest run and the ratio.
Goal: lxkit2 at least 10 times backtrader.
"""
import datetime
import json
import os
import pathlib
import tempfile
import time

import numpy as np
import pandas as pd

SYMBOL = "SHFE.rb2701"
SHORT, LONG = 5, 20
FIRST_DAY = datetime.date(2026, 9, 1)
TRADING_DAYS = 20
DAY_OPEN = datetime.time(9, 0)
BARS_PER_DAY = 360  # 09:00 to 15:00, one period
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
GOAL_RATIO = 10.0
RUNS = 3  # each side runs this often; the fastest run counts


def trading_days():
    day, days = FIRST_DAY, []
    while len(days) < TRADING_DAYS:
        if day.weekday() < 5:
            days.append(day)
        day += datetime.timedelta(days=1)
    return days


def generate_bars() -> pd.DataFrame:
    """One-minute bars on whole ticks of 1: open, high, low, close, volume."""
    rng = np.random.default_rng(20261214)
    starts = [
        datetime.datetime.combine(day, DAY_OPEN, tzinfo=BEIJING) + datetime.timedelta(minutes=m)
        for day in trading_days()
        for m in range(BARS_PER_DAY)
    ]
    count = len(starts)
    close = 3500.0 + np.cumsum(rng.integers(-3, 4, count))
    open_ = np.concatenate(([3500.0], close[:-1]))
    high = np.maximum(open_, close) + rng.integers(0, 3, count)
    low = np.minimum(open_, close) - rng.integers(0, 3, count)
    volume = rng.integers(50, 500, count)
    index = pd.DatetimeIndex(starts).tz_convert(None)
    return pd.DataFrame({"open": open_, "high": high, "low": low, "close": close, "volume": volume}, index=index)


def write_market_files(bars: pd.DataFrame, directory: pathlib.Path) -> None:
    """instruments.json and the ticks that build `bars`: one tick at 0, 15, 30
    and 45 s into each minute carrying open, high, low and close."""
    instrument = {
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
    (directory / "instruments.json").write_text(json.dumps([instrument]))
    (directory / "tick").mkdir()
    lines = ["datetime,last_price,volume,bid_price1,bid_volume1,ask_price1,ask_volume1"]
    day_volume, day = 0, None
    for start, bar in zip(bars.index, bars.itertuples(index=False)):
        local = start.tz_localize("UTC").tz_convert(BEIJING)
        if local.date() != day:
            day, day_volume = local.date(), 0
        quarter = bar.volume // 4
        for offset, price in ((0, bar.open), (15, bar.high), (30, bar.low), (45, bar.close)):
            day_volume += quarter
            stamp = (local + datetime.timedelta(seconds=offset)).strftime("%Y-%m-%d %H:%M:%S")
            lines.append(f"{stamp},{price:.0f},{day_volume},{price - 1:.0f},100,{price + 1:.0f},100")
    (directory / "tick" / f"{SYMBOL}.csv").write_text("\n".join(lines) + "\n")


def run_lxkit2(market_dir: pathlib.Path, bar_count: int) -> float:
    import lxkit2
    from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim, TargetPosTask

    days = trading_days()
    backtest = LxBacktest(start_dt=days[0], end_dt=days[-1] + datetime.timedelta(days=1))
    api = LxApi(LxSim(init_balance=10_000_000.0), backtest=backtest, auth=LxAuth("bench", "bench-password"),
                _md_url=market_dir.as_uri(), disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=LONG + 1)
    task = TargetPosTask(api, SYMBOL)
    targets = []
    started = time.perf_counter()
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
    return bar_count / (time.perf_counter() - started), target_changes(targets)


def target_changes(targets) -> int:
    return sum(1 for before, after in zip(targets, targets[1:]) if before != after)


def run_backtrader(bars: pd.DataFrame) -> float:
    import backtrader as bt

    class DoubleAverage(bt.Strategy):
        def __init__(self):
            self.fast = bt.indicators.SMA(self.data.close, period=SHORT)
            self.slow = bt.indicators.SMA(self.data.close, period=LONG)

        def next(self):
            target = 1 if self.fast[0] > self.slow[0] else -1
            self.order_target_size(target=target)
            targets.append(target)

    targets = []
    cerebro = bt.Cerebro(stdstats=False)
    cerebro.adddata(bt.feeds.PandasData(dataname=bars.assign(openinterest=0)))
    cerebro.addstrategy(DoubleAverage)
    cerebro.broker.setcash(10_000_000.0)
    started = time.perf_counter()
    cerebro.run()
    return len(bars) / (time.perf_counter() - started), target_changes(targets)


def best_runs(market_dir: pathlib.Path, bars: pd.DataFrame):
    """Each side's fastest of RUNS runs, taken in turns so that both meet the
    same moments of a busy machine (which only ever slows a run down):
    (bars per second, target changes) of lxkit2, then of backtrader. Every
    run of a side must agree on its target changes."""
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(run_lxkit2(market_dir, len(bars)))
        theirs.append(run_backtrader(bars))
    best = []
    for results in (ours, theirs):
        changes = {changes for _, changes in results}
        assert len(changes) == 1, f"runs disagree on the target changes: {changes}"
        best.append((max(speed for speed, _ in results), changes.pop()))
    return best


def main() -> None:
    bars = generate_bars()
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as scratch:
        os.environ["APPDATA"] = str(pathlib.Path(scratch) / "config")
        market_dir = pathlib.Path(scratch) / "market"
        market_dir.mkdir()
        write_market_files(bars, market_dir)
        (ours, our_changes), (theirs, their_changes) = best_runs(market_dir, bars)
    print(f"double moving average on {len(bars)} one-minute bars: lxkit2 {ours:,.0f} bars/s, "
          f"backtrader {theirs:,.0f} bars/s, ratio {ours / theirs:.1f} (goal {GOAL_RATIO:.0f}); "
          f"target changes: lxkit2 {our_changes}, backtrader {their_changes}")


if __name__ == "__main__":
    main()

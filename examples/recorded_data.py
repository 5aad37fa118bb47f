"""A backtest on recorded market data files.

Writes a small data set in the engine's file format (one rebar future, the
ticks of one trading day, one every two seconds: a seeded random walk), then
backtests a channel breakout on it: long when the price leaves the range of
the last ten minutes upwards, short when it leaves it downwards,
`TargetPosTask` doing the orders. Give `--data DIR` to backtest a data set of
your own in the same layout instead (see docs/market-data-files.md).

    python examples/recorded_data.py
    python examples/recorded_data.py --data tests/data/market --symbol SHFE.rb2405 --day 2024-03-12
"""
import argparse
import datetime
import json
import os
import pathlib
import random
import tempfile

SYMBOL = "SHFE.rb2405"
DAY = datetime.date(2024, 3, 12)
SESSIONS = [("09:00:00", "10:15:00"), ("10:30:00", "11:30:00"), ("13:30:00", "15:00:00")]
TICK_SECONDS = 2
CHANNEL_TICKS = 300  # ten minutes of ticks
LOTS = 1


def write_data_set(directory, symbol, day):
    """instruments.json and tick/SYMBOL.csv; times are exchange time (UTC+8)."""
    directory.mkdir(parents=True, exist_ok=True)
    instrument = {
        "symbol": symbol, "instrument_name": "螺纹钢2405", "ins_class": "FUTURE", "product_id": "rb",
        "price_tick": 1, "volume_multiple": 10, "margin": 3300, "commission": 4,
        "trading_time": {"day": [list(period) for period in SESSIONS], "night": []},
        "pre_settlement": 3650, "pre_close": 3648, "upper_limit": 3905, "lower_limit": 3395,
    }
    (directory / "instruments.json").write_text(json.dumps([instrument], ensure_ascii=False), encoding="utf-8")
    walk = random.Random(7)
    price, volume = 3650, 0
    lines = ["datetime,last_price,volume,open_interest,bid_price1,bid_volume1,ask_price1,ask_volume1"]
    for start, end in SESSIONS:
        instant = datetime.datetime.combine(day, datetime.time.fromisoformat(start))
        close = datetime.datetime.combine(day, datetime.time.fromisoformat(end))
        while instant < close:
            price += walk.choice((-2, -1, 0, 0, 1, 2))
            volume += walk.randint(1, 40)  # the day's running total, as exchanges report it
            lines.append(f"{instant:%Y-%m-%d %H:%M:%S},{price},{volume},1850000,{price - 1},{walk.randint(5, 300)},"
                         f"{price},{walk.randint(5, 300)}")
            instant += datetime.timedelta(seconds=TICK_SECONDS)
    (directory / "tick").mkdir(exist_ok=True)
    (directory / "tick" / f"{symbol}.csv").write_text("\n".join(lines) + "\n", encoding="utf-8")
    return len(lines) - 1


def backtest(data_directory, symbol, day):
    from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim, TargetPosTask

    sim = LxSim(init_balance=100_000.0)
    # A directory path or a file:// address; the backtest's engine reads from it.
    api = LxApi(sim, backtest=LxBacktest(start_dt=day, end_dt=day + datetime.timedelta(days=1)),
                auth=LxAuth("recorded-demo", "recorded-password"), _md_url=str(data_directory), disable_print=True)
    ticks = api.get_tick_serial(symbol, CHANNEL_TICKS + 1)
    target = TargetPosTask(api, symbol)
    position = api.get_position(symbol)
    wanted = 0
    try:
        while True:
            api.wait_update()
            if not api.is_changing(ticks):
                continue
            prices = ticks.last_price.values
            earlier, last = prices[:-1], prices[-1]
            if len(earlier) < CHANNEL_TICKS or earlier[0] != earlier[0]:  # the window is not full yet (NaN)
                continue
            signal = LOTS if last > earlier.max() else -LOTS if last < earlier.min() else wanted
            if signal != wanted:
                wanted = signal
                target.set_target_volume(wanted)
                print(f"{datetime.datetime.fromtimestamp(ticks.datetime.iloc[-1] / 1e9, BEIJING):%H:%M:%S}"
                      f"  {last:.0f} leaves the channel: target {wanted:+d} (position {position.pos:+d})",
                      flush=True)
    except BacktestFinished as finished:
        print(finished)
    stat = sim.lxkit_stat
    print(f"balance {stat['balance']:,.2f}  return {stat['ror']:+.4%}  max drawdown {stat['max_drawdown']:.4%}"
          f"  winning rate {stat['winning_rate']:.2%}")


BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", help="a data directory of your own (default: write one)")
    parser.add_argument("--symbol", default=SYMBOL)
    parser.add_argument("--day", type=datetime.date.fromisoformat, default=DAY)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="lxkit2-recorded-") as work:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = work
        if arguments.data is None:
            data_directory = pathlib.Path(work) / "market"
            count = write_data_set(data_directory, arguments.symbol, arguments.day)
            print(f"wrote {count} ticks of {arguments.symbol} on {arguments.day} to {data_directory}")
        else:
            data_directory = pathlib.Path(arguments.data).resolve()
        backtest(data_directory, arguments.symbol, arguments.day)


if __name__ == "__main__":
    main()

"""Peak memory of a backtest with a tick series and a K-line series: one month
against twelve, on the built-in market and on recorded tick files.

Each backtest runs in a process of its own (the peak resident size of a
process only ever grows) with one future's ticks and one-minute bars
subscribed, 200 rows each, and a loop that reads the newest row of both every
round. The recorded files are written to a temporary directory first: a
liquid contract's day, 27,000 ticks (every 500 ms from 09:00 to 15:00 less
the breaks) with a five-level book, on every weekday of the months.
Prints each peak and the ratio per market.
Goal: the twelve-month peak within 20 % of the one-month peak, on each.
"""
import datetime
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile

SYMBOL = "SHFE.rb2405"
# The contract trades from mid-May 2023 to mid-May 2024 on the built-in market.
FIRST_DAY = datetime.date(2023, 5, 17)
LAST_DAY = datetime.date(2024, 5, 14)
GOAL = 1.20
SESSIONS = ((datetime.time(9, 0), datetime.time(10, 15)), (datetime.time(10, 30), datetime.time(11, 30)),
            (datetime.time(13, 30), datetime.time(15, 0)))
INSTRUMENT = {
    "symbol": SYMBOL, "ins_class": "FUTURE", "product_id": "rb", "price_tick": 1, "volume_multiple": 10,
    "expire_datetime": "2025-05-15 15:00:00", "pre_settlement": 3650, "upper_limit": 3900, "lower_limit": 3400,
    "trading_time": {"day": [[start.isoformat(), end.isoformat()] for start, end in SESSIONS], "night": []},
}


def last_day(months: int) -> datetime.date:
    return min(FIRST_DAY + datetime.timedelta(days=round(months * 30.4)), LAST_DAY)


def day_rows() -> list:
    """The rows of one trading day after the date: time of day and fields."""
    rows, price, high, low, volume = [], 3650, 3650, 3650, 0
    for start, end in SESSIONS:
        seconds = (end.hour - start.hour) * 3600 + (end.minute - start.minute) * 60
        for half in range(seconds * 2):
            tick = len(rows)
            price += (tick * 7919 % 5) - 2
            high, low = max(high, price), min(low, price)
            volume += 1 + tick % 13
            second = start.hour * 3600 + start.minute * 60 + half // 2
            book = ",".join(f"{price - 1 - level},{10 + (tick + level) % 300},{price + 1 + level},"
                            f"{12 + (tick * 3 + level) % 280}" for level in range(5))
            rows.append(f" {second // 3600:02}:{second // 60 % 60:02}:{second % 60:02}.{half % 2 * 5},{price},{high},"
                        f"{low},{volume},{volume * price * 10}.00,{1850000 + tick % 977},{book}")
    return rows


def write_recorded(directory: pathlib.Path, months: int) -> int:
    (directory / "tick").mkdir(parents=True)
    (directory / "instruments.json").write_text(json.dumps([INSTRUMENT]))
    header = "datetime,last_price,highest,lowest,volume,amount,open_interest," + ",".join(
        f"bid_price{level},bid_volume{level},ask_price{level},ask_volume{level}" for level in range(1, 6))
    rows, count = day_rows(), 0
    with open(directory / "tick" / f"{SYMBOL}.csv", "w") as out:
        out.write(header + "\n")
        day = FIRST_DAY
        while day <= last_day(months):
            if day.weekday() < 5:
                date = day.isoformat()
                out.write("\n".join(date + row for row in rows) + "\n")
                count += len(rows)
            day += datetime.timedelta(days=1)
    return count


def run_backtest(months: int, market_dir: str) -> None:
    import lxkit2

    backtest = lxkit2.LxBacktest(FIRST_DAY, last_day(months))
    recorded = {"_md_url": pathlib.Path(market_dir).as_uri()} if market_dir else {}
    api = lxkit2.LxApi(lxkit2.LxSim(), auth=lxkit2.LxAuth("bench", "bench"), backtest=backtest, disable_print=True,
                       **recorded)
    ticks = api.get_tick_serial(SYMBOL, data_length=200)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=200)
    rounds = 0
    try:
        while True:
            api.wait_update()
            rounds += 1
            ticks["last_price"].values[-1] + klines["close"].values[-1]
    except lxkit2.BacktestFinished:
        pass
    peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{rounds} {int(ticks['id'].values[-1]) + 1} {peak_kib}")


def measure(months: int, scratch: str, market_dir: str = ""):
    environment = dict(os.environ, APPDATA=scratch)
    output = subprocess.run([sys.executable, __file__, str(months), market_dir], env=environment, check=True,
                            capture_output=True, text=True).stdout.split()
    rounds, ticks, peak_kib = (int(value) for value in output[-3:])
    return rounds, ticks, peak_kib / 1024


def report(market: str, results: dict) -> bool:
    print(f"{market}:")
    for months, (rounds, ticks, peak) in results.items():
        print(f"  {months:2} month(s): {rounds:,} rounds, {ticks:,} ticks in the chart, peak memory {peak:,.0f} MiB")
    ratio = results[12][2] / results[1][2]
    met = ratio <= GOAL
    print(f"  peak memory 12 months / 1 month: {ratio:.2f} (goal at most {GOAL:.2f}) {'OK' if met else 'MISSED'}")
    return met


def main() -> None:
    if len(sys.argv) == 3:
        run_backtest(int(sys.argv[1]), sys.argv[2])
        return
    met = True
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as scratch:
        met &= report("built-in market", {months: measure(months, scratch) for months in (1, 12)})
        recorded = {}
        for months in (1, 12):
            market_dir = pathlib.Path(scratch) / f"recorded-{months}"
            rows = write_recorded(market_dir, months)
            size = (market_dir / "tick" / f"{SYMBOL}.csv").stat().st_size
            print(f"recorded ticks, {months} month(s): {rows:,} rows, {size / 2**20:,.0f} MiB of text")
            recorded[months] = measure(months, scratch, str(market_dir))
            (market_dir / "tick" / f"{SYMBOL}.csv").unlink()
        met &= report("recorded ticks", recorded)
    sys.exit(0 if met else 1)


if __name__ == "__main__":
    main()

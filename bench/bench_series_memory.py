"""Peak memory of a backtest with a tick series and a K-line series: one month
against twelve, on the built-in market.

Each backtest runs in a process of its own (the peak resident size of a
process only ever grows) with one future's ticks and one-minute bars
subscribed, 200 rows each, and a loop that reads the newest row of both every
round. Prints each peak and the ratio.
Goal: the twelve-month peak within 20 % of the one-month peak.
"""
import datetime
import os
import resource
import subprocess
import sys
import tempfile

SYMBOL = "SHFE.rb2405"
# The contract trades from mid-May 2023 to mid-May 2024 on the built-in market.
FIRST_DAY = datetime.date(2023, 5, 17)
LAST_DAY = datetime.date(2024, 5, 14)
GOAL = 1.20


def run_backtest(months: int) -> None:
    import lxkit2

    end = min(FIRST_DAY + datetime.timedelta(days=round(months * 30.4)), LAST_DAY)
    backtest = lxkit2.LxBacktest(FIRST_DAY, end)
    api = lxkit2.LxApi(lxkit2.LxSim(), auth=lxkit2.LxAuth("bench", "bench"), backtest=backtest, disable_print=True)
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


def measure(months: int, scratch: str):
    environment = dict(os.environ, APPDATA=scratch)
    output = subprocess.run([sys.executable, __file__, str(months)], env=environment, check=True,
                            capture_output=True, text=True).stdout.split()
    rounds, ticks, peak_kib = (int(value) for value in output[-3:])
    return rounds, ticks, peak_kib / 1024


def main() -> None:
    if len(sys.argv) == 2:
        run_backtest(int(sys.argv[1]))
        return
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as scratch:
        results = {months: measure(months, scratch) for months in (1, 12)}
    for months, (rounds, ticks, peak) in results.items():
        print(f"{months:2} month(s): {rounds:,} rounds, {ticks:,} ticks in the chart, peak memory {peak:,.0f} MiB")
    ratio = results[12][2] / results[1][2]
    print(f"peak memory 12 months / 1 month: {ratio:.2f} (goal at most {GOAL:.2f}) "
          f"{'OK' if ratio <= GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()

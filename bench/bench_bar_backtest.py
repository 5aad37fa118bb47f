"""A bar backtest against the tick replay of the same strategy, in one run.

The double moving average over one-minute bars of one future of the built-in
market for twelve months: once replaying every tick, once with bar steps
(`LxBacktest(..., bar_steps=True)`), in turns, each RUNS times; each side's
fastest run counts. Both must see the same bars; prints the seconds of each,
the rounds of `wait_update` and the ratio. The built-in market draws the
coming dates' prices on worker threads, so beside the wall clock each side's
processor time (all threads of the process) is printed, for reference.
Goal: the bar backtest at least 10 times as fast as the tick replay.
"""
import datetime
import os
import sys
import tempfile
import time

SYMBOL = "SHFE.rb2405"
# The contract trades from mid-May 2023 to mid-May 2024 on the built-in market.
START = datetime.date(2023, 5, 17)
END = datetime.date(2024, 5, 14)
SHORT, LONG = 5, 20
GOAL = 10.0
RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 3  # best of three: one run of each side swings by a tenth


def run(bar_steps: bool):
    import lxkit2
    from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim, TargetPosTask

    started, cpu_started = time.perf_counter(), time.process_time()
    backtest = LxBacktest(START, END, bar_steps=bar_steps)
    api = LxApi(LxSim(init_balance=10_000_000.0), backtest=backtest, auth=LxAuth("bench", "bench"),
                disable_print=True)
    klines = api.get_kline_serial(SYMBOL, 60, data_length=LONG + 1)
    task = TargetPosTask(api, SYMBOL)
    rounds, closes_seen = 0, []
    try:
        while True:
            api.wait_update()
            rounds += 1
            if api.is_changing(klines, "datetime"):
                closes = klines["close"].values
                closes_seen.append(closes[-2])
                fast = closes[-SHORT - 1:-1].sum() / SHORT
                slow = closes[-LONG - 1:-1].sum() / LONG
                task.set_target_volume(1 if fast > slow else -1)
    except BacktestFinished:
        pass
    return time.perf_counter() - started, rounds, closes_seen, time.process_time() - cpu_started


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="lxkit2-bench-") as scratch:
        os.environ["APPDATA"] = scratch
        results = {False: [], True: []}
        for _ in range(RUNS):
            for bar_steps in (False, True):
                results[bar_steps].append(run(bar_steps))
    (ticks, tick_rounds, tick_closes, tick_cpu), (bars, bar_rounds, bar_closes, bar_cpu) = (
        min(results[side], key=lambda result: result[0]) for side in (False, True))
    same = tick_closes == bar_closes
    print(f"double moving average, {len(bar_closes):,} one-minute bars over 12 months of {SYMBOL}: "
          f"tick replay {ticks:.1f} s ({tick_rounds:,} rounds), bar steps {bars:.1f} s ({bar_rounds:,} rounds); "
          f"ratio {ticks / bars:.1f} (goal {GOAL:.0f}); same bars: {same}")
    print(f"processor time, all threads: tick replay {tick_cpu:.1f} s, bar steps {bar_cpu:.1f} s; "
          f"ratio {tick_cpu / bar_cpu:.1f}")


if __name__ == "__main__":
    main()

"""wait_update calls per second in a backtest with one quote subscribed and an
empty loop body.

Run with lxkit2 importable and APPDATA pointing at a scratch directory:
    python bench/bench_backtest_updates.py
Goal: at least 2,000,000 calls per second. The backtest runs TURNS times,
each in a fresh API object, and the fastest turn counts (a busy machine only
ever slows a turn down).
"""
import datetime
import time

import lxkit2

GOAL = 2_000_000
SYMBOL = "SHFE.rb2405"
# A week of the synthetic market: about 200,000 ticks of one future.
START = datetime.datetime(2024, 3, 4, 8, 0)
END = datetime.datetime(2024, 3, 8, 16, 0)
TURNS = 5


def one_turn():
    backtest = lxkit2.LxBacktest(START, END)
    api = lxkit2.LxApi(lxkit2.LxSim(), auth=lxkit2.LxAuth("bench", "bench"), backtest=backtest, disable_print=True)
    api.get_quote(SYMBOL)
    calls = 0
    begin = time.perf_counter()
    try:
        while True:
            api.wait_update()
            calls += 1
    except lxkit2.BacktestFinished:
        pass
    seconds = time.perf_counter() - begin
    api.close()
    return calls, seconds


def main():
    calls, seconds = min((one_turn() for _ in range(TURNS)), key=lambda turn: turn[1] / turn[0])
    rate = calls / seconds
    print(f"wait_update in a backtest: {calls:,} calls in {seconds:.2f} s = {rate:,.0f} calls/s, best of {TURNS} "
          f"(goal: {GOAL:,}) {'OK' if rate >= GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()

"""Ticks per second of a tick strategy against the engine's own tick rate, on
the same backtest data in one run.

Two loops over the same week of the built-in market for one future, each in a
fresh backtest with the quote and a tick series (data_length 200) of that
future subscribed, in alternating turns, each figure the best of its turns:
  - engine: the empty `wait_update` loop. This is the engine's own rate as a
    strategy can reach it: no C++-only stepping path is exposed to Python,
    so the engine figure includes the Python side of `wait_update` itself;
  - strategy: the same loop reading, every round, the newest tick's
    `last_price` and `volume` (`ticks["last_price"].values[-1]`,
    `ticks["volume"].values[-1]`) and the quote's `bid_price1` and
    `ask_price1`, and keeping a running figure of them so the reads are used.
Both loops are timed from just before the first `wait_update` to the
`BacktestFinished` that ends the backtest, the report at the end included.
Ticks are counted from the tick series' ids, the same in both loops.
Goals: the strategy at least 500,000 ticks/s and at least a third of the
engine's rate; the engine loop at least 2,000,000 rounds/s.
Run with lxkit2 importable and APPDATA pointing at a scratch directory:
    python bench/bench_tick_strategy.py
"""
import datetime
import os
import tempfile
import time

import lxkit2

SYMBOL = "SHFE.rb2405"
# A week of the built-in market: about 200,000 ticks of one future.
START = datetime.datetime(2024, 3, 4, 8, 0)
END = datetime.datetime(2024, 3, 8, 16, 0)
TURNS = 4
STRATEGY_GOAL = 500_000
SHARE_GOAL = 1 / 3
ENGINE_GOAL = 2_000_000


def open_backtest():
    backtest = lxkit2.LxBacktest(START, END)
    api = lxkit2.LxApi(lxkit2.LxSim(), auth=lxkit2.LxAuth("bench", "bench"), backtest=backtest, disable_print=True)
    quote = api.get_quote(SYMBOL)
    ticks = api.get_tick_serial(SYMBOL, 200)
    return api, quote, ticks


def empty_loop(api, quote, ticks):
    rounds = 0
    try:
        while True:
            api.wait_update()
            rounds += 1
    except lxkit2.BacktestFinished:
        pass
    return rounds


def strategy_loop(api, quote, ticks):
    rounds = 0
    widest_spread = 0.0
    traded = 0
    previous_volume = 0
    try:
        while True:
            api.wait_update()
            rounds += 1
            last_price = ticks["last_price"].values[-1]
            volume = ticks["volume"].values[-1]
            spread = quote.ask_price1 - quote.bid_price1
            if spread > widest_spread and quote.bid_price1 < last_price:
                widest_spread = spread
            if volume > previous_volume:
                traded += 1
            previous_volume = volume
    except lxkit2.BacktestFinished:
        pass
    return rounds


def timed(loop):
    api, quote, ticks = open_backtest()
    first_id = int(ticks["id"].values[-1])
    begin = time.perf_counter()
    rounds = loop(api, quote, ticks)
    seconds = time.perf_counter() - begin
    count = int(ticks["id"].values[-1]) - first_id
    api.close()
    return count, rounds, seconds


def main():
    os.environ.setdefault("APPDATA", tempfile.mkdtemp(prefix="lxkit2-bench-"))
    best = {}
    for _ in range(TURNS):
        for name, loop in (("engine", empty_loop), ("strategy", strategy_loop)):
            count, rounds, seconds = timed(loop)
            if name not in best or seconds < best[name][2]:
                best[name] = (count, rounds, seconds)
    engine_ticks, engine_rounds, engine_seconds = best["engine"]
    strategy_ticks, strategy_rounds, strategy_seconds = best["strategy"]
    if engine_ticks != strategy_ticks:
        raise SystemExit(f"the loops saw different ticks: {engine_ticks} and {strategy_ticks}")
    engine_rate = engine_ticks / engine_seconds
    round_rate = engine_rounds / engine_seconds
    strategy_rate = strategy_ticks / strategy_seconds
    share = strategy_rate / engine_rate
    print(f"{engine_ticks:,} ticks, best of {TURNS} alternating turns each")
    print(f"  engine (empty loop)  {engine_rate:>12,.0f} ticks/s  {round_rate:>12,.0f} wait_update/s "
          f"(goal {ENGINE_GOAL:,} wait_update/s) {'OK' if round_rate >= ENGINE_GOAL else 'MISSED'}")
    print(f"  strategy             {strategy_rate:>12,.0f} ticks/s "
          f"(goal {STRATEGY_GOAL:,}) {'OK' if strategy_rate >= STRATEGY_GOAL else 'MISSED'}")
    print(f"  strategy / engine    {share:12.2f} "
          f"(goal at least {SHARE_GOAL:.2f}) {'OK' if share >= SHARE_GOAL else 'MISSED'}")


if __name__ == "__main__":
    main()

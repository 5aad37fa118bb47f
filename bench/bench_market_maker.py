"""What a market maker stepped after every update costs the backtest loop.

The same backtest day of the synthetic market (one future, its quote
subscribed, an empty loop body) runs without and with an `LxMarketMaker`
quoting it all day, in turns, three times each; each side's fastest run
counts. Run with lxkit2 importable and APPDATA pointing at a scratch
directory:
    python bench/bench_market_maker.py
Goal: the market maker costs less than half of the loop: the day with it
takes less than 1.5 times the day without it.
"""
import datetime
import time

import lxkit2

SYMBOL = "SHFE.rb2705"
START = datetime.datetime(2026, 12, 14, 9, 0)
END = datetime.datetime(2026, 12, 14, 15, 0)
PERIODS = [("090000", "101500"), ("103000", "113000"), ("133000", "150000")]
ROUNDS = 3


def run(with_maker):
    """(updates, seconds, fills) of one backtest day."""
    sim = lxkit2.LxSim(init_balance=10_000_000.0)
    api = lxkit2.LxApi(sim, auth=lxkit2.LxAuth("bench", "bench"), backtest=lxkit2.LxBacktest(START, END),
                       disable_print=True)
    api.get_quote(SYMBOL)
    if with_maker:
        maker = lxkit2.LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=3, quote_volume=1, time_range=PERIODS, net_position_limit=1000,
                               close_profit_limit=1e9)
    updates = 0
    begin = time.perf_counter()
    try:
        while True:
            api.wait_update()
            updates += 1
    except lxkit2.BacktestFinished:
        pass
    seconds = time.perf_counter() - begin
    return updates, seconds, len(api.get_trade())


def main():
    best = {False: None, True: None}
    for _ in range(ROUNDS):
        for with_maker in (False, True):
            result = run(with_maker)
            if best[with_maker] is None or result[1] < best[with_maker][1]:
                best[with_maker] = result
    rates = {}
    for with_maker, (updates, seconds, fills) in best.items():
        rates[with_maker] = updates / seconds
        name = "with a market maker" if with_maker else "without          "
        print(f"backtest day {name}: {updates:,} updates in {seconds:.2f} s = {rates[with_maker]:,.0f} updates/s, "
              f"{fills} fills")
    # Measured on the whole day: the maker's orders bring rounds of their own,
    # which are part of its cost.
    cost = best[True][1] / best[False][1] - 1.0
    print(f"market maker cost: {cost:.0%} of the loop (goal: below 50%) {'OK' if cost < 0.5 else 'MISSED'}")


if __name__ == "__main__":
    main()

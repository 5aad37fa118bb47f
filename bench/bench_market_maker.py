"""What a market maker stepped after every update costs the backtest loop.

One backtest day of the synthetic market (one future, its quote subscribed,
an empty loop body) runs three ways, in turns, three times each; each way's
fastest run counts:
- without a market maker;
- with an `LxMarketMaker` stepped after every update that evaluates every
  guard and is held by the last one all day (a closed-loss limit below 0),
  so it sends no order: the cost of the step itself;
- with an `LxMarketMaker` quoting all day: the step plus the engine's work
  on its orders, which re-quotes whenever the book moves (about one order a
  tick) and makes the rounds that carry them.
Run with lxkit2 importable and APPDATA pointing at a scratch directory:
    python bench/bench_market_maker.py
Goal: the market maker's step costs less than half of the loop, so the loop
with it keeps at least two thirds of the updates per second of the loop
without it.
"""
import datetime
import time

import lxkit2

SYMBOL = "SHFE.rb2705"
START = datetime.datetime(2026, 12, 14, 9, 0)
END = datetime.datetime(2026, 12, 14, 15, 0)
PERIODS = [("090000", "101500"), ("103000", "113000"), ("133000", "150000")]
ROUNDS = 3
WAYS = {
    "without a market maker": None,
    "market maker held by a guard": dict(close_profit_limit=-1.0),
    "market maker quoting": dict(close_profit_limit=1e9),
}


def run(limits):
    """(updates, seconds, orders) of one backtest day."""
    sim = lxkit2.LxSim(init_balance=10_000_000.0)
    api = lxkit2.LxApi(sim, auth=lxkit2.LxAuth("bench", "bench"), backtest=lxkit2.LxBacktest(START, END),
                       disable_print=True)
    api.get_quote(SYMBOL)
    if limits is not None:
        maker = lxkit2.LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=3, quote_volume=1, time_range=PERIODS, net_position_limit=100_000,
                               **limits)
    updates = 0
    begin = time.perf_counter()
    try:
        while True:
            api.wait_update()
            updates += 1
    except lxkit2.BacktestFinished:
        pass
    seconds = time.perf_counter() - begin
    return updates, seconds, len(api.get_order())


def main():
    best = {}
    for _ in range(ROUNDS):
        for name, limits in WAYS.items():
            result = run(limits)
            if name not in best or result[1] < best[name][1]:
                best[name] = result
    rates = {}
    for name, (updates, seconds, orders) in best.items():
        rates[name] = updates / seconds
        print(f"{name:<30}: {updates:,} updates in {seconds:.3f} s = {rates[name]:,.0f} updates/s, {orders:,} orders")
    base = rates["without a market maker"]
    step_cost = base / rates["market maker held by a guard"] - 1.0
    print(f"the market maker's step: {step_cost:.0%} of the loop (goal: below 50%) "
          f"{'OK' if step_cost < 0.5 else 'MISSED'}")
    quoting_cost = best["market maker quoting"][1] / best["without a market maker"][1] - 1.0
    print(f"quoting all day, its orders included: {quoting_cost:.0%} of the loop's time for the day")


if __name__ == "__main__":
    main()

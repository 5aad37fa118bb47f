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
Goal: the market maker costs less than half of the loop, so the day with it
takes at most 1.5 times as long as the day without it. A last, untimed run
of the quoting way counts the orders and cancels it sent against the moves
of the book's best prices.
"""
import datetime
import math
import time

import lxkit2

SYMBOL = "SHFE.rb2705"
# Exchange time, so the window is the day session on a machine in any time zone.
EXCHANGE_TIME = datetime.timezone(datetime.timedelta(hours=8))
START = datetime.datetime(2026, 12, 14, 9, 0, tzinfo=EXCHANGE_TIME)
END = datetime.datetime(2026, 12, 14, 15, 0, tzinfo=EXCHANGE_TIME)
SPREAD = 3
PERIODS = [("090000", "101500"), ("103000", "113000"), ("133000", "150000")]
ROUNDS = 3
WAYS = {
    "without a market maker": None,
    "market maker held by a guard": dict(close_profit_limit=-1.0),
    "market maker quoting": dict(close_profit_limit=1e9),
}


def start(limits):
    """The API object of one backtest day, its quote, and its market maker (or None)."""
    sim = lxkit2.LxSim(init_balance=10_000_000.0)
    api = lxkit2.LxApi(sim, auth=lxkit2.LxAuth("bench", "bench"), backtest=lxkit2.LxBacktest(START, END),
                       disable_print=True)
    quote = api.get_quote(SYMBOL)
    maker = None
    if limits is not None:
        maker = lxkit2.LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=SPREAD, quote_volume=1, time_range=PERIODS, net_position_limit=100_000,
                               **limits)
    return api, quote, maker


def run(limits):
    """(updates, seconds) of one backtest day with an empty loop body."""
    api, _, _ = start(limits)
    updates = 0
    begin = time.perf_counter()
    try:
        while True:
            api.wait_update()
            updates += 1
    except lxkit2.BacktestFinished:
        pass
    return updates, time.perf_counter() - begin


def wanted_prices(quote):
    """The (bid, ask) the market maker should show on this book, in ticks."""
    bid = math.floor((round(quote.bid_price1 / quote.price_tick) + round(quote.ask_price1 / quote.price_tick)
                      - SPREAD) / 2)
    return bid, bid + SPREAD


def count_quoting(limits):
    """What the quoting market maker sent over the day, against how often the
    book moved its quotes. Untimed: it reads the quote and the counts after
    every update, while every call still reaches the engine."""
    api, quote, maker = start(limits)
    sent = {"orders": 0, "cancels": 0}
    book_moves = side_moves = 0
    last_book = last_wanted = None
    try:
        while True:
            api.wait_update()
            sent = maker._sent
            book = (quote.bid_price1, quote.ask_price1)
            if book == last_book or maker.status != "RUNNING":
                continue
            book_moves += last_book is not None
            last_book = book
            wanted = wanted_prices(quote)
            if last_wanted is not None:
                side_moves += sum(1 for old, new in zip(last_wanted, wanted) if old != new)
            last_wanted = wanted
    except lxkit2.BacktestFinished:
        pass
    return sent, book_moves, side_moves


def main():
    best = {}
    for _ in range(ROUNDS):
        for name, limits in WAYS.items():
            result = run(limits)
            if name not in best or result[1] < best[name][1]:
                best[name] = result
    base_updates, base_seconds = best["without a market maker"]
    for name, (updates, seconds) in best.items():
        print(f"{name:<30}: {updates:,} updates in {seconds:.3f} s = {updates / seconds:,.0f} updates/s, "
              f"{seconds / base_seconds:.2f}x the day without it")
    for name in ("market maker held by a guard", "market maker quoting"):
        cost = best[name][1] / base_seconds - 1.0
        print(f"{name}: costs {cost:.0%} of the loop's time for the day (goal: below 50%) "
              f"{'OK' if cost < 0.5 else 'MISSED'}")
    sent, book_moves, side_moves = count_quoting(WAYS["market maker quoting"])
    print(f"quoting all day: {sent['orders']:,} orders and {sent['cancels']:,} cancels sent; "
          f"the book changed {book_moves:,} times while it quoted, moving a wanted quote price {side_moves:,} times; "
          f"{sent['cancels'] / max(book_moves, 1):.2f} cancels per book change, "
          f"{sent['cancels'] / max(side_moves, 1):.2f} per moved side")


if __name__ == "__main__":
    main()

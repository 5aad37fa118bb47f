"""A grid on an ETF, on a lone securities account (LxNzStock).

The strategy keeps a ladder of limit orders around the price it started
from: buys of one lot (100 shares) a step, two steps, ... below it, and sells
of one lot above it as far as its sellable shares allow. When a buy fills it
puts a sell one step above that buy's price; when a sell fills, a buy one
step below. Shares bought today can only be sold from the next trading day
on (T+1), so the first session buys a base holding at the market and the
sells start in the next session.

With `--mock-date-time` the engine's clock is frozen (Beijing time) and the
script moves it itself: it runs a short session every `--minutes` minutes,
`--sessions` times a trading day, on `--days` weekdays from there, each
session an API object frozen at its instant; the orders and the account live
on in the engine between them, and the orders of a day end with it. Without
it the script trades the live synthetic market for `--seconds`. Either way
it prints the orders it sends, their outcome and the account's funds.

    python examples/stock_grid.py --mock-date-time "2026-12-14 10:00" --days 2
    python examples/stock_grid.py --seconds 60
"""
import argparse
import datetime
import os
import tempfile
import time

SYMBOL = "SSE.510300"
LOT = 100
BASE_LOTS = 5
LEVELS = 3
STEP_TICKS = 5
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
DAY_NANOS = 86_400 * 10**9


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mock-date-time", help='freeze the clock at "YYYY-MM-DD HH:MM" (Beijing time)')
    parser.add_argument("--days", type=int, default=2, help="trading days on the frozen clock")
    parser.add_argument("--sessions", type=int, default=6, help="sessions a day on the frozen clock")
    parser.add_argument("--minutes", type=int, default=15, help="minutes between sessions on the frozen clock")
    parser.add_argument("--seconds", type=float, default=30.0, help="length of the live session")
    return parser.parse_args()


def epoch_nanos(text):
    moment = datetime.datetime.strptime(text, "%Y-%m-%d %H:%M").replace(tzinfo=BEIJING)
    return int(moment.timestamp()) * 10**9


def trading_days(first, count):
    """`count` instants at the time of day of `first`, on it and the weekdays after it."""
    instant = first
    while count > 0:
        if datetime.datetime.fromtimestamp(instant // 10**9, BEIJING).weekday() < 5:
            yield instant
            count -= 1
        instant += DAY_NANOS


def print_funds(api, title):
    account = api.get_account()
    position = api.get_position(SYMBOL)
    held = f"{position.volume} shares ({position.volume_his} from earlier days)" if position else "no shares"
    print(f"[{title}] available {account.available:,.2f}  frozen {account.buy_frozen_balance:,.2f}"
          f"  market value {account.market_value:,.2f}  asset {account.asset:,.2f}  {SYMBOL}: {held}", flush=True)


class Grid:
    """The ladder of one session: which orders work and what to send when one fills."""

    def __init__(self, api, quote):
        self.api = api
        self.tick = quote.price_tick
        self.center = quote.last_price
        self.step = STEP_TICKS * self.tick
        self.working = []

    def price(self, steps):
        return round(self.center + steps * self.step, 3)

    def sellable(self):
        position = self.api.get_position(SYMBOL)
        if position is None:
            return 0
        promised = sum(o.volume_left for o in self.working if o.direction == "SELL")
        return position.volume_his - position.sell_volume_today - promised

    def send(self, direction, price):
        order = self.api.insert_order(SYMBOL, direction, LOT, price)
        print(f"  {direction:4} {LOT} @ {price:.3f}: order {order.order_id} {order.status} {order.status_msg}",
              flush=True)
        if order.status == "ALIVE":
            self.working.append(order)
        return order

    def lay_out(self):
        for level in range(1, LEVELS + 1):
            self.send("BUY", self.price(-level))
        for level in range(1, LEVELS + 1):
            if self.sellable() >= LOT:
                self.send("SELL", self.price(level))

    def follow_fills(self):
        for order in [o for o in self.working if o.status == "FINISHED"]:
            self.working.remove(order)
            print(f"  order {order.order_id} {order.direction} {order.status_msg}", flush=True)
            if order.volume_left == order.volume_orign:
                continue  # cancelled without a fill
            if order.direction == "BUY":
                if self.sellable() >= LOT:
                    self.send("SELL", round(order.limit_price + self.step, 3))
            else:
                self.send("BUY", round(order.limit_price - self.step, 3))


def open_day(api, title):
    """The first session of a day: a base holding when there is none, and a new ladder."""
    quote = api.get_quote(SYMBOL)
    print(f"== {title}: {SYMBOL} last {quote.last_price:.3f} at {quote.datetime}", flush=True)
    print_funds(api, "start")
    position = api.get_position(SYMBOL)
    if position is None or position.volume == 0:
        order = api.insert_order(SYMBOL, "BUY", BASE_LOTS * LOT)  # at the market, sellable tomorrow
        print(f"  base holding: BUY {BASE_LOTS * LOT} at the market: {order.status} {order.status_msg}", flush=True)
    grid = Grid(api, quote)
    grid.lay_out()
    return grid


def run_live(seconds):
    from lxkit2 import LxApi, LxAuth, LxNzStock

    api = LxApi(LxNzStock(), auth=LxAuth("grid-demo", "grid-password"))
    grid = open_day(api, "live session")
    deadline = time.time() + seconds
    while time.time() < deadline:
        api.wait_update(time.time() + 1)
        grid.follow_fills()
    print_funds(api, "end")
    api.close()


def run_frozen(arguments):
    from lxkit2 import LxApi, LxAuth, LxNzStock

    auth = LxAuth("grid-demo", "grid-password")
    minute = 60 * 10**9
    for day, day_start in enumerate(trading_days(epoch_nanos(arguments.mock_date_time), arguments.days)):
        for session in range(arguments.sessions):
            instant = day_start + session * arguments.minutes * minute
            api = LxApi(LxNzStock(), auth=auth, _mock_date_time=instant, disable_print=True)
            if session == 0:
                grid = open_day(api, f"day {day + 1}")
            else:
                grid.api = api
                api.wait_update(time.time() + 1)  # the quote of the new instant, and the fills it brings
                grid.follow_fills()
            if session == arguments.sessions - 1:
                print_funds(api, "end of day")
            api.close()


def main():
    arguments = parse_arguments()
    with tempfile.TemporaryDirectory(prefix="lxkit2-grid-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        if arguments.mock_date_time is None:
            run_live(arguments.seconds)
        else:
            run_frozen(arguments)


if __name__ == "__main__":
    main()

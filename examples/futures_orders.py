"""Orders, trades, positions and funds of a futures account.

On one simulated day session of the built-in market, on the local simulated
account: a limit order below the market rests and is cancelled, an order at
the ask fills, the position is held for six five-minute bars and closed
again. Each step prints what the order, trade, position and account objects
show. The same `trade` function runs live when `backtest=` is left out of
`LxApi`.

    python examples/futures_orders.py
"""
import datetime
import os
import tempfile

SYMBOL = "SHFE.rb2701"
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
# Monday's day session in exchange time; an aware datetime means the same
# instant whatever the host's time zone.
DAY = datetime.date(2026, 12, 14)
START = datetime.datetime(2026, 12, 14, 8, 30, tzinfo=BEIJING)
END = datetime.datetime(2026, 12, 14, 15, 30, tzinfo=BEIJING)
LOTS = 2
HOLD_BARS = 6


def wait_until_finished(api, order):
    """Orders go out at once; their outcome arrives in later wait_update calls."""
    while order.status != "FINISHED":
        api.wait_update()


def print_order(title, order):
    filled = order.volume_orign - order.volume_left
    print(f"{title}: order {order.order_id} {order.direction} {order.offset} {order.volume_orign} "
          f"@ {order.limit_price:.0f}: {order.status}, {filled} filled, {order.last_msg}", flush=True)


def trade(api):
    quote = api.get_quote(SYMBOL)
    klines = api.get_kline_serial(SYMBOL, 300)
    account = api.get_account()
    position = api.get_position(SYMBOL)
    # The backtest starts before the open: the quote is the previous session's
    # last until the day's first tick (exchange time, UTC+8) arrives.
    while quote.datetime < f"{DAY} 09:00":
        api.wait_update()
    print(f"{quote.datetime}  {SYMBOL} last {quote.last_price:.0f}  bid {quote.bid_price1:.0f}"
          f"  ask {quote.ask_price1:.0f}  balance {account.balance:,.2f}", flush=True)

    # A buy twenty ticks under the bid rests in the book until it is cancelled.
    resting = api.insert_order(SYMBOL, "BUY", "OPEN", 1, limit_price=quote.bid_price1 - 20 * quote.price_tick)
    api.wait_update()
    print_order("resting", resting)
    api.cancel_order(resting)
    wait_until_finished(api, resting)
    print_order("cancelled", resting)

    # A buy at the ask fills against the book.
    bought = api.insert_order(SYMBOL, "BUY", "OPEN", LOTS, limit_price=quote.ask_price1)
    wait_until_finished(api, bought)
    print_order("bought", bought)
    for fill in api.get_trade().values():
        print(f"  trade {fill.trade_id}: {fill.direction} {fill.offset} {fill.volume} @ {fill.price:.0f}", flush=True)
    print(f"position: long {position.pos_long} (today {position.pos_long_today}) at {position.open_price_long:.0f}"
          f", margin {position.margin:,.2f}", flush=True)

    # Hold for a few bars; the position's profit follows the market.
    bars = 0
    while bars < HOLD_BARS:
        api.wait_update()
        # True only in the round in which a new bar begins.
        if api.is_changing(klines, "datetime"):
            bars += 1
            print(f"  bar {bars}: close {klines.close.iloc[-2]:.0f}  float profit {position.float_profit:+,.2f}",
                  flush=True)

    # Lots opened today close with CLOSETODAY on this exchange.
    sold = api.insert_order(SYMBOL, "SELL", "CLOSETODAY", LOTS, limit_price=quote.bid_price1)
    wait_until_finished(api, sold)
    print_order("closed", sold)
    print(f"account: balance {account.balance:,.2f}  close profit {account.close_profit:+,.2f}"
          f"  commission {account.commission:.2f}  position {position.pos}", flush=True)


def main():
    with tempfile.TemporaryDirectory(prefix="lxkit2-futures-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim

        sim = LxSim(init_balance=1_000_000.0)
        api = LxApi(sim, backtest=LxBacktest(start_dt=START, end_dt=END),
                    auth=LxAuth("futures-demo", "futures-password"), disable_print=True)
        try:
            trade(api)
            while True:
                api.wait_update()
        except BacktestFinished as finished:
            print(finished)
        print("lxkit_stat:", {key: value for key, value in sim.lxkit_stat.items() if key != "lxkit_punchline"})


if __name__ == "__main__":
    main()

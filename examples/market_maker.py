"""A market maker on a liquid future over one backtest day.

`LxMarketMaker` keeps a bid and an ask five ticks apart around the book of
a rebar future on the engine's built-in synthetic market, on the local
simulated account, during the day session's quoting periods. A fill pauses
it for ten seconds and sends a hedge order for the filled lots one tick
through the fill price; a net position beyond five lots would pause it. The script prints every change of the
strategy's status, every fill, and at the end the day's closed profit.
"""
import datetime
import os
import tempfile

SYMBOL = "SHFE.rb2705"
DAY = datetime.date(2026, 12, 14)
# Exchange time, so the window is the same on a machine in any time zone.
EXCHANGE_TIME = datetime.timezone(datetime.timedelta(hours=8))
# Quoting stops a minute before each break, so the quotes are out before the market closes.
PERIODS = [("090000", "101400"), ("103000", "112900"), ("133000", "145500")]


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="lxkit2-maker-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxMarketMaker, LxSim

        sim = LxSim(init_balance=1_000_000.0, account_id="maker-demo")
        start = datetime.datetime.combine(DAY, datetime.time(9, 0), EXCHANGE_TIME)
        end = datetime.datetime.combine(DAY, datetime.time(15, 0), EXCHANGE_TIME)
        api = LxApi(sim, backtest=LxBacktest(start, end), auth=LxAuth("demo", "demo-password"), disable_print=True)
        quote = api.get_quote(SYMBOL)
        account = api.get_account()
        position = api.get_position(SYMBOL)
        maker = LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=5, quote_volume=1, time_range=PERIODS, net_position_limit=5,
                               pause_seconds_when_trade=10, close_profit_limit=5_000, run_hedge=True,
                               hedge_order_max_price_adjust=-1)
        print(f"market maker on {SYMBOL}, {DAY}: spread 5 ticks, 1 lot a side")

        status = None
        trades_seen = set()
        cancelled = False
        try:
            while True:
                api.wait_update()
                now = quote.datetime[11:19]
                trades = api.get_trade()
                for trade_id in (trades if len(trades) != len(trades_seen) else ()):
                    if trade_id not in trades_seen:
                        trades_seen.add(trade_id)
                        trade = api.get_trade(trade_id)
                        print(f"{now}  fill: {trade.direction} {trade.offset} {trade.volume} @ {trade.price:.0f}"
                              f"  (net position {position.pos:+d})")
                if cancelled:
                    continue
                if (maker.status, maker.status_msg) != status:
                    status = (maker.status, maker.status_msg)
                    print(f"{now}  {maker.status:<8} {maker.status_msg}")
                if now >= "14:58:00":
                    maker.cancel("收盘前撤销报价")
                    cancelled = True
                    print(f"{now}  {maker.status:<8} {maker.status_msg}")
        except BacktestFinished as finished:
            print(finished)
        print(f"fills: {len(trades_seen)}, closed profit of the day: {account.close_profit:.2f}, "
              f"commission: {account.commission:.2f}, net position at the close: {position.pos:+d}")


if __name__ == "__main__":
    main()

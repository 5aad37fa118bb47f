"""Trading status: the phases of a trading day, as a strategy sees them.

Follows the trading status of a rebar future (which opens at night, so its
day has no auction before the morning), and of an ETF (auction from 09:25)
through a Monday morning of a backtest on the built-in market, and prints
every change with the time of the latest quote of either instrument. With
`LXKIT2_STATUS_URL` unset, the engine serves the statuses itself from each
instrument's trading periods.

    python examples/trading_status.py
"""
import datetime
import os
import tempfile

SYMBOLS = ["SHFE.rb2705", "SSE.510300"]
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
START = datetime.datetime(2026, 12, 14, 8, 50, tzinfo=BEIJING)
END = datetime.datetime(2026, 12, 14, 11, 40, tzinfo=BEIJING)


def main():
    with tempfile.TemporaryDirectory(prefix="lxkit2-status-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest

        api = LxApi(backtest=LxBacktest(START, END), auth=LxAuth("status-demo", "status-password"),
                    disable_print=True)
        statuses = {symbol: api.get_trading_status(symbol) for symbol in SYMBOLS}
        quotes = dict(zip(SYMBOLS, api.get_quote_list(SYMBOLS)))
        shown = {}
        try:
            while True:
                api.wait_update()
                latest = max(quote.datetime for quote in quotes.values())[:19]
                for symbol, status in statuses.items():
                    # The object stays the same; its trade_status follows the phases.
                    if shown.get(symbol) != status.trade_status:
                        shown[symbol] = status.trade_status
                        print(f"{latest}  {symbol:12} {status.trade_status}", flush=True)
        except BacktestFinished as finished:
            print(finished)


if __name__ == "__main__":
    main()

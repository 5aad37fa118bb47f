"""An options chain: the nearest expiry of the SSE 50 ETF options as a T table.

Finds the options of the nearest expiry that has not expired, splits them
into in, at and out of the money by the underlying's last price, subscribes
the whole chain in one request and prints the calls and puts of each strike
side by side. Only contract information and quotes are read; nothing is
traded.

    python examples/options_chain.py
"""
import datetime
import math
import os
import tempfile

UNDERLYING = "SSE.510050"
BEIJING = datetime.timezone(datetime.timedelta(hours=8))


def price(value):
    return "     -" if math.isnan(value) else f"{value:6.4f}"


def main():
    with tempfile.TemporaryDirectory(prefix="lxkit2-options-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        from lxkit2 import LxApi, LxAuth

        api = LxApi(auth=LxAuth("options-demo", "options-password"), disable_print=True)
        underlying = api.get_quote(UNDERLYING)
        print(f"{UNDERLYING} last {underlying.last_price:.3f} at {underlying.datetime}")

        # Nearest expiry (nearbys 0), split at the underlying's price; the
        # contracts adjusted after a dividend (an "A" in the code) are left out.
        levels = {}
        for option_class in ("CALL", "PUT"):
            in_money, at_money, out_money = api.query_all_level_finance_options(
                UNDERLYING, underlying.last_price, option_class, 0, has_A=False)
            levels[option_class] = {"in": in_money, "at": at_money, "out": out_money}
            print(f"{option_class}: {len(in_money)} in the money, at the money {at_money}, "
                  f"{len(out_money)} out of the money")

        symbols = sorted({s for by_level in levels.values() for chain in by_level.values() for s in chain})
        if not symbols:
            print("no live options of the nearest expiry")
            api.close()
            return
        quotes = dict(zip(symbols, api.get_quote_list(symbols)))
        strikes = {}
        for symbol, quote in quotes.items():
            strikes.setdefault(quote.strike_price, {})[quote.option_class] = quote
        first = next(iter(quotes.values()))
        expiry = datetime.datetime.fromtimestamp(first.expire_datetime, BEIJING)
        print(f"expiry {expiry:%Y-%m-%d %H:%M}, {len(strikes)} strikes, multiplier {first.volume_multiple:.0f}")
        print(f"{'call bid':>8} {'call ask':>8} | {'strike':^8} | {'put bid':>8} {'put ask':>8}")
        for strike in sorted(strikes):
            call, put = strikes[strike].get("CALL"), strikes[strike].get("PUT")
            left = f"{price(call.bid_price1):>8} {price(call.ask_price1):>8}" if call else " " * 17
            right = f"{price(put.bid_price1):>8} {price(put.ask_price1):>8}" if put else ""
            marker = "*" if strike in {quotes[s].strike_price for s in levels["CALL"]["at"]} else " "
            print(f"{left} |{marker}{strike:^7.3f} | {right}")
        api.close()


if __name__ == "__main__":
    main()

"""The main job: a backtest of a double moving-average strategy.

Three months of one-minute K-lines of a rebar future on the engine's built-in
synthetic market, on the local simulated account. When the short average of
the closes rises above the long one the strategy wants to be long, when it
falls below it wants to be short; `TargetPosTask` does the order work. A line
per simulated trading day, printed once the day is settled, shows the
progress with the settled balance (the figure the report's daily funds show);
the backtest ends with its trades, its daily funds and the statistics report.

With `--web [HOST:PORT]` the run can be watched in a browser at that address
(127.0.0.1:8888 when no address is given): account, positions, orders, trades,
progress, equity curve and, at the end, the report; the run then waits for
Ctrl+C so the report stays on show.
"""
import argparse
import datetime
import os
import tempfile
import time

SYMBOL = "SHFE.rb2701"
START = datetime.date(2026, 9, 1)
END = datetime.date(2026, 12, 1)
SHORT, LONG = 30, 120
LOTS = 5
DEFAULT_WEB_ADDRESS = "127.0.0.1:8888"
SETTLEMENT_HOUR = 16  # the simulated counter settles a trading day at 16:00, exchange time


def trading_day(quote_time):
    """The trading day an exchange time ("YYYY-MM-DD HH:MM:SS...") belongs to:
    after the settlement (night sessions) the next weekday."""
    # Called on every bar: the fixed-width text is cut, not parsed with
    # strptime, which would cost a three-month run a good part of a second.
    day = datetime.date.fromisoformat(quote_time[:10])
    if int(quote_time[11:13]) >= SETTLEMENT_HOUR:
        day += datetime.timedelta(days=1)
    while day.weekday() >= 5:
        day += datetime.timedelta(days=1)
    return day


def web_gui_argument():
    parser = argparse.ArgumentParser(description="lxkit2 demo: a double moving-average backtest")
    parser.add_argument("--web", nargs="?", const=DEFAULT_WEB_ADDRESS, default=False, metavar="HOST:PORT",
                        help=f"watch the run in a browser at this address (default {DEFAULT_WEB_ADDRESS})")
    return parser.parse_args().web


def main() -> None:
    web_gui = web_gui_argument()
    with tempfile.TemporaryDirectory(prefix="lxkit2-demo-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        import lxkit2
        from lxkit2 import BacktestFinished, LxApi, LxAuth, LxBacktest, LxSim, TargetPosTask

        print(f"lxkit2 {lxkit2.__version__}: double moving average ({SHORT}/{LONG} one-minute bars) "
              f"on {SYMBOL}, {START} to {END}")
        sim = LxSim(init_balance=1_000_000.0, account_id="demo-sim")
        api = LxApi(sim, backtest=LxBacktest(start_dt=START, end_dt=END), auth=LxAuth("demo", "demo-password"),
                    web_gui=web_gui)
        klines = api.get_kline_serial(SYMBOL, 60, data_length=LONG + 1)
        quote = api.get_quote(SYMBOL)
        account = api.get_account()
        position = api.get_position(SYMBOL)
        target = TargetPosTask(api, SYMBOL)

        started = time.perf_counter()
        day = None
        try:
            while True:
                api.wait_update()
                # True only in the round in which a new bar begins (for the bar that
                # is forming, "datetime" never changes); the bar before it is
                # complete, so the decision is taken on completed bars only.
                if api.is_changing(klines, "datetime"):
                    # The first bar of a new trading day comes after the
                    # previous day's settlement: its figures are final now.
                    if trading_day(quote.datetime) != day:
                        if day is not None:
                            print(f"{day}  balance {account.pre_balance:14,.2f}  position {position.pos:+d}"
                                  f"  settlement {quote.pre_settlement:.0f}", flush=True)
                        day = trading_day(quote.datetime)
                    closes = klines["close"].values[:-1]
                    short, long = closes[-SHORT:].mean(), closes.mean()
                    target.set_target_volume(LOTS if short > long else -LOTS)
        except BacktestFinished as finished:
            print(f"{finished} ({time.perf_counter() - started:.1f} s)")
        print("lxkit_stat:", {key: value for key, value in sim.lxkit_stat.items() if key != "lxkit_punchline"})


if __name__ == "__main__":
    main()

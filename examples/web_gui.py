"""A live strategy watched in a browser.

Runs a moving-average strategy on one-minute K-lines of a rebar future of the
built-in market, on the local simulated account, with the local web GUI: the
address it prints shows the account, the position, the orders and trades as
they happen, and its console view pauses and resumes the strategy. The run
ends after `--seconds` (while the console holds it paused, the time runs on
and the end waits for the resume).

    python examples/web_gui.py --seconds 600
    python examples/web_gui.py --address 127.0.0.1:8888 --seconds 600
"""
import argparse
import os
import tempfile
import time

SHORT, LONG = 5, 20


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--address", default=True, metavar="HOST:PORT",
                        help="where the page listens (default: 127.0.0.1 at a port the system chooses)")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long the strategy runs")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    with tempfile.TemporaryDirectory(prefix="lxkit2-web-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        from lxkit2 import LxApi, LxAuth, TargetPosTask

        # web_gui=True or "host:port": the page's address is printed once it listens.
        api = LxApi(auth=LxAuth("web-demo", "web-password"), web_gui=arguments.address, disable_print=True)
        # The main rebar contract of today: a fixed month would expire.
        symbol = api.query_cont_quotes("SHFE", product_id="rb")[0]
        klines = api.get_kline_serial(symbol, 60, data_length=LONG + 1)
        account = api.get_account()
        position = api.get_position(symbol)
        target = TargetPosTask(api, symbol)
        deadline = time.time() + arguments.seconds
        decisions = 0
        while api.wait_update(deadline) or time.time() < deadline:
            # Decide on completed bars once, when a new bar begins.
            if api.is_changing(klines, "datetime"):
                closes = klines.close.values[:-1]
                target.set_target_volume(1 if closes[-SHORT:].mean() > closes.mean() else -1)
                decisions += 1
        print(f"{symbol}: {decisions} decisions; balance {account.balance:,.2f}, position {position.pos:+d}", flush=True)
        api.close()


if __name__ == "__main__":
    main()

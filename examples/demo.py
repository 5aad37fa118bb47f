"""The main job: a short strategy on the built-in defaults.

It logs in on the local user store (kept in a temporary directory), trades on
the local simulated account against the engine's synthetic market, drives the
engine with wait_update for a few seconds and prints what it saw.
"""
import datetime
import os
import tempfile
import time

RUN_SECONDS = 3.0


def next_month_copper() -> str:
    """The SHFE copper contract of next month: always listed."""
    month = (datetime.date.today().replace(day=1) + datetime.timedelta(days=32)).strftime("%y%m")
    return f"SHFE.cu{month}"


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="lxkit2-demo-") as config_home:
        # The local user store lives below the configuration directory.
        os.environ["APPDATA"] = config_home
        import lxkit2

        print(f"lxkit2 {lxkit2.__version__}")
        auth = lxkit2.LxAuth("demo", "demo-password")
        sim = lxkit2.LxSim(init_balance=2_000_000.0, account_id="demo-sim")
        started = time.perf_counter()
        api = lxkit2.LxApi(sim, auth=auth)
        print(f"LxApi ready in {time.perf_counter() - started:.3f} s")

        symbol = next_month_copper()
        print(f"{symbol}: margin {sim.get_margin(symbol):.2f}, commission {sim.get_commission(symbol):.2f} per lot")
        sim.set_margin(symbol, 40000.0)
        print(f"{symbol}: margin set to {sim.get_margin(symbol):.2f} per lot")

        updates = 0
        calls = 0
        deadline = time.time() + RUN_SECONDS
        while True:
            calls += 1
            if not api.wait_update(deadline):
                break
            updates += 1
        print(f"wait_update: {calls} calls, {updates} updates in {RUN_SECONDS:.0f} s; the deadline ended the loop")

        api.close()
        api.close()
        try:
            api.wait_update()
        except RuntimeError as error:
            print(f"after close: {error}")


if __name__ == "__main__":
    main()

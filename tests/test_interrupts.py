"""Ctrl-C during the waits of the module: each strategy runs in an interpreter
of its own, says when it is about to wait, and gets SIGINT while it waits.
The wait must end in KeyboardInterrupt (the wait would otherwise go on for
the rest of the test's time limit) and leave the API object closable."""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import textwrap
import time

import pytest

from services import catalog

MARKET_DATA = pathlib.Path(__file__).parent / "data" / "market"
# Saturday 2026-12-12 03:00 at UTC+8: no session is open.
SATURDAY_NIGHT = 1_797_015_600_000_000_000
# 2024-03-11 12:00 at UTC+8, before the first recorded tick (2024-03-12 09:00).
BEFORE_THE_RECORDING = 1_710_129_600_000_000_000

PRELUDE = """\
import datetime, json, time
from lxkit2 import LxApi, LxBacktest, LxSim
AUTH = "signal-user,signal-password"

def wait_for_interrupt(api, wait):
    try:
        print("waiting", flush=True)
        wait()
        outcome = "returned"
    except KeyboardInterrupt as error:
        # Raised by the wait itself, not while some other failure ended it.
        outcome = "KeyboardInterrupt" if error.__context__ is None else "after " + type(error.__context__).__name__
    api.close()
    try:
        api.wait_update()
        after_close = "open"
    except RuntimeError as error:
        after_close = str(error)
    print("result=" + json.dumps([outcome, after_close], ensure_ascii=False), flush=True)
"""

# (name, strategy code, the market data it reads or None)
WAITS = [
    ("update_on_a_frozen_clock_outside_trading_hours", f"""
        api = LxApi(auth=AUTH, _mock_date_time={SATURDAY_NIGHT}, disable_print=True)
        api.get_quote("SHFE.rb2605")
        wait_for_interrupt(api, api.wait_update)
     """, False),
    ("update_with_a_far_deadline", f"""
        api = LxApi(auth=AUTH, _mock_date_time={SATURDAY_NIGHT}, disable_print=True)
        wait_for_interrupt(api, lambda: api.wait_update(time.time() + 86400))
     """, False),
    ("quote_whose_first_tick_lies_ahead", f"""
        api = LxApi(auth=AUTH, _md_url=MARKET, _mock_date_time={BEFORE_THE_RECORDING}, disable_print=True)
        wait_for_interrupt(api, lambda: api.get_quote("SHFE.rb2405"))
     """, True),
    ("quote_list_whose_first_ticks_lie_ahead", f"""
        api = LxApi(auth=AUTH, _md_url=MARKET, _mock_date_time={BEFORE_THE_RECORDING}, disable_print=True)
        wait_for_interrupt(api, lambda: api.get_quote_list(["SHFE.rb2405", "SSE.510050"]))
     """, True),
    ("trading_status_connection_that_never_opens", f"""
        import os, socket
        # The kernel takes the connection; nothing ever answers the upgrade.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        os.environ["LXKIT2_STATUS_URL"] = "ws://127.0.0.1:%d/status" % silent.getsockname()[1]
        api = LxApi(auth=AUTH, _mock_date_time={SATURDAY_NIGHT}, disable_print=True)
        wait_for_interrupt(api, lambda: api.get_trading_status("SHFE.rb2605"))
     """, False),
    ("backtest", """
        backtest = LxBacktest(datetime.date(2024, 1, 1), datetime.date(2025, 12, 31))
        api = LxApi(LxSim(), auth=AUTH, backtest=backtest, disable_print=True)
        quote = api.get_quote("SHFE.rb2405")

        def run():
            while True:
                api.wait_update()
        wait_for_interrupt(api, run)
     """, False),
]


def interrupted(tmp_path, code, market, services=False):
    env = {key: value for key, value in os.environ.items() if services or not key.startswith("LXKIT2_")}
    env.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8", TZ="CST-8")
    prelude = PRELUDE + "import lxkit2\n"
    if market:
        # Quotes of a copy wait for ticks that lie ahead of the frozen clock.
        shutil.copytree(MARKET_DATA, tmp_path / "market")
        prelude += f"MARKET = {(tmp_path / 'market').as_uri()!r}\n"
    child = subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(code)], env=env, text=True,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        lines = []
        for line in child.stdout:
            lines.append(line)
            if line.strip() == "waiting":
                break
        # Give the call time to reach its wait; a signal that came earlier
        # would be raised by the interpreter itself.
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        rest, errors = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    output = "".join(lines) + rest
    assert child.returncode == 0, output + errors
    found = [line[len("result="):] for line in output.splitlines() if line.startswith("result=")]
    assert len(found) == 1, output + errors
    return json.loads(found[0])


@pytest.mark.parametrize("code, market", [case[1:] for case in WAITS], ids=[case[0] for case in WAITS])
def test_ctrl_c_ends_the_wait_and_leaves_the_api_closable(tmp_path, code, market):
    assert interrupted(tmp_path, code, market) == ["KeyboardInterrupt", "LxApi 实例已关闭."]


def test_ctrl_c_ends_a_login_the_user_service_is_slow_to_answer(tmp_path, user_service):
    # The service answers after the client's own time-out: without the
    # interrupt the login would end in a network error instead.
    code = f"""
        class Login:
            close = staticmethod(lambda: None)
            wait_update = staticmethod(lambda: (_ for _ in ()).throw(RuntimeError("no API object")))
        wait_for_interrupt(Login, lambda: lxkit2.LxAuth("sloth", {catalog.USERS["sloth"].password!r}))
    """
    assert interrupted(tmp_path, code, False, services=True) == ["KeyboardInterrupt", "no API object"]

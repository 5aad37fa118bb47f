"""The web GUI of a real strategy, opened through its one address in headless
Chromium: a short backtest shows its account, position, order, trade, its
progress to the end and its report; on a live run with a frozen clock the
console's pause button holds wait_update and resume releases it.

Each strategy runs in an interpreter of its own (the engine, its clock and a
backtest belong to the process) and is driven through its standard input."""
import json
import os
import queue
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

from browser import Page, start_chromium

ADDRESS_LINE = re.compile(r"网页界面地址: (http://[^\s]+/)")
SYMBOL = "SHFE.rb2705"
# How long a strategy may take to reach the point a test waits for.
STRATEGY_WAIT_SECONDS = 120
# What the page shows once the backtest has ended: the clock at its end.
BACKTEST_END_SHOWN = {"mode": "回测", "progress-percent": "100% 回测结束",
                      "progress-current": "2026-12-14 11:00:00", "progress-end": "2026-12-14 11:00:00"}
# A paused wait_update must still be waiting this long after its deadline.
HELD_PAST_DEADLINE_SECONDS = 3

PRELUDE = """\
import datetime, json, sys, time
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

auth = LxAuth("web-user", "web-password")
"""

# Buys two lots early and holds them to the end; the report then waits for Ctrl+C.
BACKTEST = PRELUDE + f"""
api = LxApi(LxSim(init_balance=1_000_000.0, account_id="web-sim"), auth=auth, web_gui="127.0.0.1:0",
            backtest=LxBacktest(datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 11, 0)))
quote = api.get_quote("{SYMBOL}")
api.get_kline_serial("{SYMBOL}", 60)
updates = 0
try:
    while True:
        api.wait_update()
        updates += 1
        if updates == 10:
            order = api.insert_order("{SYMBOL}", "BUY", "OPEN", 2, quote.ask_price1)
except BacktestFinished as finished:
    say("finished", [str(finished), order.order_id])
"""

LIVE = PRELUDE + f"""
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(account_id="web-live"), auth=auth, web_gui="127.0.0.1:0", _mock_date_time=SESSION_OPEN,
            disable_print=True)
api.get_quote("{SYMBOL}")
say("ready", True)
for line in sys.stdin:
    seconds = json.loads(line)
    say("waited", api.wait_update(deadline=time.time() + seconds))
api.close()
"""


class Strategy:
    """A strategy script in a fresh interpreter; its printed lines arrive in a queue."""

    def __init__(self, tmp_path, script):
        environment = {key: value for key, value in os.environ.items()
                       if key not in ("LXKIT2_AUTH_HOST", "LXKIT2_CLIENT_SECRET", "LXKIT2_CA_FILE", "LXKIT2_WEB_PATH")}
        environment.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path), PYTHONIOENCODING="utf-8",
                           TZ="CST-8")
        self.process = subprocess.Popen([sys.executable, "-c", script], env=environment, text=True,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self, matches, timeout=STRATEGY_WAIT_SECONDS):
        """The next printed line for which `matches(line)` holds."""
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise AssertionError("the strategy ended: " + self.process.stderr.read())
            if matches(line):
                return line

    def address(self):
        return ADDRESS_LINE.search(self.next_line(ADDRESS_LINE.search)).group(1)

    def value(self, name, timeout=STRATEGY_WAIT_SECONDS):
        line = self.next_line(lambda text: text.startswith(name + "="), timeout)
        return json.loads(line.partition("=")[2])

    def nothing_printed(self):
        return self.lines.empty()

    def send(self, value):
        self.process.stdin.write(json.dumps(value) + "\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


@pytest.fixture(scope="module")
def browser():
    driver = start_chromium()
    yield Page(driver)
    driver.quit()


def test_a_backtest_shows_its_records_progress_and_report(browser, tmp_path):
    strategy = Strategy(tmp_path, BACKTEST)
    try:
        url = strategy.address()
        browser.open(url + "index.html")
        strategy.next_line(lambda line: "press [Ctrl + C] to exit" in line)

        punchline = browser.wait_until(lambda page: page.text("report-punchline"))
        assert punchline not in ("", "-")
        assert browser.wait_for_texts(BACKTEST_END_SHOWN) == BACKTEST_END_SHOWN
        # The funds shown are the report's closing balance.
        ror, balance, report_balance = browser.wait_for(
            lambda page: page.texts("report-ror", "account-balance", "report-balance"),
            lambda shown: shown[1] == shown[2])
        assert re.fullmatch(r"-?\d+\.\d\d%", ror)
        assert re.fullmatch(r"\d+\.\d\d", balance) and balance == report_balance
        positions = browser.wait_for_rows("positions", lambda rows: [row[:2] for row in rows] == [[SYMBOL, "2"]])
        assert [row[:2] for row in positions] == [[SYMBOL, "2"]]
        orders = browser.wait_for_rows("orders", lambda rows: len(rows) == 1 and rows[0][7] == "已完成")
        assert [row[1:8] for row in orders] == [[SYMBOL, "买", "开仓", orders[0][4], "2", "0", "已完成"]]
        trades = browser.wait_for_rows("trades", lambda rows: len(rows) == 1)
        assert [row[1:7] for row in trades] == [[orders[0][0], SYMBOL, "买", "开仓", trades[0][5], "2"]]
        browser.save_screenshot("web-gui-backtest")

        strategy.process.send_signal(signal.SIGINT)
        assert strategy.value("finished")[1] == orders[0][0]
        assert strategy.process.wait(STRATEGY_WAIT_SECONDS) == 0
    finally:
        strategy.stop()


def wait_held_by_the_pause(browser, strategy):
    """Starts waits of a second until the console shows the pause and the
    wait under way has not returned: the pause asked for reaches the strategy
    in its own time (on a busy machine after a wait's deadline), and a wait
    that returned before it took the pause in is followed by another."""
    for _ in range(STRATEGY_WAIT_SECONDS):
        strategy.send(1)
        browser.wait_until(lambda page: not strategy.nothing_printed() or page.text("strategy-status") == "已暂停")
        if strategy.nothing_printed():
            return browser.text("strategy-status") == "已暂停"
        assert strategy.value("waited") in (True, False)
    return False


def test_the_console_pause_holds_wait_update_until_resumed(browser, tmp_path):
    strategy = Strategy(tmp_path, LIVE)
    try:
        url = strategy.address()
        assert strategy.value("ready") is True
        browser.open(url + "console.html")
        # The first tick runs in the first wait_update.
        strategy.send(0.5)
        assert strategy.value("waited") in (True, False)
        assert browser.wait_for_text("strategy-status", "运行中") == "运行中"

        browser.click("pause-button")
        assert wait_held_by_the_pause(browser, strategy)
        time.sleep(1 + HELD_PAST_DEADLINE_SECONDS)
        assert strategy.nothing_printed(), "wait_update returned while paused"
        browser.save_screenshot("web-gui-console-paused")

        browser.click("resume-button")
        assert strategy.value("waited") is False
        assert browser.wait_for_text("strategy-status", "运行中") == "运行中"
    finally:
        strategy.stop()

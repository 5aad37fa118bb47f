"""The whole run on the web page of a real strategy, in headless Chromium: a
page opened after a two-week backtest has ended draws the equity curve from
its first trading day to its last and shows the report, and its hundreds of
orders stay in a box of bounded height; a page opened while the backtest is
held half way draws the days before it.

The strategy runs in an interpreter of its own (web_gui_driver) and says each
trading day it reaches; the test maps the page's points to trading days in
the same way (trading_days)."""
import datetime
import json
import pathlib
import signal

import pytest

from browser import Page, start_chromium
from trading_days import trading_day
from web_gui_driver import Strategy

TESTS_DIRECTORY = pathlib.Path(__file__).resolve().parent
# Orders placed and cancelled one after the other, besides the position's own.
RESTING_ORDERS = 300
# The box of the orders and the trades (the style sheet's max-height).
TABLE_BOX_HEIGHT = 360
# The whole page with two such boxes, the report and the curve, in a 1280 px wide window.
PAGE_HEIGHT_LIMIT = 2800


def strategy_script(hold_at_day):
    """A strategy that holds its backtest when trading day `hold_at_day` (counted from 1) begins; 0 never."""
    return f"""\
import datetime, json, sys
sys.path.insert(0, {str(TESTS_DIRECTORY)!r})
from trading_days import trading_day
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

SYMBOL = "SHFE.rb2705"
HOLD_AT_DAY = {hold_at_day}
api = LxApi(LxSim(init_balance=1_000_000.0, account_id="web-days"), auth=LxAuth("web-user", "web-password"),
            web_gui=WEB_GUI, backtest=LxBacktest(datetime.date(2026, 11, 2), datetime.date(2026, 11, 14)))
quote = api.get_quote(SYMBOL)
klines = api.get_kline_serial(SYMBOL, 60)
days, bars, resting, placed = [], 0, None, 0
try:
    while True:
        api.wait_update()
        if not api.is_changing(klines, "datetime"):
            continue
        bars += 1
        day = trading_day(int(klines["datetime"].values[-1]))
        if not days or days[-1] != day:
            if len(days) + 1 == HOLD_AT_DAY:
                say("held", days)
                sys.stdin.readline()
            days.append(day)
            say("day", day)
        if bars == 1:
            api.insert_order(SYMBOL, "BUY", "OPEN", 2, quote.ask_price1)
        elif resting is not None:
            api.cancel_order(resting)
            resting = None
        elif placed < {RESTING_ORDERS} and bars % 4 == 0:
            resting = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.lower_limit)
            placed += 1
except BacktestFinished:
    say("finished", {{"days": days, "orders": placed + 1}})
"""


@pytest.fixture(scope="module")
def browser():
    driver = start_chromium()
    yield Page(driver)
    driver.quit()


def start(tmp_path, hold_at_day):
    return Strategy(tmp_path, web_gui="'127.0.0.1:0'", script=strategy_script(hold_at_day), env={"TZ": "CST-8"})


def curve_days(browser):
    """The trading days of the curve's points, in the order drawn, and whether the times only go forward."""
    times = browser.script("return LxEquity.points().map((point) => point.x)")
    days = [trading_day(int(round(ms * 1_000_000))) for ms in times]
    return days, all(earlier <= later for earlier, later in zip(times, times[1:]))


def chart_spans_the_points(browser):
    """Whether the chart has drawn the curve's points, over exactly their span."""
    return browser.script(
        "const chart = Chart.getChart('equity-chart'); const p = LxEquity.points();"
        "return chart !== undefined && p.length > 1 && chart.scales.x.min === p[0].x"
        " && chart.scales.x.max === p[p.length - 1].x")


def said_days(strategy):
    return [json.loads(line.partition("=")[2]) for line in strategy.printed if line.startswith("day=")]


def finish(strategy):
    """Ctrl+C ends the final wait; the strategy then says what it did."""
    strategy.process.send_signal(signal.SIGINT)
    finished = strategy.next_value("finished")
    assert strategy.process.wait(60) == 0
    return finished


def test_a_page_opened_after_the_backtest_shows_the_whole_run(browser, tmp_path):
    strategy = start(tmp_path, 0)
    try:
        strategy.wait_for_line("press [Ctrl + C] to exit", timeout=300)
        days = said_days(strategy)
        assert len(days) >= 9

        browser.open(strategy.address + "index.html")
        assert browser.wait_for_text("progress-percent", "100% 回测结束") == "100% 回测结束"
        punchline = browser.wait_for(lambda page: page.text("report-punchline"), lambda text: text not in ("", "-"))
        assert punchline not in ("", "-")
        drawn, forward = browser.wait_for(curve_days, lambda curve: set(days) <= set(curve[0]))
        assert forward
        # From the first trading day to the last, each with at least one point.
        assert (drawn[0], drawn[-1]) == (days[0], days[-1])
        assert set(days) <= set(drawn)
        assert browser.wait_until(chart_spans_the_points)

        orders = RESTING_ORDERS + 1
        assert browser.wait_for_text("orders-count", f"共 {orders} 条") == f"共 {orders} 条"
        assert browser.script("return document.querySelectorAll('#orders tbody tr').length") == orders
        boxes = browser.script(
            "return ['orders', 'trades'].map((id) => {"
            " const box = document.getElementById(id).parentElement;"
            " return [box.clientHeight, box.scrollHeight]; })")
        orders_box, trades_box = boxes
        assert orders_box[0] <= TABLE_BOX_HEIGHT < orders_box[1], "the orders scroll inside their box"
        assert trades_box[0] <= TABLE_BOX_HEIGHT
        assert browser.script("return document.documentElement.scrollHeight") <= PAGE_HEIGHT_LIMIT
        browser.save_screenshot("web-gui-whole-run")

        finished = finish(strategy)
        assert finished == {"days": days, "orders": orders}
    finally:
        strategy.process.kill()
        strategy.process.wait()


def test_a_page_opened_mid_run_shows_the_days_before_it(browser, tmp_path):
    strategy = start(tmp_path, 6)
    try:
        before = strategy.next_value("held", timeout=300)
        assert len(before) == 5

        browser.open(strategy.address + "index.html")
        drawn, forward = browser.wait_for(curve_days, lambda curve: set(before) <= set(curve[0]))
        assert forward
        assert drawn[0] == before[0]
        # Nothing of the days after the one the backtest is held in.
        assert max(drawn) <= trading_day_after(before[-1])
        assert browser.wait_until(chart_spans_the_points)
        browser.save_screenshot("web-gui-mid-run")

        strategy.send("go on")
        strategy.wait_for_line("press [Ctrl + C] to exit", timeout=300)
        assert len(finish(strategy)["days"]) > len(before)
    finally:
        strategy.process.kill()
        strategy.process.wait()


def trading_day_after(day):
    """The next weekday after a "YYYY-MM-DD" trading day."""
    following = datetime.date.fromisoformat(day) + datetime.timedelta(days=1)
    while following.weekday() >= 5:
        following += datetime.timedelta(days=1)
    return following.isoformat()

"""A page tab left open through a run shows what a tab opened afterwards
shows, in headless Chromium against a real strategy: the first tab is opened
before the strategy subscribes or trades and watches a tick series give way
to a quote (in the order of the subscriptions), a short position that is
closed again and a dozen orders of one instant; its equity curve holds every
high and low of the run's history while the run is held half way and at the
end. A second tab, opened after the run, then shows the same tables cell by
cell, and the console's pause and resume buttons are disabled.

The strategy runs in an interpreter of its own (web_gui_driver) and holds at
each step until the test tells it to go on."""
import json
import signal
import urllib.request

import pytest

from browser import Page, start_chromium
from web_gui_driver import Strategy

SYMBOL = "SHFE.rb2705"
RESTING_ORDERS = 12  # order ids of one instant that pass from one digit to two

STRATEGY = f"""\
import datetime, json, sys
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

def hold(step):
    say("held", step)
    sys.stdin.readline()

SYMBOL = "{SYMBOL}"
api = LxApi(LxSim(init_balance=1_000_000.0, account_id="web-tabs"), auth=LxAuth("web-user", "web-password"),
            web_gui=WEB_GUI, backtest=LxBacktest(datetime.datetime(2026, 12, 14, 9, 0),
                                                 datetime.datetime(2026, 12, 14, 9, 40)))
hold("started")
api.get_tick_serial(SYMBOL)
hold("ticks")
quote = api.get_quote(SYMBOL)
klines = api.get_kline_serial(SYMBOL, 60)

def filled(direction, offset):
    price = quote.upper_limit if direction == "BUY" else quote.lower_limit
    order = api.insert_order(SYMBOL, direction, offset, 1, price)
    while order.status != "FINISHED":
        api.wait_update()
    return order

try:
    api.wait_update()
    filled("BUY", "OPEN")
    filled("SELL", "OPEN")
    hold("both sides")
    filled("BUY", "CLOSETODAY")
    bars = 0
    while True:
        api.wait_update()
        if api.is_changing(klines.iloc[-1], "datetime"):
            bars += 1
            if bars == 3:
                resting = [api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.lower_limit)
                           for _ in range({RESTING_ORDERS})]
            elif bars == 4:
                for order in resting:
                    api.cancel_order(order)
            elif bars == 10:
                hold("half way")
except BacktestFinished:
    say("finished", True)
"""

# Everything a tab shows in its tables and figures, read in one script.
SHOWN = """
const cells = (id) => [...document.querySelectorAll(`#${id} tbody tr`)].map(
    (row) => [...row.cells].map((cell) => cell.textContent));
const figures = (id) => [...document.querySelectorAll(`#${id} dd`)].map((dd) => [dd.id, dd.textContent]);
return {
  positions: cells("positions"), orders: cells("orders"), trades: cells("trades"),
  subscriptions: [...document.querySelectorAll("#subscriptions li")].map((item) => item.textContent),
  account: figures("account"), report: figures("report"),
  counts: [document.getElementById("orders-count").textContent, document.getElementById("trades-count").textContent],
  identity: ["file-name", "account-name", "user-name", "mode", "progress-percent", "progress-current"].map(
      (id) => document.getElementById(id).textContent),
};
"""
CURVE = "return LxEquity.points().map((point) => [point.x, point.y])"
# Whether the chart has drawn the curve's points, over exactly their span.
CHART_SPANS_THE_POINTS = (
    "const chart = Chart.getChart('equity-chart'); const p = LxEquity.points();"
    "return chart !== undefined && p.length > 1 && chart.scales.x.min === p[0].x && chart.scales.x.max === p[p.length - 1].x")


@pytest.fixture(scope="module")
def browser():
    driver = start_chromium()
    yield Page(driver)
    driver.quit()


def equity_history(address):
    with urllib.request.urlopen(address + "equity_history", timeout=10) as answer:
        return json.loads(answer.read())["points"]


def extremes(points):
    """The lowest and the highest point of the history, as the page keeps points: [ms, balance]."""
    lowest = min(points, key=lambda point: point[1])
    highest = max(points, key=lambda point: point[1])
    return [[point[0] / 1e6, point[1]] for point in (lowest, highest)]


def holds_extremes(page, points):
    curve = page.script(CURVE)
    return all(point in curve for point in extremes(points))


def go_on(strategy, step):
    strategy.send("go")
    return strategy.next_value("held", timeout=120) == step


def test_a_tab_left_open_shows_what_a_tab_opened_after_the_run_shows(browser, tmp_path):
    strategy = Strategy(tmp_path, web_gui="'127.0.0.1:0'", script=STRATEGY, env={"TZ": "CST-8"})
    driver = browser.driver
    try:
        assert strategy.next_value("held") == "started"
        browser.open(strategy.address + "index.html")
        first_tab = driver.current_window_handle
        assert browser.wait_for_text("mode", "回测") == "回测"
        assert browser.wait_for(lambda page: page.items("subscriptions"), ["无"]) == ["无"]

        assert go_on(strategy, "ticks")
        ticks = [f"{SYMBOL} Tick序列"]
        assert browser.wait_for(lambda page: page.items("subscriptions"), ticks) == ticks

        assert go_on(strategy, "both sides")
        def both_sides(rows):
            return len(rows) == 1 and rows[0][1:5] == ["1", "1", "1", "1"] and "-" not in rows[0][5:7]
        positions = browser.wait_for_rows("positions", both_sides)
        assert both_sides(positions), positions

        assert go_on(strategy, "half way")
        # The run is held: the history stays as it is, and the open tab's curve
        # takes in every high and low of it, not only the moments of its messages.
        held = equity_history(strategy.address)
        assert len(held) > 10
        assert browser.wait_until(lambda page: holds_extremes(page, held))

        strategy.send("go")
        strategy.wait_for_line("press [Ctrl + C] to exit", timeout=120)
        assert browser.wait_for_text("progress-percent", "100% 回测结束") == "100% 回测结束"
        history = equity_history(strategy.address)
        assert browser.wait_until(lambda page: holds_extremes(page, history))
        assert browser.wait_until(lambda page: page.script(CHART_SPANS_THE_POINTS))
        first = browser.wait_until(lambda page: page.script(SHOWN))

        driver.switch_to.new_window("tab")
        browser.open(strategy.address + "index.html")
        assert browser.wait_for_text("progress-percent", "100% 回测结束") == "100% 回测结束"
        assert browser.wait_until(lambda page: holds_extremes(page, history))
        assert browser.wait_until(lambda page: page.script(CHART_SPANS_THE_POINTS))
        second = browser.wait_for(lambda page: page.script(SHOWN), first)
        for part in ("positions", "subscriptions", "orders", "trades", "account", "report", "counts", "identity"):
            assert first[part] == second[part], part

        # The short side went flat: its open price is no longer shown.
        assert [row[:7] for row in second["positions"]] == [
            [SYMBOL, "1", "1", "0", "0", second["positions"][0][5], "-"]]
        assert second["positions"][0][5] != "-"
        # A quote asked for after the tick series is listed after it.
        assert second["subscriptions"] == [f"{SYMBOL} Tick序列", f"{SYMBOL} 行情", f"{SYMBOL} K线 1分钟"]
        # Newest first, and the orders of one instant by id, the latest first.
        orders = second["orders"]
        assert len(orders) == 3 + RESTING_ORDERS
        same_time = [row[0] for row in orders if row[8] == orders[0][8]]
        assert len(same_time) == RESTING_ORDERS
        assert [int(order_id) for order_id in same_time] == sorted((int(i) for i in same_time), reverse=True)
        assert max(int(i) for i in same_time) >= 10 > min(int(i) for i in same_time)
        assert len(second["trades"]) == 3

        browser.open(strategy.address + "console.html")
        assert browser.wait_for_text("strategy-status", "已结束，可看报告") == "已结束，可看报告"
        assert browser.script(
            "return ['pause-button', 'resume-button'].map((id) => document.getElementById(id).disabled)") == [True, True]
        driver.switch_to.window(first_tab)
        browser.save_screenshot("web-gui-open-tab")

        strategy.process.send_signal(signal.SIGINT)
        assert strategy.next_value("finished") is True
        assert strategy.process.wait(60) == 0
    finally:
        for handle in driver.window_handles[1:]:
            driver.switch_to.window(handle)
            driver.close()
        driver.switch_to.window(driver.window_handles[0])
        strategy.process.kill()
        strategy.process.wait()

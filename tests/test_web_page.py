"""The web page and the console page in headless Chromium, behind the reverse
proxy, fed by stand-ins that send what the web GUI's servers send: the whole
document first, then patches that carry only new or changed leaves."""
import json
import pathlib

import pytest

import lxkit2
from browser import Page, start_chromium
from lxkit2._reverse_proxy import run_reverse_proxy_in_thread
from services.threaded_app import ThreadedApp
from services.web_gui_stand_in import ConsoleState, make_console_server, make_page_server, rtn_data

WEB_DIRECTORY = pathlib.Path(lxkit2.__file__).resolve().parent / "web"
ACCOUNT = "TEST-001"
NS = 1_000_000_000
START = 1_704_157_200 * NS  # 2024-01-02 09:00:00 in China
END = 1_706_684_400 * NS  # 2024-01-31 15:00:00 in China
DAY = 86_400 * NS
BUSY_ORDERS, BUSY_TRADES, BUSY_POSITIONS = 600, 450, 30
# The box of the orders and the trades (the style sheet's max-height).
TABLE_BOX_HEIGHT = 360


def account_record(balance, **changes):
    record = {
        "currency": "CNY", "pre_balance": 10_000_000.0, "balance": balance, "client_equity": balance,
        "available": balance, "float_profit": 0.0, "position_profit": 0.0, "close_profit": 0.0,
        "frozen_margin": 0.0, "margin": 0.0, "frozen_commission": 0.0, "commission": 0.0,
        "frozen_premium": 0.0, "premium": 0.0, "deposit": 0.0, "withdraw": 0.0, "risk_ratio": 0.0,
    }
    record.update(changes)
    return record


def the_run():
    """The messages of a short backtest: one order that fills, a position, the report."""
    whole = {
        "action": {
            "accounts": {ACCOUNT: {"md_url_status": True, "account_key": ACCOUNT, "account_name": "tester",
                                   "account_id": "tester", "account_type": "FUTURE"}},
            "mode": "backtest", "md_url_status": True, "user_name": "tester",
            "file_path": "/home/tester/double_ma.py", "file_name": "double_ma.py",
        },
        "trade": {ACCOUNT: {"accounts": {"CNY": account_record(10_000_000.0, risk_ratio="-")}}},
        "subscribed": [{"symbol": "SHFE.cu2402"}, {"symbol": ["SHFE.cu2402"], "dur_nano": 60 * NS}],
        "_lxkit_backtest": {"start_dt": START, "end_dt": END, "current_dt": START},
        "snapshots": {str(START): {"accounts": {"CNY": account_record(10_000_000.0, risk_ratio="-")}}},
    }
    order_time = START + 3600 * NS
    order = {
        "order_id": "PYSDK_insert_1", "exchange_order_id": "EX-77", "exchange_id": "SHFE",
        "instrument_id": "cu2402", "volume_orign": 2, "volume_left": 2, "limit_price": 68_950.0,
        "insert_date_time": order_time, "last_msg": "报单成功", "direction": "BUY", "offset": "OPEN",
        "status": "ALIVE",
    }
    inserted = {
        "trade": {ACCOUNT: {"accounts": {"CNY": {"frozen_margin": 110_320.0, "available": 9_889_680.0}},
                            "orders": {"PYSDK_insert_1": order}}},
        "_lxkit_backtest": {"current_dt": order_time},
        "snapshots": {str(order_time): {"accounts": {"CNY": account_record(9_999_990.0)}}},
    }
    trade_time = order_time + 60 * NS
    position = {
        "exchange_id": "SHFE", "instrument_id": "cu2402", "pos_long_his": 0, "pos_long_today": 2,
        "pos_short_his": 0, "pos_short_today": 0, "open_price_long": 68_950.0, "open_cost_long": 689_500.0,
        "position_price_long": 68_950.0, "position_cost_long": 689_500.0, "float_profit_long": 300.0,
        "float_profit_short": 0.0, "float_profit": 300.0, "position_profit_long": 300.0,
        "position_profit_short": 0.0, "position_profit": 300.0, "pos_long": 2, "pos_short": 0, "close_profit": 0.0,
    }
    filled = {
        "trade": {ACCOUNT: {
            "accounts": {"CNY": {"balance": 10_000_290.0, "margin": 110_320.0, "commission": 10.0}},
            "positions": {"SHFE.cu2402": position},
            "orders": {"PYSDK_insert_1": {"volume_left": 0, "status": "FINISHED"}},
            "trades": {"T-5|1": {
                "order_id": "PYSDK_insert_1", "trade_id": "T-5", "exchange_trade_id": "T-5", "exchange_id": "SHFE",
                "instrument_id": "cu2402", "price": 68_950.0, "volume": 2, "commission": 10.0,
                "trade_date_time": trade_time, "direction": "BUY", "offset": "OPEN",
            }},
        }},
        # Only the third element is new: the elements before it travel as null.
        "subscribed": [None, None, {"symbol": "DCE.m2405"}],
        "_lxkit_backtest": {"current_dt": trade_time},
        "snapshots": {str(trade_time): {"accounts": {"CNY": account_record(10_000_290.0)}}},
    }
    report = {
        "annual_yield": 0.162, "start_date": "2024-01-02", "end_date": "2024-01-31", "start_balance": 10_000_000.0,
        "open_times": 1, "close_times": 0, "finished": True, "balance": 10_123_450.5, "commission": 10.0,
        "init_balance": 10_000_000.0, "loss_value": 0.0, "loss_volumes": 0.0, "max_drawdown": 0.0042,
        "profit_loss_ratio": 0.0, "profit_value": 0.0, "profit_volumes": 0.0, "ror": 0.012345,
        "sharpe_ratio": 2.5, "sharpe_ratio1": 2.5, "winning_rate": 0.0, "lxkit_punchline": "小有盈利，继续努力",
    }
    late_order = dict(order, order_id="PYSDK_insert_2", exchange_order_id="EX-78", direction="SELL", offset="CLOSE",
                      insert_date_time=END - 1800 * NS, last_msg="已撤单", volume_left=2, status="FINISHED")
    finished = {
        "trade": {ACCOUNT: {"accounts": {"CNY": {"balance": 10_123_450.5, "_lxkit_stat": report}},
                            "orders": {"PYSDK_insert_2": late_order}}},
        "_lxkit_backtest": {"current_dt": END - 900 * NS},
        "snapshots": {str(END - 900 * NS): {"accounts": {"CNY": account_record(10_123_450.5)}}},
    }
    return [rtn_data(patch) for patch in (whole, inserted, filled, finished)]


CONSOLE_DOCUMENT = {
    "strategy": {
        "status": "RUNNING", "total_profit": 123_450.5, "order_count": 1, "trade_count": 1, "order_volume_all": 2,
        "order_volume_cancel": 0, "order_volume_error": 0, "trade_volume": 2, "position_volume_long": 2,
        "position_volume_short": 0, "last_order_datetime": START + 3600 * NS,
        "last_wait_update_datetime": START + 7200 * NS, "order_ins_count": 1,
    },
    "orders": {f"{ACCOUNT}|PYSDK_insert_1": {
        "account_name": "tester", "instrument_id": "cu2402", "exchange_id": "SHFE", "order_id": "PYSDK_insert_1",
        "direction": "BUY", "offset": "OPEN", "status": "FINISHED", "limit_price": 68_950.0, "trade_price": 68_950.0,
        "volume_orign": 2, "volume_left": 0, "insert_datetime": START + 3600 * NS, "last_msg": "全部成交",
        "exchange_order_id": "EX-77", "price_decs": 0,
    }},
    "trades": {f"{ACCOUNT}|SHFE|T-5": {
        "account_name": "tester", "instrument_id": "cu2402", "exchange_id": "SHFE", "order_id": "PYSDK_insert_1",
        "direction": "BUY", "offset": "OPEN", "price": 68_950.0, "volume": 2, "trade_datetime": START + 3660 * NS,
        "exchange_trade_id": "T-5", "price_decs": 0,
    }},
    "positions": {"SHFE.cu2402": {
        "account_name": "tester", "instrument_id": "cu2402", "exchange_id": "SHFE", "volume_long": 2,
        "volume_short": 0, "profit_long": 300.0, "profit_short": 0.0, "price_decs": 0,
    }},
}


# What the page shows of the_run() once its last message is drawn.
RUN_SHOWN = {
    "report-punchline": "小有盈利，继续努力", "progress-percent": "100% 回测结束", "report-ror": "1.23%",
    "report-max_drawdown": "0.42%", "account-balance": "10123450.50", "account-margin": "110320.00",
    "account-risk_ratio": "-", "file-name": "double_ma.py", "account-name": "tester", "mode": "回测",
    "progress-start": "2024-01-02 09:00:00",
}
POSITION_ROWS = [["SHFE.cu2402", "2", "2", "0", "0", "68950", "-", "300.00", "300.00", "0.00"]]
# Newest first.
ORDER_ROWS = [
    ["PYSDK_insert_2", "SHFE.cu2402", "卖", "平仓", "68950", "2", "2", "已完成", "2024-01-31 14:30:00", "已撤单"],
    ["PYSDK_insert_1", "SHFE.cu2402", "买", "开仓", "68950", "2", "0", "已完成", "2024-01-02 10:00:00", "报单成功"]]
TRADE_ROWS = [["T-5", "PYSDK_insert_1", "SHFE.cu2402", "买", "开仓", "68950", "2", "10.00", "2024-01-02 10:01:00"]]

CONSOLE_SHOWN = {"strategy-status": "运行中", "strategy-total_profit": "123450.50",
                 "strategy-last_wait_update_datetime": "2024-01-02 11:00:00"}
CONSOLE_TRADE_ROWS = [
    ["tester", "T-5", "PYSDK_insert_1", "SHFE.cu2402", "买", "开仓", "68950", "2", "2024-01-02 10:01:00"]]
CONSOLE_POSITION_ROWS = [["tester", "SHFE.cu2402", "2", "0", "300.00", "0.00"]]


@pytest.fixture(scope="module")
def browser():
    driver = start_chromium()
    yield Page(driver)
    driver.quit()


def a_live_run():
    """A run without a backtest, whose quote subscription becomes a K-line one."""
    whole = json.loads(the_run()[0])["data"][0]
    whole["action"]["mode"] = "run"
    whole["_lxkit_backtest"] = {"start_dt": 0, "end_dt": 0, "current_dt": 0}
    now = START + 600 * NS
    position = json.loads(the_run()[2])["data"][0]["trade"][ACCOUNT]["positions"]["SHFE.cu2402"]
    changed = {
        "subscribed": [{"symbol": ["SHFE.cu2402"], "dur_nano": 86400 * NS}],
        # A counter may give a side it never held a price of 0.
        "trade": {ACCOUNT: {"accounts": {"CNY": {"balance": 9_876_543.25}},
                            "positions": {"SHFE.cu2402": dict(position, open_price_short=0.0)}}},
        "snapshots": {str(now): {"accounts": {"CNY": account_record(9_876_543.25)}}},
    }
    return [rtn_data(whole), rtn_data(changed)]


def a_run_opened_late():
    """What a page opened late in a backtest receives: the history of the days
    before it (a point and a settlement a day) and the messages from then on,
    the first of which carries a snapshot the history covers already."""
    history = []
    for day in range(20):
        opened = START + day * DAY
        history += [[opened, 10_000_000.0 + day * 100, 0], [opened + 7 * 3600 * NS, 10_000_050.0 + day * 100, 1]]
    whole = json.loads(the_run()[0])["data"][0]
    now = START + 20 * DAY
    whole["_lxkit_backtest"]["current_dt"] = now
    whole["snapshots"] = {str(now - DAY + 3600 * NS): {"accounts": {"CNY": account_record(9_000_000.0)}}}
    later = [{"_lxkit_backtest": {"current_dt": at},
              "snapshots": {str(at): {"accounts": {"CNY": account_record(10_002_000.0 + index)}}}}
             for index, at in enumerate((now, now + 60 * NS))]
    return [rtn_data(patch) for patch in [whole, *later]], history


def a_busy_run():
    """Hundreds of orders and trades and thirty positions."""
    whole = json.loads(the_run()[0])["data"][0]
    account = whole["trade"][ACCOUNT]
    order = json.loads(the_run()[1])["data"][0]["trade"][ACCOUNT]["orders"]["PYSDK_insert_1"]
    account["orders"] = {f"O{index}": dict(order, order_id=f"O{index}", insert_date_time=START + index * NS)
                         for index in range(BUSY_ORDERS)}
    trade = json.loads(the_run()[2])["data"][0]["trade"][ACCOUNT]["trades"]["T-5|1"]
    account["trades"] = {f"T{index}|O{index}": dict(trade, trade_id=f"T{index}", order_id=f"O{index}",
                                                    trade_date_time=START + index * NS)
                         for index in range(BUSY_TRADES)}
    position = json.loads(the_run()[2])["data"][0]["trade"][ACCOUNT]["positions"]["SHFE.cu2402"]
    account["positions"] = {f"SHFE.cu24{index:02d}": dict(position, instrument_id=f"cu24{index:02d}")
                            for index in range(BUSY_POSITIONS)}
    return [rtn_data(whole)]


@pytest.fixture
def web_gui(request):
    """The two stand-in servers behind the reverse proxy, as the web GUI runs them;
    the page server sends the messages of the run named by the test's parameter
    (and the equity history it comes with, if any)."""
    received = []
    run = getattr(request, "param", the_run)()
    messages, history = run if isinstance(run, tuple) else (run, ())
    console_state = ConsoleState(json.loads(json.dumps(CONSOLE_DOCUMENT)))
    with ThreadedApp(make_page_server(WEB_DIRECTORY, messages, received, history)) as page_server, ThreadedApp(
        make_console_server(console_state)
    ) as console_server:
        proxy = run_reverse_proxy_in_thread(console_server.url, page_server.url, "127.0.0.1", 0)
        try:
            yield proxy.url, received, console_state
        finally:
            proxy.stop()


def test_the_page_shows_the_run_as_the_patches_build_it(browser, web_gui):
    url, received, _ = web_gui
    browser.open(url + "index.html")

    assert browser.wait_for_texts(RUN_SHOWN) == RUN_SHOWN
    assert browser.wait_for_rows("positions", POSITION_ROWS) == POSITION_ROWS
    assert browser.wait_for_rows("orders", ORDER_ROWS) == ORDER_ROWS
    assert browser.wait_for_rows("trades", TRADE_ROWS) == TRADE_ROWS
    subscriptions = ["SHFE.cu2402 行情", "SHFE.cu2402 K线 1分钟", "DCE.m2405 行情"]
    assert browser.wait_for(lambda page: page.items("subscriptions"), subscriptions) == subscriptions
    # One equity point per snapshot the document carried.
    drawn = "return Chart.getChart('equity-chart').data.datasets[0].data.length"
    assert browser.wait_for(lambda page: page.script(drawn), 4) == 4
    # The page answered each of the four messages with one of its own.
    assert browser.wait_until(lambda page: len(received) >= 4) and len(received) == 4
    assert {json.loads(text)["aid"] for text in received} == {"peek_message"}
    browser.save_screenshot("web-page")


# Everything the page draws from the document, element by element: the rows
# of the tables (with their heads), the figures, the subscriptions and the
# texts of the identity, the progress and the counts; and the chart's dataset,
# which each draw makes anew.
DRAWN = """({
  dataset: Chart.getChart("equity-chart").data.datasets[0],
  elements: [
    ...document.querySelectorAll("table tr, dl dd, #subscriptions li"),
    ...["file-name", "mode", "progress-current", "progress-percent", "orders-count", "trades-count"].map(
        (id) => document.getElementById(id).firstChild),
  ],
})"""


# The page draws again when an answer it asked for arrives (the equity
# history, after the report say) with the document it has drawn already.
def test_a_draw_that_shows_nothing_new_leaves_what_the_page_shows_in_place(browser, web_gui):
    url, _, _ = web_gui
    browser.open(url + "index.html")
    assert browser.wait_for_texts(RUN_SHOWN) == RUN_SHOWN
    assert browser.wait_for_rows("orders", ORDER_ROWS) == ORDER_ROWS

    browser.script(f"window.before = {DRAWN}; LxEquity.ask();")
    assert browser.wait_until(lambda page: page.script(f"return {DRAWN}.dataset !== window.before.dataset"))
    kept = browser.script(f"return {DRAWN}.elements.map((element, index) => element === window.before.elements[index])")
    assert len(kept) > 40 and all(kept)
    assert browser.rows("orders") == ORDER_ROWS


def test_the_console_pauses_and_resumes_the_strategy(browser, web_gui):
    url, _, console_state = web_gui
    browser.open(url + "console.html")

    assert browser.wait_for_texts(CONSOLE_SHOWN) == CONSOLE_SHOWN
    orders = browser.wait_for_rows("console-orders", lambda rows: len(rows) == 1)
    assert orders[0][1:4] == ["PYSDK_insert_1", "SHFE.cu2402", "买"]
    assert browser.wait_for_rows("console-trades", CONSOLE_TRADE_ROWS) == CONSOLE_TRADE_ROWS
    assert browser.wait_for_rows("console-positions", CONSOLE_POSITION_ROWS) == CONSOLE_POSITION_ROWS

    browser.click("pause-button")
    assert browser.wait_for_text("strategy-status", "已暂停") == "已暂停"
    browser.save_screenshot("console-page")
    browser.click("resume-button")
    assert browser.wait_for_text("strategy-status", "运行中") == "运行中"
    assert console_state.requests == ["PAUSED", "RUNNING"]


@pytest.mark.parametrize("web_gui", [a_live_run], indirect=True)
def test_a_live_run_shows_no_backtest_progress_nor_report(browser, web_gui):
    url, received, _ = web_gui
    browser.open(url)

    shown = {"account-balance": "9876543.25", "mode": "实时"}
    assert browser.wait_for_texts(shown) == shown
    hidden = "return [document.getElementById('backtest-section').hidden, document.getElementById('report-section').hidden]"
    assert browser.script(hidden) == [True, True]
    # A leaf that was a text and is now an array is shown in its new form.
    subscriptions = ["SHFE.cu2402 K线 1日", "SHFE.cu2402 K线 1分钟"]
    assert browser.wait_for(lambda page: page.items("subscriptions"), subscriptions) == subscriptions
    # Only a side that holds lots has an open price.
    held = [["2", "2", "0", "0", "68950", "-"]]
    positions = browser.wait_for_rows("positions", lambda rows: [row[1:7] for row in rows] == held)
    assert [row[1:7] for row in positions] == held
    browser.save_screenshot("web-page-live")


@pytest.mark.parametrize("web_gui", [a_run_opened_late], indirect=True)
def test_the_curve_draws_the_history_then_the_snapshots_after_it(browser, web_gui):
    url, received, _ = web_gui
    browser.open(url + "index.html")

    _, history = a_run_opened_late()
    now = START + 20 * DAY
    expected = [[time / 1e6, balance] for time, balance, _ in history] + [
        [now / 1e6, 10_002_000.0], [(now + 60 * NS) / 1e6, 10_002_001.0]]
    drawn = "return LxEquity.points().map((point) => [point.x, point.y])"
    # The snapshot that the history covers is not drawn a second time.
    assert browser.wait_until(lambda page: page.script(drawn) == expected)
    chart = "const c = Chart.getChart('equity-chart'); return [c.scales.x.min, c.scales.x.max]"
    assert browser.wait_until(lambda page: page.script(chart) == [expected[0][0], expected[-1][0]])


class ChangingHistory:
    """An equity history that the test replaces between the page's requests."""

    def __init__(self):
        self.points = []

    def __call__(self):
        return self.points

    def set(self, count):
        self.points = [[START + index * 60 * NS, 10_000_000.0 + index % 97, 0] for index in range(count)]
        return self.points


@pytest.fixture
def changing_history():
    history = ChangingHistory()
    with ThreadedApp(make_page_server(WEB_DIRECTORY, the_run()[:1], [], history)) as page_server, ThreadedApp(
        make_console_server(ConsoleState(json.loads(json.dumps(CONSOLE_DOCUMENT))))
    ) as console_server:
        proxy = run_reverse_proxy_in_thread(console_server.url, page_server.url, "127.0.0.1", 0)
        try:
            yield proxy.url, history
        finally:
            proxy.stop()


# The chart thins a curve of more points than its width can show; once the
# points are few again it used to leave its data read-only, and every later
# draw failed ("Cannot assign to read only property 'data'") for the session.
def test_the_curve_keeps_following_the_history_after_it_was_thinned_for_drawing(browser, changing_history):
    url, history = changing_history
    drawn = ("const c = Chart.getChart('equity-chart'); const p = LxEquity.points();"
             "return c ? [p.length, c.scales.x.max === p[p.length - 1].x] : null")
    browser.open(url + "index.html")
    for count in (8_000, 300, 200, 9_000, 100):
        points = history.set(count)
        browser.script("LxEquity.ask()")
        assert browser.wait_until(lambda page: page.script(drawn) == [count, True]), count
        shown = browser.script("const c = Chart.getChart('equity-chart');"
                               "return [c.data.datasets.length, c.scales.x.min, c.scales.x.max]")
        assert shown == [1, points[0][0] / 1e6, points[-1][0] / 1e6], count


@pytest.mark.parametrize("web_gui", [a_busy_run], indirect=True)
def test_hundreds_of_orders_and_trades_scroll_in_boxes_of_bounded_height(browser, web_gui):
    url, _, _ = web_gui
    browser.open(url + "index.html")

    counts = {"orders-count": f"共 {BUSY_ORDERS} 条，显示最近 500 条", "trades-count": f"共 {BUSY_TRADES} 条"}
    assert browser.wait_for_texts(counts) == counts
    # Newest first. (Read in one script: hundreds of rows are too many to read cell by cell.)
    first_cells = "return [...document.querySelectorAll('#ID tbody tr')].map((row) => row.cells[0].textContent)"
    orders = browser.script(first_cells.replace("ID", "orders"))
    assert len(orders) == 500 and orders[:2] == [f"O{BUSY_ORDERS - 1}", f"O{BUSY_ORDERS - 2}"]
    trades = browser.script(first_cells.replace("ID", "trades"))
    assert len(trades) == BUSY_TRADES and trades[0] == f"T{BUSY_TRADES - 1}"
    heights = browser.script(
        "return ['orders', 'trades', 'positions'].map((id) => {"
        " const box = document.getElementById(id).parentElement;"
        " return [box.clientHeight, box.scrollHeight]; })")
    for box in heights[:2]:
        assert box[0] <= TABLE_BOX_HEIGHT < box[1]
    # The positions stay whole: every one of them is on the page.
    assert browser.script("return document.querySelectorAll('#positions tbody tr').length") == BUSY_POSITIONS
    assert heights[2][0] == heights[2][1]
    # The whole page is far shorter than the rows it holds.
    page_height = browser.script("return document.documentElement.scrollHeight")
    table_heights = browser.script(
        "return ['orders', 'trades'].map((id) => document.getElementById(id).offsetHeight)")
    assert page_height < sum(table_heights) / 4
    browser.save_screenshot("web-page-busy")

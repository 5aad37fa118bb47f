"""The local web GUI over real sockets on 127.0.0.1: the address it is asked
for, the page's HTTP routes and static files, the data WebSocket "/ws" with
its patches, the web console with its peeks, ticks and pause, and the final
wait of a backtest that Ctrl+C ends. Each strategy runs in an interpreter of
its own (web_gui_driver), since the engine and its clock belong to the
process."""
import http.client
import json
import os
import signal
import time
import urllib.parse

import pytest
import websocket
from scenario import REPORTING, run_scenario
from browser import Page, start_chromium
from web_gui_driver import STRATEGY, Strategy

ACCOUNT_KEY = "web-sim"
BACKTEST_KEY = "web-bt"


def ws_url(address, path):
    return address.replace("http://", "ws://").rstrip("/") + path


def http_get(address, target, headers=None):
    parts = urllib.parse.urlsplit(address)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        connection.request("GET", target, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def receive(socket_):
    message = json.loads(socket_.recv())
    assert message["aid"] == "rtn_data" and len(message["data"]) == 1
    return message["data"][0]


@pytest.fixture
def page_files(tmp_path):
    root = tmp_path / "web"
    (root / "js").mkdir(parents=True)
    (root / "index.html").write_text("<html>page</html>")
    (root / "js" / "app.js").write_text("1;")
    (tmp_path / "secret.txt").write_text("secret")
    (root / "leak.txt").symlink_to(tmp_path / "secret.txt")
    return root


@pytest.fixture
def strategy(tmp_path, page_files):
    run = Strategy(tmp_path, env={"LXKIT2_WEB_PATH": str(page_files)})
    run.next_value("ready")
    yield run
    assert run.stop() == 0


# ---- the address ----------------------------------------------------------

ADDRESS_CASES = [
    ("default", "True", ["127.0.0.1", 0]),
    ("host_and_port", "'192.168.1.5:8080'", ["192.168.1.5", 8080]),
    ("port_only", "':8080'", ["127.0.0.1", 8080]),
    ("no_colon", "'8080'", ["127.0.0.1", 0]),
    ("everywhere", "'0.0.0.0:0'", ["0.0.0.0", 0]),
    ("blank_before_port", "': 81x'", ["127.0.0.1", 81]),
    ("trailing_colon", "'host:'", ["RuntimeError", "invalid stoi argument"]),
    ("port_too_large", "':99999999999'", ["RuntimeError", "stoi argument out of range"]),
    ("integer", "8080", ["RuntimeError", "web_gui 参数类型错误, 请检查参数是否输入正确."]),
]


@pytest.fixture(scope="module")
def addresses(tmp_path_factory):
    code = "".join(f"""
try:
    calls.clear()
    LxApi(LxSim(), auth=auth, web_gui={argument}, _mock_date_time=SESSION_OPEN, disable_print=True).close()
    report("{case}", [calls[0][2], calls[0][3]])
except Exception as error:
    report("{case}", [type(error).__name__, str(error)])
""" for case, argument, _ in ADDRESS_CASES)
    prelude = """\
import datetime
import lxkit2
import lxkit2._reverse_proxy as proxy
from lxkit2 import LxApi, LxAuth, LxSim
""" + REPORTING + """
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
auth = LxAuth("web-user", "web-password")
calls = []
proxy.run_reverse_proxy_in_thread = lambda *arguments: calls.append(arguments)
"""
    return run_scenario(tmp_path_factory.mktemp("addresses"), prelude, code)[1]


@pytest.mark.parametrize("case, expected", [(case, expected) for case, _, expected in ADDRESS_CASES],
                         ids=[case for case, _, _ in ADDRESS_CASES])
def test_address_given_to_the_proxy(addresses, case, expected):
    assert addresses[case] == expected


def test_address_printed_once_with_the_real_port(strategy):
    shown = [line for line in strategy.printed if "网页界面地址" in line]
    assert len(shown) == 1
    port = int(urllib.parse.urlsplit(strategy.address).port)
    assert port > 0
    assert http_get(strategy.address, "/url")[0] == 200


# ---- HTTP routes and static files -------------------------------------------

def test_url_answer_is_the_same_every_time(strategy):
    first = http_get(strategy.address, "/url")
    assert first == http_get(strategy.address, "/url")
    status, body = first
    assert status == 200
    text = body.decode()
    assert text.startswith('{"ins_url": "https://') and '", "md_url": "wss://' in text
    answer = json.loads(text)
    assert answer["ins_url"].endswith("/t/md/symbols/latest.json")
    assert answer["md_url"].endswith("/t/nfmd/front/mobile")


def test_equity_history_ends_with_the_funds_the_page_shows(strategy):
    strategy.ask("ordered", "order", "DCE.m2705")
    status, body = http_get(strategy.address, "/equity_history")
    assert status == 200
    points = json.loads(body)["points"]
    assert points and all(len(point) == 3 and point[2] in (0, 1) for point in points)
    page = websocket.create_connection(ws_url(strategy.address, "/ws"), timeout=60)
    try:
        balance = receive(page)["trade"][ACCOUNT_KEY]["accounts"]["CNY"]["balance"]
    finally:
        page.close()
    # The order's commission moved the funds: the history has the start and the latest.
    assert points[0][1] != balance
    assert points[-1][1] == balance
    assert [point[0] for point in points] == sorted(point[0] for point in points)


@pytest.mark.parametrize("target, status, body", [
    ("/", 200, b"<html>page</html>"),
    ("/index.html", 200, b"<html>page</html>"),
    ("/js/app.js?v=2", 200, b"1;"),
    ("/js/", 404, None),
    ("/missing", 404, None),
    ("/../secret.txt", 403, None),
    ("/js/../../secret.txt", 403, None),
    ("/%2e%2e/secret.txt", 403, None),
    ("/..%2fsecret.txt", 403, None),
    ("/..%5csecret.txt", 400, None),
    ("/leak.txt", 403, None),
])
def test_static_files_stay_inside_their_directory(strategy, target, status, body):
    answer_status, answer_body = http_get(strategy.address, target)
    assert answer_status == status
    if body is not None:
        assert answer_body == body
    assert b"secret" not in answer_body


def test_unset_web_path_never_serves_the_current_directory(tmp_path, monkeypatch):
    monkeypatch.delenv("LXKIT2_WEB_PATH", raising=False)
    (tmp_path / "index.html").write_text("working directory")
    run = Strategy(tmp_path)
    try:
        run.next_value("ready")
        for target in ("/", "/index.html"):
            status, body = http_get(run.address, target)
            assert status in (200, 404)  # 200 once the package ships its page
            assert b"working directory" not in body
    finally:
        assert run.stop() == 0


# ---- the data WebSocket ---------------------------------------------------------

def test_ws_whole_document_first_then_one_patch_per_message(strategy):
    first_client = websocket.create_connection(ws_url(strategy.address, "/ws"), timeout=60)
    try:
        document = receive(first_client)
        # An empty list of subscriptions has no leaf, so it does not travel.
        assert list(document) == ["action", "trade", "_lxkit_backtest", "snapshots"]
        assert document["action"]["mode"] == "run"
        assert document["action"]["accounts"][ACCOUNT_KEY]["account_type"] == "FUTURE"
        assert "orders" not in document["trade"][ACCOUNT_KEY]
        assert document["_lxkit_backtest"] == {"start_dt": 0, "end_dt": 0, "current_dt": 0}

        # Due again, but nothing changed: the patch comes with the first change.
        first_client.send("peek")
        first_order = strategy.ask("ordered", "order", "DCE.m2705")
        patch = receive(first_client)
        assert list(patch["trade"][ACCOUNT_KEY]["orders"]) == [first_order]
        assert "action" not in patch

        # Not due: changes wait for the next message and travel in one patch.
        second_order = strategy.ask("ordered", "order", "DCE.m2705")
        third_order = strategy.ask("ordered", "order", "DCE.m2705")
        first_client.send("peek")
        patch = receive(first_client)
        assert {second_order, third_order} <= set(patch["trade"][ACCOUNT_KEY]["orders"])

        second_client = websocket.create_connection(ws_url(strategy.address, "/ws"), timeout=60)
        try:
            whole = receive(second_client)
            assert "action" in whole
            assert set(whole["trade"][ACCOUNT_KEY]["orders"]) == {first_order, second_order, third_order}
            assert whole["trade"][ACCOUNT_KEY]["orders"][first_order]["status"] == "FINISHED"
        finally:
            second_client.close()
    finally:
        first_client.close()


@pytest.mark.parametrize("path", ["/ws", "/console"])
def test_foreign_origin_is_refused(strategy, path):
    with pytest.raises(websocket.WebSocketBadStatusException) as refused:
        websocket.create_connection(ws_url(strategy.address, path), origin="http://evil.example", timeout=30)
    assert refused.value.status_code == 403
    own = websocket.create_connection(ws_url(strategy.address, path), origin=strategy.address.rstrip("/"),
                                      timeout=30)
    own.close()


# ---- the web console ------------------------------------------------------------

def test_console_peeks_and_ticks(strategy):
    first_order = strategy.ask("ordered", "order", "DCE.m2705")
    console = websocket.create_connection(ws_url(strategy.address, "/console"), timeout=60)
    try:
        console.send(json.dumps({"aid": "peek_message"}))
        whole = receive(console)
        assert list(whole) == ["strategy", "orders", "trades", "positions"]
        assert whole["strategy"]["status"] == "RUNNING"
        assert (whole["strategy"]["order_count"], whole["strategy"]["trade_count"]) == (1, 1)
        order = whole["orders"][f"{ACCOUNT_KEY}|{first_order}"]
        assert order["status"] == "FINISHED" and order["account_name"] == "LXSIM"
        assert whole["positions"]["DCE.m2705"]["volume_long"] == 1
        # Nothing changed since: the peek waits for the next tick, which the
        # update loop runs after the next order has changed the console.
        console.send(json.dumps({"aid": "peek_message"}))
        second_order = strategy.ask("ordered", "order", "DCE.m2705")
        strategy.ask("waited", "wait", 0.1)
        patch = receive(console)
        assert f"{ACCOUNT_KEY}|{second_order}" in patch["orders"]
        assert f"{ACCOUNT_KEY}|{first_order}" not in patch["orders"]
    finally:
        console.close()


def receive_status(console, status):
    """Peeks until the console shows `status`; each peek is answered at once
    when the console changed, else at its next tick."""
    while True:
        console.send(json.dumps({"aid": "peek_message"}))
        patch = receive(console)
        if patch.get("strategy", {}).get("status") == status:
            return


def test_pause_holds_wait_update_and_resume_releases_it(strategy):
    console = websocket.create_connection(ws_url(strategy.address, "/console"), timeout=60)
    try:
        console.send(json.dumps({"aid": "peek_message"}))
        receive(console)
        for ignored in ("not json", json.dumps({"aid": 5}), json.dumps({"aid": "set_stg_status"}),
                        json.dumps({"aid": "set_stg_status", "status": "INVALID"})):
            console.send(ignored)
        assert strategy.ask("waited", "wait", 0.1) is False  # still running

        console.send(json.dumps({"aid": "set_stg_status", "status": "PAUSED"}))
        # The pause may reach the console after the call has begun: the
        # deadline leaves it time to, and the status shown comes from a tick
        # that the call itself runs.
        deadline = time.time() + 2.0
        strategy.send("wait", 2.0)
        receive_status(console, "PAUSED")
        time.sleep(max(0.0, deadline + 1.0 - time.time()))
        assert not any(line and line.startswith("waited=") for line in strategy.pending_lines())

        console.send(json.dumps({"aid": "set_stg_status", "status": "RUNNING"}))
        assert strategy.next_value("waited") is False
        strategy.send("wait", 0.5)
        receive_status(console, "RUNNING")
        strategy.next_value("waited")
    finally:
        console.close()


# ---- a backtest's final wait ----------------------------------------------------

BACKTEST = """\
import datetime, json
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

api = LxApi(LxSim(account_id="web-bt"), auth=LxAuth("web-user", "web-password"), web_gui=True,
            backtest=LxBacktest(datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 9, 5)),
            disable_print=True)
api.insert_order("DCE.m2705", "BUY", "OPEN", 1)
try:
    while True:
        api.wait_update()
except BacktestFinished as error:
    print("ended=" + json.dumps(str(error), ensure_ascii=False), flush=True)
"""


def test_backtest_report_served_until_ctrl_c(tmp_path):
    run = Strategy(tmp_path, script=BACKTEST, env={"TZ": "CST-8"})
    try:
        run.wait_for_line("----------- Backtest finished, press [Ctrl + C] to exit. -----------", timeout=240)
        page = websocket.create_connection(ws_url(run.address, "/ws"), timeout=60)
        try:
            document = receive(page)
        finally:
            page.close()
        assert document["action"]["mode"] == "backtest"
        times = document["_lxkit_backtest"]
        assert times["start_dt"] < times["end_dt"] <= times["current_dt"]
        stat = document["trade"][BACKTEST_KEY]["accounts"]["CNY"]["_lxkit_stat"]
        assert stat["start_date"] == "2026-12-14" and stat["sharpe_ratio1"] == stat["sharpe_ratio"]
        assert list(document["trade"][BACKTEST_KEY]["accounts"]["CNY"])[-1] == "_lxkit_stat"
        run.process.send_signal(signal.SIGINT)
        assert run.next_value("ended") == "回测结束!"
        assert run.process.wait(timeout=60) == 0
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()


EARLY_INTERRUPT = """\
import datetime, json, os, signal, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
api = LxApi(LxSim(), auth=LxAuth("web-user", "web-password"), web_gui=True, _mock_date_time=SESSION_OPEN,
            disable_print=True)
os.kill(os.getpid(), signal.SIGINT)  # the first Ctrl+C: no KeyboardInterrupt
api.wait_update(deadline=time.time() + 0.1)
print("first=" + json.dumps("survived"), flush=True)
try:
    os.kill(os.getpid(), signal.SIGINT)  # the second: as usual
    for _ in range(100):
        api.wait_update(deadline=time.time() + 0.05)
    print("second=" + json.dumps("not raised"), flush=True)
except KeyboardInterrupt:
    print("second=" + json.dumps("KeyboardInterrupt"), flush=True)
api.close()
try:
    os.kill(os.getpid(), signal.SIGINT)  # the interpreter's own handler is back
    time.sleep(1)
    print("after_close=" + json.dumps("not raised"), flush=True)
except KeyboardInterrupt:
    print("after_close=" + json.dumps("KeyboardInterrupt"), flush=True)
"""


def test_first_ctrl_c_is_taken_the_second_raises_and_close_restores(tmp_path):
    run = Strategy(tmp_path, script=EARLY_INTERRUPT)
    try:
        assert run.next_value("first") == "survived"
        assert run.next_value("second") == "KeyboardInterrupt"
        assert run.next_value("after_close") == "KeyboardInterrupt"
        assert run.process.wait(timeout=60) == 0
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()


SAME_ADDRESS_TWICE = """\
import datetime, json, socket, urllib.request
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim

with socket.socket() as probe:  # a free port to ask for by number
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
for attempt in ("first", "second"):
    api = LxApi(LxSim(), auth=LxAuth("web-user", "web-password"), web_gui=f"127.0.0.1:{port}",
                _mock_date_time=SESSION_OPEN, disable_print=True)
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/url", timeout=30) as answer:
        print(attempt + "=" + json.dumps(answer.status), flush=True)
    api.close()
"""


def test_same_address_serves_a_later_web_gui(tmp_path):
    run = Strategy(tmp_path, script=SAME_ADDRESS_TWICE)
    try:
        assert run.next_value("first") == 200
        assert run.next_value("second") == 200
        assert run.process.wait(timeout=60) == 0
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()


# ---- a folder whose name is not UTF-8 ----------------------------------------

# "策略" in GBK, as an archive made on Windows leaves a folder's and a file's
# name: Python holds such a name with surrogates, which no UTF-8 text can carry.
GBK_NAME = "策略".encode("gbk")


def test_a_strategy_in_a_folder_named_in_gbk_shows_its_page(tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), GBK_NAME)
    os.mkdir(folder)
    script_file = os.path.join(folder, GBK_NAME + b".py")
    # The log file's path is built from the working directory as well.
    script = STRATEGY.replace("import datetime,", "import datetime, os,").replace(
        "disable_print=True)", "disable_print=True, debug=os.path.join(os.getcwd(), 'run.log'))")
    run = Strategy(tmp_path, script=script, script_file=script_file)
    driver = None
    try:
        run.next_value("ready")
        client = websocket.create_connection(ws_url(run.address, "/ws"), timeout=60)
        try:
            action = receive(client)["action"]
        finally:
            client.close()
        # Shown with a replacement character where a byte is no UTF-8.
        shown_name = "\ufffd" * 4 + ".py"
        assert action["file_path"] == script_file.decode("utf-8", "replace")
        assert action["file_name"] == shown_name
        assert action["file_path"].endswith("/" + "\ufffd" * 4 + "/" + shown_name)
        # The page as a browser shows it.
        driver = start_chromium()
        page = Page(driver)
        page.open(run.address)
        assert page.wait_for_text("file-name", shown_name) == shown_name
        assert driver.title == shown_name + " - lxkit2 策略监控"
        # The log went to the folder itself, named as the system names it.
        assert os.path.getsize(os.path.join(folder, b"run.log")) > 0
    finally:
        if driver is not None:
            driver.quit()
        assert run.stop() == 0

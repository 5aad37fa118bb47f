"""LxApi as a strategy meets it: construction and its refusals, the disclaimer
and the notices, the frozen clock, log files, the update loop's deadline and
close. The engine, the logger and the clock belong to the process, so every
scenario runs in a fresh interpreter of its own."""
import datetime
import json
import os
import platform
import re
import subprocess
import sys
import textwrap

import pytest

DISCLAIMER = "在使用澜星量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用："
ACCOUNT_CONNECTED = "通知: 账户 LXSIM 与交易服务器的网络连接已建立."
MD_CONNECTED = "通知: 与合约服务器的网络连接已建立."
CLOSED = "LxApi 实例已关闭."
NOTICE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}) - (.*)")

PRELUDE = """\
import json, math, os, sys, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim
AUTH = "api-user,api-password"
"""


class Run:
    def __init__(self, completed):
        self.completed = completed
        self.lines = completed.stdout.splitlines()

    def notices(self):
        """(time text, notice text) of every printed notice line."""
        return [match.groups() for match in map(NOTICE.fullmatch, self.lines) if match]

    def value(self, name):
        """What the script printed as `name=<json>`."""
        prefix = name + "="
        found = [line[len(prefix):] for line in self.lines if line.startswith(prefix)]
        assert len(found) == 1, self.completed.stdout + self.completed.stderr
        return json.loads(found[0])


@pytest.fixture
def run_script(tmp_path):
    """Runs a script in a new interpreter with its own configuration and
    temporary directories; the script fails the test unless it exits 0."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("LXKIT2_AUTH_HOST", "LXKIT2_DISCLAIMER_URL", "LXKIT2_RUN_PATH")}
    env.update(APPDATA=str(tmp_path / "appdata"), TMPDIR=str(tmp_path / "tmp"), PYTHONIOENCODING="utf-8")
    (tmp_path / "tmp").mkdir()

    def run(code, **extra_env):
        completed = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                                   env={**env, **extra_env}, capture_output=True, text=True, timeout=120)
        assert completed.returncode == 0, completed.stdout + completed.stderr
        return Run(completed)

    return run


def log_dir(tmp_path):
    return tmp_path / "tmp" / "lxkit2" / "logs"


# ---- refusals -------------------------------------------------------------------

ACCOUNT_TYPE = "账户类型填写错误, 请检查参数是否输入正确."
WEB_GUI_TYPE = "web_gui 参数类型错误, 请检查参数是否输入正确."
AUTH_INVALID = "用户权限认证失败, 请输入正确的恒钧账户信息."


@pytest.mark.parametrize("arguments, text", [
    ("", AUTH_INVALID),
    ("auth=None", AUTH_INVALID),
    ("auth=3", AUTH_INVALID),
    ("auth=[AUTH]", AUTH_INVALID),
    ("account=(LxSim(),), auth=AUTH", ACCOUNT_TYPE),
    ("account='LxSim', auth=AUTH", ACCOUNT_TYPE),
    ("account=[LxSim(), object()], auth=AUTH", ACCOUNT_TYPE),
    ("account=[], auth=AUTH", "账户列表为空, 请至少传入一个账户实例."),
    ("auth=AUTH, web_gui=8080", WEB_GUI_TYPE),
    ("auth=AUTH, web_gui=None", WEB_GUI_TYPE),
    ("auth=AUTH, web_gui=':'", "invalid stoi argument"),
    ("auth='api-user'", "用户权限认证失败. "),
    ("auth=AUTH, debug='missing-dir/x.log'", "无法打开日志文件 "),
    ("auth=AUTH, debug=type('Bad', (), {'__str__': lambda self: 1 / 0})()", "ZeroDivisionError: division by zero"),
    ("account=lxkit2.LxNz(), auth=AUTH, backtest=lxkit2.LxBacktest("
     "start_dt=datetime.datetime(2024, 7, 1), end_dt=datetime.datetime(2024, 7, 5))",
     "回测时, 账户类型必须为 LxSim."),
], ids=lambda value: value if len(value) < 40 else value[:40])
def test_constructor_failures_are_runtime_errors_with_their_texts(run_script, arguments, text):
    run = run_script(f"""
        import datetime
        LxAuth("api-user", "api-password")  # the user exists, so a wrong password is refused
        try:
            LxApi({arguments})
            print("raised=" + json.dumps(None))
        except Exception as error:
            print("raised=" + json.dumps([type(error).__name__, str(error)]))
    """)
    kind, message = run.value("raised")
    assert kind == "RuntimeError"
    assert message.startswith(text), message


# ---- disclaimer, default account, notices ------------------------------------------


def test_default_account_is_lxsim_and_its_connection_is_announced(run_script):
    run = run_script("""
        api = LxApi(auth=AUTH)
        api.close()
    """)
    first = run.lines[0]
    assert first.startswith(DISCLAIMER)
    terms = first[len(DISCLAIMER):]
    assert os.path.isabs(terms) and terms.endswith(os.path.join("lxkit2", "DISCLAIMER.md"))
    assert os.path.isfile(terms)
    assert [text for _, text in run.notices()] == [ACCOUNT_CONNECTED, MD_CONNECTED]
    assert len(run.lines) == 3


def test_disclaimer_address_is_a_setting(run_script):
    run = run_script("LxApi(auth=AUTH, disable_print=True).close()",
                     LXKIT2_DISCLAIMER_URL="https://terms.example.org/lxkit2")
    assert run.lines == [DISCLAIMER + "https://terms.example.org/lxkit2"]


def test_disable_print_silences_notices_but_not_the_disclaimer(run_script):
    run = run_script("LxApi(auth=AUTH, disable_print=True).close()")
    assert len(run.lines) == 1 and run.lines[0].startswith(DISCLAIMER)


def test_mock_date_time_freezes_the_clock_for_the_process(run_script):
    frozen = datetime.datetime(2024, 7, 8, 9, 30, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))
    run = run_script(f"""
        LxApi(auth=AUTH, _mock_date_time={int(frozen.timestamp()) * 10**9}).close()
        time.sleep(0.05)
        LxApi(auth=AUTH).close()
    """)
    times = [stamp for stamp, _ in run.notices()]
    assert times == ["2024-07-08 09:30:00.000000"] * 4


def test_later_api_objects_work_on_the_same_engine(run_script):
    run = run_script("""
        sim = LxSim(account_id="kept-sim")
        first = LxApi(sim, auth=AUTH)
        first.close()
        del first
        second = LxApi(sim, auth=AUTH)
        symbol = "SHFE.cu" + time.strftime("%y%m", time.localtime(time.time() + 40 * 86400))
        print("margin=" + json.dumps(sim.set_margin(symbol, 12345.0)))
        print("read=" + json.dumps(sim.get_margin(symbol)))
        print("nan=" + json.dumps(second.wait_update(float("nan"))))
        second.close()
    """)
    assert run.value("margin") == 12345.0 and run.value("read") == 12345.0
    assert run.value("nan") is False
    assert [text for _, text in run.notices()].count("通知: 账户 kept-sim 与交易服务器的网络连接已建立.") == 2


# ---- log files ----------------------------------------------------------------


def read_records(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def test_debug_true_names_the_file_by_start_time_and_process(run_script, tmp_path):
    run = run_script("""
        print("pid=" + json.dumps(os.getpid()))
        api = LxApi(auth=AUTH, debug=True)
        api.close()
    """)
    files = list(log_dir(tmp_path).iterdir())
    assert len(files) == 1
    assert re.fullmatch(r"\d{8}_\d{6}-%d\.log" % run.value("pid"), files[0].name)
    stamp = datetime.datetime.strptime(files[0].name[:15], "%Y%m%d_%H%M%S")
    now_local = datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=8))).replace(tzinfo=None)
    assert abs((now_local - stamp).total_seconds()) < 120
    first = read_records(files[0])[0]
    assert list(first)[:5] == ["os", "python", "version", "level", "msg"]
    assert first["os"] == platform.platform()
    assert first["python"] == platform.python_version()
    assert (first["version"], first["level"], first["msg"]) == ("2.3.3", "info", "process start")


@pytest.mark.parametrize("debug, relative", [
    ("'a.log'", "a.log"),
    ("1", "1"),
])
def test_debug_path_lands_below_the_log_directory(run_script, tmp_path, debug, relative):
    run_script(f"LxApi(auth=AUTH, debug={debug}).close()")
    records = read_records(log_dir(tmp_path) / relative)
    assert records[0]["msg"] == "process start"
    assert "合约信息订阅完成." in [record.get("msg") for record in records]


def test_debug_false_writes_nothing_and_an_absolute_path_is_used_unchanged(run_script, tmp_path):
    run_script("LxApi(auth=AUTH).close()")
    assert not (tmp_path / "tmp" / "lxkit2").exists()
    target = tmp_path / "elsewhere.log"
    run_script(f"LxApi(auth=AUTH, debug={str(target)!r}).close()")
    assert read_records(target)[0]["msg"] == "process start"
    assert list(log_dir(tmp_path).iterdir()) == []


def test_newest_log_file_keeps_the_records_until_its_owner_closes(run_script, tmp_path):
    run_script("""
        older = LxApi(auth=AUTH, debug="older.log")
        newer = LxApi(auth=AUTH, debug="newer.log")
        older.close()
        third = LxApi(auth=AUTH)  # writes its records where the newest open file is
        third.close()
        newer.close()
        LxApi(auth=AUTH).close()  # no file is open any more
    """)
    older = [record.get("msg") for record in read_records(log_dir(tmp_path) / "older.log")]
    newer = [record.get("msg") for record in read_records(log_dir(tmp_path) / "newer.log")]
    assert older.count("process start") == 1
    assert newer.count("process start") == 2


# ---- update loop and close ---------------------------------------------------------


def test_deadlines_end_wait_update(run_script):
    run = run_script("""
        api = LxApi(auth=AUTH, disable_print=True)
        start = time.time()
        print("past=" + json.dumps([api.wait_update(start - 1), round(time.time() - start, 3)]))
        start = time.time()
        print("nan=" + json.dumps([api.wait_update(float("nan")), round(time.time() - start, 3)]))
        start = time.time()
        # A float deadline or none is the common form; the others convert as before.
        print("forms=" + json.dumps([api.wait_update(deadline=start - 1), api.wait_update(int(start) - 1),
                                     round(time.time() - start, 3)]))
        refused = []
        for call in (lambda: api.wait_update("soon"), lambda: api.wait_update(1.0, 2.0),
                     lambda: api.is_changing(), lambda: api.is_changing(api, key="x")):
            try:
                call()
                refused.append(None)
            except TypeError as error:
                refused.append("incompatible function arguments" in str(error))
        print("refused=" + json.dumps(refused))
        deadline = time.time() + 0.5
        while api.wait_update(deadline):
            pass
        print("future=" + json.dumps([time.time() >= deadline, round(time.time() - deadline, 3)]))
        api.close()
    """)
    for name in ("past", "nan"):
        result, seconds = run.value(name)
        assert result is False and seconds < 0.05
    keyword, whole_seconds, seconds = run.value("forms")
    assert keyword is False and whole_seconds is False and seconds < 0.05
    assert run.value("refused") == [True] * 4
    reached, late = run.value("future")
    assert reached and late < 0.3


def test_other_python_threads_run_while_wait_update_waits(run_script):
    run = run_script("""
        import threading
        api = LxApi(auth=AUTH, disable_print=True)
        ticks, stop = [0], threading.Event()
        def count():
            while not stop.is_set():
                ticks[0] += 1
                time.sleep(0.001)
        worker = threading.Thread(target=count)
        worker.start()
        deadline = time.time() + 0.5
        while api.wait_update(deadline):
            pass
        stop.set()
        worker.join()
        print("ticks=" + json.dumps(ticks[0]))
        api.close()
    """)
    assert run.value("ticks") > 100


def test_close_twice_and_calls_after_close(run_script):
    run = run_script("""
        api = LxApi(auth=AUTH, disable_print=True)
        try:
            api.note = 1
        except AttributeError:
            print("attribute=" + json.dumps("refused"))
        api.close()
        api.close()
        for call in (lambda: api.wait_update(), lambda: api.wait_update(time.time() + 1)):
            try:
                call()
                print("after=" + json.dumps(None))
            except RuntimeError as error:
                print("after=" + json.dumps(str(error)))
                break
    """)
    assert run.value("after") == CLOSED
    assert run.value("attribute") == "refused"


def test_trading_and_record_calls_after_close_are_refused(run_script):
    run = run_script("""
        api = LxApi(auth=AUTH, disable_print=True)
        order = api.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3000.0)
        before = [order.status, order.last_msg]
        api.close()
        calls = [lambda: api.cancel_order(order), lambda: api.cancel_order(order.order_id),
                 lambda: api.get_trade(), lambda: api.get_trade("1"), lambda: api.get_position(),
                 lambda: api.get_position("SHFE.rb2709"), lambda: api.get_account(), lambda: api.get_order(),
                 lambda: api.get_order(order.order_id)]
        outcomes = []
        for call in calls:
            try:
                call()
                outcomes.append("answered")
            except RuntimeError as error:
                outcomes.append(str(error))
        print("outcomes=" + json.dumps(outcomes, ensure_ascii=False))
        # The order object taken before close still reads, as it was.
        print("order=" + json.dumps([before, [order.status, order.last_msg]], ensure_ascii=False))
    """)
    assert run.value("outcomes") == [CLOSED] * 9
    before, after = run.value("order")
    assert before == after


def parameters(doc):
    """(name, default) of each parameter in a binding's signature line."""
    return re.findall(r"(\w+): [^=,]+? = ([^,)]+)", doc.splitlines()[0])


def test_binding_signatures(lxkit2):
    assert parameters(lxkit2.LxApi.__init__.__doc__) == [
        ("account", "None"), ("auth", "None"), ("backtest", "None"), ("web_gui", "False"), ("debug", "False"),
        ("disable_print", "False"), ("_md_url", "''"), ("_srandom", "0"), ("_mock_date_time", "0")]
    assert parameters(lxkit2.LxApi.wait_update.__doc__) == [("deadline", "0.0")]
    assert lxkit2.LxApi.wait_update.__doc__.splitlines()[0].endswith("-> bool")
    assert lxkit2.LxApi.close.__doc__.splitlines()[0].endswith("LxApi) -> None")


def test_lone_securities_account_rebinds_the_trading_methods(run_script, lxkit2):
    if not hasattr(lxkit2.LxApi, "_get_stock_account"):
        pytest.skip("the securities forms of the trading methods are not part of this build yet")
    run = run_script("""
        import lxkit2 as module
        api = module.LxApi(module.LxNzStock(), auth=AUTH, disable_print=True)
        print("rebound=" + json.dumps(module.LxApi.get_account is module.LxApi._get_stock_account))
        api.close()
    """)
    assert run.value("rebound") is True

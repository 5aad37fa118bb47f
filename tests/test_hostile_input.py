"""Hostile and broken input: service replies nested a million levels deep or
larger than any real reply, expired access tokens, objects made with
X.__new__(X) alone, clock arguments outside the engine's range and NUL
characters in texts. Whatever could crash runs in an interpreter of its own."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from scenario import REPORTING, run_scenario
from services import catalog

REFUSED = "用户权限认证失败. "


def run_with_services(code):
    """Runs `code` in a new interpreter with the settings of the test services;
    returns name -> value of what it reported."""
    completed = subprocess.run([sys.executable, "-c", REPORTING + "import lxkit2\n" + textwrap.dedent(code)],
                               env={**os.environ, "PYTHONIOENCODING": "utf-8"}, capture_output=True, text=True,
                               timeout=120)
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return {line.partition("=")[0]: __import__("json").loads(line.partition("=")[2])
            for line in completed.stdout.splitlines() if "=" in line and line.partition("=")[0].isidentifier()}


@pytest.mark.parametrize("user_name, reason", [
    ("deep", "用户服务的应答无效: JSON nested deeper than 256 levels"),
    ("huge", f"用户服务 {{host}} 的应答过大: the reply is larger than {1 << 20} bytes"),
    ("dave", "用户服务的令牌无效: access token refused: token has expired"),
], ids=["nested_a_million_deep", "oversized", "expired_token"])
def test_the_login_refuses_a_hostile_reply(user_service, user_name, reason):
    values = run_with_services(f"""
        report("login", outcome(lambda: lxkit2.LxAuth({user_name!r}, {catalog.USERS[user_name].password!r})))
    """)
    assert values["login"] == ["ValueError", REFUSED + reason.format(host=user_service.user_host)]
    assert len(user_service.requests("user")) == 1


def test_a_local_user_store_nested_a_million_deep_is_refused(tmp_path):
    store = tmp_path / "appdata" / "lxkit2" / "configs" / "local_users.json"
    store.parent.mkdir(parents=True)
    store.write_text('{"format": ' + "[" * 1_000_000 + "]" * 1_000_000 + "}")
    store.chmod(0o600)
    _, values = run_scenario(tmp_path, REPORTING, """
        import lxkit2
        report("login", outcome(lambda: lxkit2.LxAuth("local-user", "local-password")))
    """)
    name, text = values["login"]
    assert name == "RuntimeError" and str(store) in text and "嵌套超过 256 层" in text, text


def test_new_without_the_constructor_is_refused_for_every_class(tmp_path):
    _, values = run_scenario(tmp_path, REPORTING, """
        import inspect
        import lxkit2

        def outcomes(cls, made):
            '''Every public method and property of an instance made by __new__ alone.'''
            found = []
            for name in sorted(dir(cls)):
                if name.startswith("__") or name == "_pybind11_conduit_v1_":
                    continue
                try:
                    member = getattr(made, name)
                    if callable(member):
                        member()
                    found.append([name, "ok"])
                except TypeError as error:
                    found.append([name, "TypeError" if "__new__" in str(error) else str(error)])
                except Exception as error:
                    found.append([name, type(error).__name__ + ": " + str(error)])
            return found

        results = {}
        for name, cls in vars(lxkit2).items():
            if not inspect.isclass(cls) or issubclass(cls, BaseException):
                continue
            try:
                made = cls.__new__(cls)
            except TypeError as error:
                results[name] = str(error)
                continue
            results[name] = [entry for entry in outcomes(cls, made) if entry[1] != "TypeError"]
        # Called through the class rather than the instance.
        made = lxkit2.LxApi.__new__(lxkit2.LxApi)
        results["unbound"] = [outcome(lambda: lxkit2.LxApi.get_quote(made, "SHFE.rb2705")),
                              outcome(lambda: lxkit2.LxApi.wait_update(made)),
                              outcome(lambda: lxkit2.LxSim.lxkit_stat.fget(lxkit2.LxSim.__new__(lxkit2.LxSim)))]
        report("results", results)
    """)
    results = values["results"]
    unbound = results.pop("unbound")
    assert [entry[0] for entry in unbound] == ["TypeError"] * 3
    assert "LxApi 实例未经构造" in unbound[0][1]
    # Classes the module alone makes refuse __new__; the others refuse every use.
    for name in ("Quote", "Order", "Trade", "Position", "Account"):
        assert results[name] == f"{name} 对象由 LxApi 的方法给出, 不能直接创建."
    for name in ("LxApi", "LxAuth", "LxSim", "LxBacktest", "TargetPosTask"):
        assert results[name] == [], name
    # And no class crashed the interpreter: the script ran to its end.


INT64_MAX = 2**63 - 1
RANGE_TEXT = "_mock_date_time 超出可表示的范围 (1680-01-01 至 2261-01-01), 请检查参数是否输入正确."


def test_the_clock_argument_refuses_instants_the_engine_cannot_represent(tmp_path):
    _, values = run_scenario(tmp_path, REPORTING, f"""
        from lxkit2 import LxApi
        report("refused", [outcome(lambda: LxApi(auth="u,p", _mock_date_time=instant, disable_print=True))
                           for instant in ({INT64_MAX}, {-INT64_MAX - 1}, 9183081600000000000, -9151516800000000001)])
        # The last instants inside the range still run.
        late = LxApi(auth="u,p", _mock_date_time=9183081599999999999, disable_print=True)
        report("late", late.get_quote("SHFE.rb2605").datetime[:4])
        late.close()
    """)
    assert values["refused"] == [["RuntimeError", RANGE_TEXT]] * 4
    assert values["late"] == "2026"


NUL_TEXT = "参数 {} 含有空字符 (NUL), 请检查参数是否输入正确."


def test_a_nul_in_a_text_argument_is_refused(tmp_path):
    _, values = run_scenario(tmp_path, REPORTING, """
        from lxkit2 import LxApi, LxAuth
        report("constructor", [outcome(lambda: LxApi(auth="nul\\0user,password", disable_print=True)),
                               outcome(lambda: LxApi(auth="u,p", _md_url="/tmp\\0/market", disable_print=True)),
                               outcome(lambda: LxApi(auth="u,p", debug="run\\0.log", disable_print=True))])
        report("auth", outcome(lambda: LxAuth("nul\\0user", "password")))
        from lxkit2 import LxAccount, LxCtp, LxNz, LxSim
        report("accounts", [outcome(lambda: LxSim(account_id="sim\\0one")),
                            outcome(lambda: LxAccount("broker", "acc\\0ount", "password")),
                            outcome(lambda: LxAccount("broker", "account", "pass\\0word")),
                            outcome(lambda: LxCtp(td_url="tcp://127.0.0.1:1", user_name="u\\0", password="p")),
                            outcome(lambda: LxNz(_td_url="ws://127.0.0.1\\0/x"))])
        from lxkit2 import TargetPosTask
        api = LxApi(auth="u,p", disable_print=True)
        report("calls", [outcome(lambda: api.get_quote("SHFE.rb2705\\0 and more")),
                         outcome(lambda: api.get_kline_serial("SHFE.rb2705\\0", 60)),
                         outcome(lambda: api.insert_order("SHFE.rb2705\\0", "BUY", "OPEN", 1, 3400.0)),
                         outcome(lambda: api.get_position("SHFE.rb2705\\0")),
                         outcome(lambda: api.get_order("1\\0")),
                         outcome(lambda: api.get_trade("1\\0")),
                         outcome(lambda: api.cancel_order("1\\0"))])
        report("target", [outcome(lambda: TargetPosTask(api, "SHFE.rb2705", price="ACTIVE\\0x")),
                          outcome(lambda: TargetPosTask(api, "SHFE.rb2705", offset_priority="今昨,开\\0x"))])
        api.close()
    """)
    assert values["constructor"] == [["RuntimeError", NUL_TEXT.format(name)] for name in ("auth", "_md_url", "debug")]
    assert values["auth"] == ["ValueError", "用户权限认证失败, 用户名或密码含有空字符 (NUL), 请输入正确的恒钧账户信息."]
    # The password's value never reaches the message, only its name.
    assert values["accounts"] == [["ValueError", NUL_TEXT.format(name)] for name in (
        "account_id", "account_id", "password", "user_name", "_td_url")]
    assert values["calls"] == [["ValueError", NUL_TEXT.format(name)] for name in (
        "symbol", "symbol", "symbol", "symbol", "order_id", "trade_id", "order_or_order_id")]
    assert values["target"] == [["ValueError", NUL_TEXT.format(name)] for name in ("price", "offset_priority")]


# "策略" in GBK: a folder from an archive made on Windows, whose name Python
# holds with surrogates. Paths built from it reach the engine as the system's
# bytes; texts that quote them show replacement characters.
GBK_FOLDER = "策略".encode("gbk")
MARKET = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "market")


def test_paths_in_a_folder_whose_name_is_not_utf8(tmp_path):
    folder = os.path.join(os.fsencode(tmp_path), GBK_FOLDER)
    shutil.copytree(os.fsencode(MARKET), os.path.join(folder, b"market"))
    shown = os.fsdecode(folder).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    assert "\ufffd" in shown
    prelude = REPORTING + f"FOLDER = {os.fsdecode(folder)!r}\n"
    _, recorded = run_scenario(tmp_path, prelude, """
        import datetime
        from lxkit2 import LxApi, LxBacktest, LxSim
        backtest = LxBacktest(datetime.datetime(2024, 3, 12), datetime.datetime(2024, 3, 13))
        api = LxApi(LxSim(), auth="u,p", backtest=backtest, _md_url=FOLDER + "/market", disable_print=True)
        report("quote", api.get_quote("SHFE.rb2405").last_price)
        report("log", outcome(lambda: LxApi(auth="u,p", debug=FOLDER + "/no-such-folder/run.log", disable_print=True)))
    """)
    _, missing = run_scenario(tmp_path, prelude, """
        from lxkit2 import LxApi
        report("quote", outcome(lambda: LxApi(auth="u,p", _md_url=FOLDER + "/no-market", disable_print=True)))
    """)
    assert recorded["quote"] == 3653.0
    assert recorded["log"] == ["RuntimeError", f"无法打开日志文件 {shown}/no-such-folder/run.log: 文件或目录不存在"]
    assert missing["quote"] == ["RuntimeError", f"行情数据文件不存在: {shown}/no-market/instruments.json"]

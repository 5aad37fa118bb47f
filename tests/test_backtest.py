"""Backtests on the synthetic market: the end of a backtest with its report,
the settings object, and the engine a backtest runs on.

The synthetic market is a function of symbol and instant alone, so a
backtest over fixed dates trades at the same prices in every run; the
expected figures below are worked out by hand from those fills and daily
balances. LxBacktest reads its datetimes as the host's local time, so the
scenarios run with the host's time zone at UTC+8, the market's own, and run
in fresh interpreters because the engine clock belongs to the process."""
import json
import math
import re
import signal
import urllib.request

import numpy
import pytest
import websocket
from scenario import REPORTING, run_scenario
from web_gui_driver import Strategy

PRELUDE = """\
import datetime, json
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

""" + REPORTING + """
def run_to_end(api, on_update=lambda updates: None):
    updates = 0
    try:
        while True:
            api.wait_update()
            updates += 1
            on_update(updates)
    except BacktestFinished as error:
        return [type(error).__name__, str(error), isinstance(error, Exception), updates]

auth = LxAuth("backtest-user", "backtest-password")
"""

CLOSED_TEXT = "LxApi 实例已关闭."
SYMBOL = "SHFE.rb2705"

# Monday 14 December 2026 09:00 to Wednesday 10:00 (UTC+8): settlements on
# Monday and Tuesday, and the final snapshot at the end.
MAIN_BACKTEST = "datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 16, 10, 0)"
# Orders by update count: direction, offset, volume; at the opposite best.
MAIN_PLAN = {10: ("BUY", "OPEN", 2), 11: ("BUY", "OPEN", 1), 12: ("SELL", "CLOSETODAY", 2),
             3000: ("SELL", "CLOSETODAY", 1), 8000: ("SELL", "OPEN", 3), 20000: ("BUY", "CLOSETODAY", 1),
             30000: ("BUY", "CLOSE", 1)}
INIT_BALANCE = 1_000_000.0
MULTIPLIER = 10

EXPECTED_TRADE_LINES = [
    " INFO - 时间: 2026-12-14 09:00:05.000000, 合约: SHFE.rb2705, 开平:OPEN, 方向:BUY, 手数:2, 价格:3402, 手续费:8",
    " INFO - 时间: 2026-12-14 09:00:05.500000, 合约: SHFE.rb2705, 开平:OPEN, 方向:BUY, 手数:1, 价格:3403, 手续费:4",
    " INFO - 时间: 2026-12-14 09:00:06.000000, 合约: SHFE.rb2705, 开平:CLOSETODAY, 方向:SELL, 手数:2, 价格:3402, "
    "手续费:8",
    " INFO - 时间: 2026-12-14 09:25:00.000000, 合约: SHFE.rb2705, 开平:CLOSETODAY, 方向:SELL, 手数:1, 价格:3405, "
    "手续费:4",
    " INFO - 时间: 2026-12-14 10:06:40.000000, 合约: SHFE.rb2705, 开平:OPEN, 方向:SELL, 手数:3, 价格:3416, 手续费:12",
    " INFO - 时间: 2026-12-14 14:01:40.000000, 合约: SHFE.rb2705, 开平:CLOSETODAY, 方向:BUY, 手数:1, 价格:3433, "
    "手续费:4",
    " INFO - 时间: 2026-12-14 21:24:59.500000, 合约: SHFE.rb2705, 开平:CLOSE, 方向:BUY, 手数:1, 价格:3450, 手续费:4",
]
EXPECTED_FUNDS_LINES = [
    " INFO - 日期: 2026-12-14, 账户权益: 999310.000000, 可用资金:992710.000000, 浮动盈亏:-500.000000, "
    "持仓盈亏:-500.000000, 平仓盈亏:-150.000000, 市值:0.000000, 保证金:6600.000000, 手续费:40.000000, "
    "风险度:0.006605",
    " INFO - 日期: 2026-12-15, 账户权益: 999076.000000, 可用资金:995776.000000, 浮动盈亏:-390.000000, "
    "持仓盈亏:-140.000000, 平仓盈亏:-90.000000, 市值:0.000000, 保证金:3300.000000, 手续费:4.000000, "
    "风险度:0.003303",
    " INFO - 日期: 2026-12-16, 账户权益: 999366.000000, 可用资金:996066.000000, 浮动盈亏:-100.000000, "
    "持仓盈亏:290.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:3300.000000, 手续费:0.000000, "
    "风险度:0.003302",
]
TRADE_LINE = re.compile(r" INFO - 时间: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}, 合约: [A-Z]+\.\w+, "
                        r"开平:(OPEN|CLOSE|CLOSETODAY), 方向:(BUY|SELL), 手数:\d+, 价格:[-\d.e+]+, 手续费:[-\d.e+]+")
FUNDS_LINE = re.compile(r" INFO - 日期: \d{4}-\d\d-\d\d, 账户权益: -?\d+\.\d{6}" +
                        "".join(rf", {name}:-?\d+\.\d{{6}}" for name in
                                ("可用资金", "浮动盈亏", "持仓盈亏", "平仓盈亏", "市值", "保证金", "手续费", "风险度")))


def run_python(tmp_path, code):
    """The printed lines and name -> value of every `report` of PRELUDE +
    code, run on its own at UTC+8 (LxBacktest reads the host's local time)."""
    return run_scenario(tmp_path, PRELUDE, code, extra_env={"TZ": "CST-8"})


def float32(value):
    return float(numpy.float32(value))


def sharpe(returns):
    mean = sum(returns) / len(returns)
    deviation = math.sqrt(sum((r - mean) ** 2 for r in returns) / (len(returns) - 1))
    return (mean - 0.0001) * math.sqrt(250) / deviation


def summary_line(stat, max_drawdown):
    return (f"胜率:{stat['winning_rate'] * 100:g}%, 盈亏额比例:{stat['profit_loss_ratio']:g}, "
            f"收益率:{stat['ror'] * 100:g}%, 年化收益率:{stat['annual_yield'] * 100:g}%, "
            f"最大回撤:{max_drawdown * 100:g}%, 年化夏普率:{stat['sharpe_ratio']:g}")


@pytest.fixture(scope="module")
def main_backtest(tmp_path_factory):
    return run_python(tmp_path_factory.mktemp("main"), f"""
        sim = LxSim(init_balance={INIT_BALANCE}, account_id="bt-main")
        report("stat_before", sim.lxkit_stat)
        api = LxApi(sim, auth=auth, backtest=LxBacktest({MAIN_BACKTEST}))
        quote = api.get_quote("{SYMBOL}")
        report("multiplier", quote.volume_multiple)
        orders = []
        held = {{}}

        def trade(updates):
            if updates in {MAIN_PLAN!r}:
                direction, offset, volume = {MAIN_PLAN!r}[updates]
                price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
                orders.append(api.insert_order("{SYMBOL}", direction, offset, volume, price))
            if updates == max({MAIN_PLAN!r}):
                # Taken once both records exist, so that taking them changes nothing.
                held.update(account=api.get_account(), position=api.get_position("{SYMBOL}"))

        report("finished", run_to_end(api, trade))
        report("orders", [[order.status, order.volume_left] for order in orders])
        report("stat", sim.lxkit_stat)
        report("after_end", [
            outcome(lambda: api.wait_update()),
            outcome(lambda: api.get_quote("{SYMBOL}")),
            outcome(lambda: api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, 3400.0)),
            outcome(lambda: api.query_symbol_info("{SYMBOL}")),
            outcome(lambda: api.get_account()),
            outcome(lambda: api.get_position("{SYMBOL}")),
            outcome(lambda: api.get_trade()),
            outcome(lambda: api.cancel_order(orders[0])),
        ])
        # The records taken before stay readable: they show the account as the backtest left it.
        report("final_records", [held["account"].balance, held["position"].pos_short])
    """)


def test_backtest_ends_with_backtest_finished(main_backtest):
    _, values = main_backtest
    name, text, is_exception, updates = values["finished"]
    assert (name, text, is_exception) == ("BacktestFinished", "回测结束!", True)
    assert updates > 30000
    assert values["orders"] == [["FINISHED", 0]] * len(MAIN_PLAN), "every planned order filled"


def test_printed_trades_funds_and_summary(main_backtest):
    lines, values = main_backtest
    start = lines.index(" INFO - 模拟交易成交记录")
    funds = lines.index(" INFO - 模拟交易账户资金")
    trade_lines = lines[start + 1:funds]
    funds_lines = lines[funds + 1:funds + 1 + len(EXPECTED_FUNDS_LINES)]
    assert all(TRADE_LINE.fullmatch(line) for line in trade_lines)
    assert all(FUNDS_LINE.fullmatch(line) for line in funds_lines)
    assert trade_lines == EXPECTED_TRADE_LINES
    assert funds_lines == EXPECTED_FUNDS_LINES
    stat = values["stat"]
    assert lines[funds + 1 + len(EXPECTED_FUNDS_LINES)] == summary_line(stat, stat["max_drawdown"])


def test_report_statistics_match_the_hand_computation(main_backtest):
    _, values = main_backtest
    assert values["multiplier"] == MULTIPLIER
    # First in, first out over the fills above:
    #   SELL 2 @3402 closes BUY 2 @3402:          2 lots at   0  -> won,   0
    #   SELL 1 @3405 closes BUY 1 @3403:          1 lot  at  +2  -> won,  20
    #   BUY 1 @3433 closes 1 of SELL 3 @3416:     1 lot  at -17  -> lost, -170
    #   BUY 1 @3450 closes 1 more of SELL 3 @3416: 1 lot at -34  -> lost, -340
    profit_volumes, profit_value = 2 + 1, (0 + 2) * MULTIPLIER
    loss_volumes, loss_value = 1 + 1, (-17 - 34) * MULTIPLIER
    winning_rate = profit_volumes / (profit_volumes + loss_volumes)
    profit_loss_ratio = abs((profit_value / profit_volumes) / (loss_value / loss_volumes))
    # Daily balances; each day starts from the balance the day before settled
    # at, the first from the initial balance.
    balances = [999310.0, 999076.0, 999366.0]
    bases = [INIT_BALANCE] + balances[:-1]
    returns = [balance / base - 1 for balance, base in zip(balances, bases)]
    growth = balances[-1] / INIT_BALANCE
    max_drawdown = (999310.0 - 999076.0) / 999310.0

    stat = values["stat"]
    assert stat["init_balance"] == INIT_BALANCE
    assert stat["balance"] == balances[-1]
    assert stat["winning_rate"] == float32(winning_rate) == float32(0.6)
    assert stat["profit_loss_ratio"] == pytest.approx(profit_loss_ratio, rel=1e-12)
    assert stat["ror"] == float32(growth - 1)
    assert stat["annual_yield"] == pytest.approx(growth ** (250 / 3) - 1, rel=1e-12)
    assert stat["max_drawdown"] == pytest.approx(max_drawdown, rel=1e-12)
    assert stat["sharpe_ratio"] == pytest.approx(float32(sharpe(returns)), rel=1e-6)
    assert stat["lxkit_punchline"] == "不要灰心，少侠重新来过"


def test_lxkit_stat_before_the_end_is_empty(main_backtest):
    _, values = main_backtest
    assert values["stat_before"] == {
        "init_balance": 0.0, "balance": 0.0, "max_drawdown": 0.0, "profit_loss_ratio": 0.0, "winning_rate": 0.0,
        "ror": 0.0, "annual_yield": 0.0, "sharpe_ratio": 0.0, "lxkit_punchline": ""}


def test_calls_after_the_end_raise_the_closed_error(main_backtest):
    _, values = main_backtest
    assert values["after_end"] == [["RuntimeError", CLOSED_TEXT]] * 8
    assert values["final_records"] == [values["stat"]["balance"], 1]


# ---- the settings object ------------------------------------------------------

# (start_dt as Python source, the engine clock at the start as the first notice shows it)
START_TIMES = [
    ("datetime.date(2026, 12, 14)", "2026-12-14 00:00:00.000000"),
    ("datetime.datetime(2026, 12, 14, 9, 30, 0, 123456)", "2026-12-14 09:30:00.123456"),
    ("datetime.time(9, 30)", "1970-01-01 09:30:00.000000"),
    ("pandas.Timestamp('2026-12-14 10:30')", "2026-12-14 10:30:00.000000"),
    # An aware datetime counts in its own zone: 09:30 UTC is 17:30 at UTC+8.
    ("datetime.datetime(2026, 12, 14, 9, 30, tzinfo=datetime.timezone.utc)", "2026-12-14 17:30:00.000000"),
]
RANGE_TEXT = "回测时间 {} 超出可表示的范围 (1677-09-22 至 2262-04-11), 请检查参数是否输入正确."
# (arguments as Python source, exception type, text or None for the binding's own)
SETTINGS_REFUSALS = [
    ("'2026-12-14', datetime.date(2026, 12, 15)", "TypeError", None),
    ("datetime.date(2026, 12, 14), 20261215", "TypeError", None),
    ("datetime.date(2026, 12, 14)", "TypeError", None),
    ("datetime.datetime(1600, 1, 1), datetime.date(2026, 12, 15)", "ValueError", RANGE_TEXT.format("start_dt")),
    ("datetime.date(2026, 12, 14), datetime.datetime(2262, 4, 13)", "ValueError", RANGE_TEXT.format("end_dt")),
    ("datetime.date(1, 1, 1), datetime.date(9999, 12, 31)", "ValueError", RANGE_TEXT.format("start_dt")),
]


@pytest.fixture(scope="module")
def settings(tmp_path_factory):
    code = ["import pandas"]
    for start, _ in START_TIMES:
        code += ["print('start-case', flush=True)",
                 f"LxApi(LxSim(), auth=auth, backtest=LxBacktest({start}, datetime.datetime(2026, 12, 16))).close()"]
    code += [f"report('refusal_{i}', outcome(lambda: LxBacktest({arguments})))"
             for i, (arguments, _, _) in enumerate(SETTINGS_REFUSALS)]
    code += ["report('exception', [BacktestFinished.__name__, BacktestFinished.__module__,"
             " issubclass(BacktestFinished, Exception), lxkit2.BacktestFinished is BacktestFinished])",
             "report('signature', LxBacktest.__init__.__doc__.splitlines()[0])"]
    return run_python(tmp_path_factory.mktemp("settings"), "\n".join(code) + "\n")


@pytest.mark.parametrize("case", range(len(START_TIMES)), ids=[text for _, text in START_TIMES])
def test_backtest_clock_starts_at_the_given_local_time(settings, case):
    lines, _ = settings
    starts = [i for i, line in enumerate(lines) if line == "start-case"]
    notice = next(line for line in lines[starts[case]:] if line.endswith("通知: 与合约服务器的网络连接已建立."))
    assert notice.startswith(START_TIMES[case][1] + " - ")


@pytest.mark.parametrize("case", range(len(SETTINGS_REFUSALS)), ids=[a for a, _, _ in SETTINGS_REFUSALS])
def test_backtest_settings_refusals(settings, case):
    _, values = settings
    kind, text = values[f"refusal_{case}"]
    assert kind == SETTINGS_REFUSALS[case][1]
    if SETTINGS_REFUSALS[case][2] is not None:
        assert text == SETTINGS_REFUSALS[case][2]
    else:
        assert text.startswith("__init__(): incompatible constructor arguments.")


def test_backtest_finished_is_the_modules_exception(settings):
    _, values = settings
    assert values["exception"] == ["BacktestFinished", "lxkit2.lxkit2", True, True]
    assert values["signature"] == (
        "__init__(self: lxkit2.lxkit2.LxBacktest, start_dt: datetime.datetime, end_dt: datetime.datetime, *, "
        "bar_steps: bool = False) -> None")


# ---- the engine a backtest runs on ------------------------------------------------

SHORT_BACKTEST = "datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 9, 10)"
BEIJING_SESSION = "int(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8))).timestamp()) * 10**9"


@pytest.fixture(scope="module")
def engines(tmp_path_factory):
    return run_python(tmp_path_factory.mktemp("engines"), f"""
        # A live session first: the account buys one lot on the shared engine.
        live = LxApi(LxSim(account_id="shared-id"), auth=auth, _mock_date_time={BEIJING_SESSION}, disable_print=True)
        quote = live.get_quote("{SYMBOL}")
        order = live.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.ask_price1)
        while order.status != "FINISHED":
            live.wait_update()
        report("live_before", [live.get_account().balance, live.get_position("{SYMBOL}").pos_long])
        live.close()

        # The backtest of the same account id starts from a fresh account.
        settings = LxBacktest({SHORT_BACKTEST})
        sim = LxSim(account_id="shared-id")
        api = LxApi(sim, auth=auth, backtest=settings)
        report("backtest_start", [api.get_account().balance, api.get_position("{SYMBOL}").pos_long])
        report("second_while_running", outcome(lambda: LxApi(LxSim(), auth=auth, backtest=LxBacktest({SHORT_BACKTEST}))))
        quote = api.get_quote("{SYMBOL}")
        print("backtest-report", flush=True)
        report("finished", run_to_end(api, lambda updates: updates == 10 and api.insert_order(
            "{SYMBOL}", "SELL", "OPEN", 2, quote.bid_price1)))
        report("reused", outcome(lambda: LxApi(LxSim(), auth=auth, backtest=settings)))

        # Live again: the shared engine kept the live account, on the process's own clock.
        print("live-again", flush=True)
        again = LxApi(LxSim(account_id="shared-id"), auth=auth)
        report("live_after", [again.get_account().balance, again.get_position("{SYMBOL}").pos_long])
        again.close()
    """)


def test_backtest_after_a_live_session_starts_afresh(engines):
    lines, values = engines
    balance, long_lots = values["live_before"]
    assert long_lots == 1 and balance != 10_000_000
    assert values["backtest_start"] == [10_000_000.0, 0]
    assert values["finished"][:2] == ["BacktestFinished", "回测结束!"]
    report = lines[lines.index("backtest-report"):]
    trades = report[report.index(" INFO - 模拟交易成交记录") + 1:report.index(" INFO - 模拟交易账户资金")]
    assert len(trades) == 1 and ", 开平:OPEN, 方向:SELL, 手数:2, " in trades[0], "only the backtest's own fill"


def test_live_session_after_a_backtest_finds_its_account_and_clock(engines):
    lines, values = engines
    assert values["live_after"] == values["live_before"]
    notice = next(line for line in lines[lines.index("live-again"):] if line.endswith("与合约服务器的网络连接已建立."))
    assert notice.startswith("2026-12-14 10:00:00.000000 - "), "the mocked clock again, not the backtest's"


def test_one_backtest_at_a_time_and_each_settings_object_once(engines):
    _, values = engines
    assert values["second_while_running"] == ["RuntimeError", "已有回测在运行, 请先关闭该回测的 LxApi 实例."]
    assert values["reused"] == ["RuntimeError", "该 LxBacktest 已用于一次回测, 请为新的回测创建新的 LxBacktest."]


# ---- several accounts, silent reports ------------------------------------------------


@pytest.fixture(scope="module")
def accounts(tmp_path_factory):
    return run_python(tmp_path_factory.mktemp("accounts"), f"""
        alpha, beta = LxSim(account_id="alpha"), LxSim(account_id="beta")
        api = LxApi([beta, alpha], auth=auth, backtest=LxBacktest({SHORT_BACKTEST}))
        quote = api.get_quote("{SYMBOL}")
        PLAN = {{10: (alpha, "BUY", "OPEN", 2), 15: (beta, "SELL", "OPEN", 1), 20: (alpha, "SELL", "CLOSETODAY", 2)}}

        def trade(updates):
            if updates in PLAN:
                account, direction, offset, volume = PLAN[updates]
                price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
                api.insert_order("{SYMBOL}", direction, offset, volume, price, account=account)

        print("report-start", flush=True)
        report("finished", run_to_end(api, trade))
        report("stats", [alpha.lxkit_stat, beta.lxkit_stat])

        silent_sim = LxSim()
        silent = LxApi(silent_sim, auth=auth, backtest=LxBacktest({SHORT_BACKTEST}), disable_print=True)
        print("silent-start", flush=True)
        report("silent_finished", run_to_end(silent))
        report("silent_stat", silent_sim.lxkit_stat)
    """)


def test_each_account_reports_only_its_own_trades(accounts):
    lines, values = accounts
    report = lines[lines.index("report-start"):]
    headings = [i for i, line in enumerate(report) if line == " INFO - 模拟交易成交记录"]
    assert len(headings) == 2
    sections = []
    for heading in headings:
        funds = report.index(" INFO - 模拟交易账户资金", heading)
        sections.append([re.search(r"方向:(\w+), 手数:(\d+)", line).groups() for line in report[heading + 1:funds]])
    # Accounts report in key order: alpha, then beta.
    assert sections == [[("BUY", "2"), ("SELL", "2")], [("SELL", "1")]]
    alpha, beta = values["stats"]
    assert alpha["winning_rate"] in (0.0, 1.0) and beta["winning_rate"] == 0.0
    assert beta["profit_loss_ratio"] == 0.0
    assert alpha["balance"] != beta["balance"]


def test_silent_backtest_prints_no_report_and_still_ends(accounts):
    lines, values = accounts
    assert values["silent_finished"][:2] == ["BacktestFinished", "回测结束!"]
    after = lines[lines.index("silent-start"):]
    assert not any(line.startswith(" INFO - ") or line.startswith("胜率:") for line in after)
    assert values["silent_stat"]["balance"] == 10_000_000.0
    assert values["silent_stat"]["lxkit_punchline"] == "不要灰心，少侠重新来过"


# ---- recorded market data --------------------------------------------------------

MARKET_DATA = (__import__("pathlib").Path(__file__).parent / "data" / "market").as_uri()


@pytest.mark.parametrize("end, expected", [
    # The data begin at 09:00 (09:30 for the fund), after the start at midnight:
    # the quote wait moves the clock on to the first ticks.
    ("datetime.datetime(2024, 3, 13)",
     [3653.0, "2024-03-12 09:00:00.000000", 2.452, "2024-03-12 09:30:00.000000"]),
    # A backtest that ends before the data begin brings no quote, and says so at once.
    ("datetime.datetime(2024, 3, 12, 8, 0)", ["RuntimeError", "接收数据超时，请检查客户端及网络是否正常."]),
])
def test_quote_wait_moves_the_clock_to_recorded_data(tmp_path, end, expected):
    _, values = run_python(tmp_path, f"""
        import time
        api = LxApi(LxSim(), auth=auth, backtest=LxBacktest(datetime.datetime(2024, 3, 12), {end}),
                    _md_url="{MARKET_DATA}", disable_print=True)
        started = time.monotonic()
        def first_quotes():
            rebar = api.get_quote("SHFE.rb2405")
            seen = [rebar.last_price, rebar.datetime]
            fund, = api.get_quote_list(["SSE.510050"])
            return seen + [fund.last_price, fund.datetime]
        try:
            report("quotes", first_quotes())
        except RuntimeError as error:
            report("quotes", [type(error).__name__, str(error)])
        report("seconds", time.monotonic() - started)
        report("finished", run_to_end(api)[:2])
    """)
    assert values["quotes"] == expected
    assert values["seconds"] < 10
    assert values["finished"] == ["BacktestFinished", "回测结束!"]


# ---------------------------------------------------------------- bar steps

@pytest.fixture(scope="module")
def bar_step_runs(tmp_path_factory):
    """A K-line strategy's morning, tick by tick and by bar steps: the flag,
    the end, the bars, its quote at each new bar, and its trades. At the open of
    its 30th bar it buys at the ask and leaves buy limits one to eight ticks
    under the open, cancelled at the next bar's open; at its 60th bar a
    `TargetPosTask` closes the position."""
    runs = {}
    for bar_steps in (False, True):
        _, runs[bar_steps] = run_python(tmp_path_factory.mktemp(f"bar_steps_{bar_steps}"), f"""
            from lxkit2 import TargetPosTask
            backtest = LxBacktest(datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 11, 0),
                                  bar_steps={bar_steps})
            report("flag", backtest.bar_steps)
            api = LxApi(LxSim(), auth=auth, backtest=backtest, disable_print=True)
            klines = api.get_kline_serial("{SYMBOL}", 60, data_length=200)
            quote = api.get_quote("{SYMBOL}")
            task = TargetPosTask(api, "{SYMBOL}")
            bar_opens, state = [], {{"bars": 0, "limits": {{}}}}

            def on_update(updates):
                if not api.is_changing(klines, "datetime"):
                    return
                state["bars"] += 1
                bar = int(klines.iloc[-1]["datetime"])
                bar_opens.append([bar, quote.last_price, klines.iloc[-1]["open"]])
                if state["bars"] == 30:
                    state["entry"] = [bar, quote.ask_price1,
                                      api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.ask_price1).order_id]
                    for below in range(1, 9):
                        order = api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.last_price - below)
                        state["limits"][order.order_id] = quote.last_price - below
                if 31 <= state["bars"] < 60:
                    position, account = api.get_position("{SYMBOL}"), api.get_account()
                    state.setdefault("marks", []).append(
                        [quote.last_price * quote.volume_multiple * position.volume_long - position.open_cost_long,
                         position.float_profit_long, position.float_profit, account.float_profit])
                if state["bars"] == 31:
                    for order_id in state["limits"]:
                        if api.get_order(order_id).status == "ALIVE":
                            api.cancel_order(order_id)
                if state["bars"] == 60:
                    state["closing"] = [bar, quote.bid_price1, sorted(api.get_order())]
                    task.set_target_volume(0)
                if state["bars"] == 70:
                    state["trades"] = sorted([trade.trade_date_time, trade.order_id, trade.price, trade.volume]
                                             for trade in api.get_trade().values())

            report("finished", run_to_end(api, on_update))
            report("bars", klines[["datetime", "open", "high", "low", "close", "volume"]].values.tolist())
            report("bar_opens", bar_opens)
            report("entry", state["entry"])
            report("limits", state["limits"])
            report("closing", state["closing"])
            report("marks", state["marks"])
            report("trades", state["trades"])
            report("positional", outcome(lambda: LxBacktest(datetime.date(2026, 12, 14), datetime.date(2026, 12, 15),
                                                            True)))
        """)
    return runs


MINUTE_NS = 60 * 10**9


def test_bar_steps_give_the_bars_of_every_tick_in_one_update_per_bar(bar_step_runs):
    every_tick, stepped = bar_step_runs[False], bar_step_runs[True]
    assert [every_tick["flag"], stepped["flag"]] == [False, True]
    assert stepped["bars"] == every_tick["bars"]
    assert stepped["finished"][:2] == ["BacktestFinished", "回测结束!"]
    assert stepped["positional"][0] == "TypeError"
    # One round per bar, and a few for the orders; a tick replay has ~120.
    bars = len(stepped["bar_opens"])
    assert bars < stepped["finished"][3] < bars + 20
    assert stepped["finished"][3] * 50 < every_tick["finished"][3]
    # The strategy's view at each new bar is the tick replay's: the quote
    # shows the bar's open, and the bars it averages are the same.
    assert stepped["bar_opens"] == every_tick["bar_opens"]
    assert len(stepped["bar_opens"]) > 60
    assert all(shown == row_open for _, shown, row_open in stepped["bar_opens"])


@pytest.mark.parametrize("bar_steps", [False, True], ids=["every_tick", "bar_steps"])
def test_orders_entered_at_a_bar_open_fill_as_in_the_bar(bar_step_runs, bar_steps):
    run = bar_step_runs[bar_steps]
    bars = {bar[0]: bar for bar in run["bars"]}
    trades = {}
    for time, order_id, price, volume in run["trades"]:
        trades.setdefault(order_id, []).append([time, price, volume])
    # A marketable order fills at once at the ask of the quote it was entered on.
    bar, ask, order_id = run["entry"]
    assert trades[order_id] == [[trades[order_id][0][0], ask, 1]]
    assert bar <= trades[order_id][0][0] < bar + MINUTE_NS
    # A resting buy limit fills inside the bar at its limit once the ask
    # reaches it; the ask is never under the low, and at most two ticks over it.
    low = bars[bar][3]
    for order_id, limit in run["limits"].items():
        in_bar = [fill for fill in trades.get(order_id, []) if fill[0] < bar + MINUTE_NS]
        if limit >= low + 2:
            assert [fill[1:] for fill in in_bar] == [[limit, 1]], (limit, low)
        if limit < low:
            assert in_bar == [], (limit, low)


@pytest.mark.parametrize("bar_steps", [False, True], ids=["every_tick", "bar_steps"])
def test_a_held_position_shows_the_quote_the_strategy_sees(bar_step_runs, bar_steps):
    # At every bar's open the position and the account are marked at that
    # open, whatever the ticks of the bar before marked them at.
    marks = bar_step_runs[bar_steps]["marks"]
    assert len(marks) == 29
    assert any(at_quote != 0 for at_quote, *_ in marks)
    for at_quote, long_profit, profit, account_profit in marks:
        assert long_profit == pytest.approx(at_quote, abs=0.011)
        assert profit == long_profit
        assert account_profit == profit


def test_a_target_set_at_a_bar_open_trades_on_that_open_under_bar_steps(bar_step_runs):
    run = bar_step_runs[True]
    bar, bid, before = run["closing"]
    task_trades = [[time, order_id, price] for time, order_id, price, _ in run["trades"] if order_id not in before]
    assert task_trades, "the task closed the position"
    first_time, _, first_price = task_trades[0]
    assert bar <= first_time < bar + MINUTE_NS
    assert first_price == bid


# ---- close profit, lot by lot ----------------------------------------------------------

# Opens at several prices and closes that take the oldest lots first, all on
# one day that ends flat; the backtest ends before the day is settled.
FLAT_DAY_PLAN = {10: ("BUY", "OPEN", 1), 600: ("BUY", "OPEN", 2), 1200: ("BUY", "OPEN", 1),
                 1800: ("SELL", "CLOSETODAY", 2), 2400: ("SELL", "CLOSETODAY", 1), 3000: ("SELL", "OPEN", 1),
                 3600: ("SELL", "OPEN", 1), 4200: ("BUY", "CLOSETODAY", 1), 4800: ("SELL", "CLOSETODAY", 1),
                 5400: ("BUY", "CLOSETODAY", 1)}
FLAT_DAY = f"""\
import datetime, json
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

PLAN = {FLAT_DAY_PLAN!r}
api = LxApi(LxSim(account_id="flat-day"), auth=LxAuth("backtest-user", "backtest-password"), web_gui=True,
            backtest=LxBacktest(datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 10, 10)))
quote = api.get_quote("{SYMBOL}")
close_profits = []
updates = 0
try:
    while True:
        api.wait_update()
        updates += 1
        if updates in PLAN:
            direction, offset, volume = PLAN[updates]
            price = quote.ask_price1 if direction == "BUY" else quote.bid_price1
            api.insert_order("{SYMBOL}", direction, offset, volume, price)
        if updates - 20 in PLAN and PLAN[updates - 20][1] != "OPEN":
            close_profits.append(api.get_account().close_profit)
        if updates == max(PLAN) + 20:
            trades = sorted(api.get_trade().values(), key=lambda t: int(t.exchange_trade_id))
            say("trades", [[t.direction, t.offset, t.volume, t.price] for t in trades])
            say("close_profits", close_profits)
except BacktestFinished as error:
    say("ended", str(error))
"""


def first_in_first_out(trades, multiplier):
    """The day's close profit after each closing trade, oldest lots first."""
    lots = {"BUY": [], "SELL": []}  # open lots per direction: [volume, price]
    total, after_each = 0.0, []
    for direction, offset, volume, price in trades:
        if offset == "OPEN":
            lots[direction].append([volume, price])
            continue
        opened = "SELL" if direction == "BUY" else "BUY"
        sign = 1 if opened == "BUY" else -1
        while volume:
            lot = lots[opened][0]
            taken = min(volume, lot[0])
            total += sign * (price - lot[1]) * taken * multiplier
            lot[0] -= taken
            volume -= taken
            if not lot[0]:
                lots[opened].pop(0)
        after_each.append(total)
    return after_each


def test_report_and_account_agree_on_closed_profit_over_a_day_that_ends_flat(tmp_path):
    run = Strategy(tmp_path, script=FLAT_DAY, env={"TZ": "CST-8"})
    try:
        trades = run.next_value("trades", timeout=240)
        close_profits = run.next_value("close_profits")
        run.wait_for_line("----------- Backtest finished, press [Ctrl + C] to exit. -----------", timeout=240)
        page = websocket.create_connection(run.address.replace("http://", "ws://") + "ws", timeout=60)
        try:
            document = json.loads(page.recv())["data"][0]
        finally:
            page.close()
        run.process.send_signal(signal.SIGINT)
        assert run.next_value("ended") == "回测结束!"
        assert run.process.wait(timeout=60) == 0
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()
    assert [tuple(trade[:3]) for trade in trades] == list(FLAT_DAY_PLAN.values())
    # Each close counts the lots it took at their own open prices: whole ticks.
    expected = first_in_first_out(trades, MULTIPLIER)
    assert close_profits == expected
    assert all(profit % MULTIPLIER == 0 for profit in expected)
    # The opens differ in price, so the average open price would book other amounts.
    assert len({trade[3] for trade in trades if trade[1] == "OPEN"}) > 2
    stat = document["trade"]["flat-day"]["accounts"]["CNY"]["_lxkit_stat"]
    assert stat["profit_value"] + stat["loss_value"] == close_profits[-1]
    (funds_line,) = [line for line in run.printed if line.startswith(" INFO - 日期: 2026-12-14")]
    assert f"平仓盈亏:{close_profits[-1]:.6f}," in funds_line


# ---- the end of a backtest --------------------------------------------------------------

# A market maker on one contract beside a target position task on another
# that flips every five bars, and a buy resting at the lower limit every three
# bars. The 30th bar opens on the backtest's last instant: the flip decided
# there trades at that instant, once the maker's own orders of that round
# have been taken.
LAST_INSTANT = f"""\
import datetime, json
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished, LxMarketMaker, TargetPosTask

def say(name, value):
    print(name + "=" + json.dumps(value, ensure_ascii=False), flush=True)

START, END = datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 9, 30)
TASK_SYMBOL, MAKER_SYMBOL = "SHFE.rb2701", "{SYMBOL}"
sim = LxSim(init_balance={INIT_BALANCE}, account_id="last-instant")
api = LxApi(sim, auth=LxAuth("backtest-user", "backtest-password"), web_gui=True,
            backtest=LxBacktest(START, END), disable_print=True)
maker = LxMarketMaker(api, MAKER_SYMBOL)
maker.set_market_maker(quote_spread=3, quote_volume=1, time_range=[("090000", "101500")])
bars = api.get_kline_serial(TASK_SYMBOL, 60)
quotes = {{symbol: api.get_quote(symbol) for symbol in (TASK_SYMBOL, MAKER_SYMBOL)}}
task = TargetPosTask(api, TASK_SYMBOL)
# Taken now: records handed out stay readable, and current, after the run has closed the API object.
account = api.get_account()
positions = {{symbol: api.get_position(symbol) for symbol in quotes}}
orders, trades = api.get_order(), api.get_trade()
count, target, flips = 0, 1, []
try:
    while True:
        api.wait_update()
        if api.is_changing(bars.iloc[-1], "datetime"):
            count += 1
            if count % 5 == 0:
                target = -target
                task.set_target_volume(target)
                flips.append(quotes[TASK_SYMBOL].datetime)
            if count % 3 == 1:
                api.insert_order(TASK_SYMBOL, "BUY", "OPEN", 1, quotes[TASK_SYMBOL].lower_limit)
except BacktestFinished as error:
    say("end", {{
        "error": str(error),
        "end_ns": int(END.timestamp()) * 10**9,
        "stat": sim.lxkit_stat,
        "balance": account.balance,
        "commission": account.commission,
        "flips": flips,
        "net": {{symbol: position.pos_long - position.pos_short for symbol, position in positions.items()}},
        "last_price": {{symbol: quote.last_price for symbol, quote in quotes.items()}},
        "multiple": {{symbol: quote.volume_multiple for symbol, quote in quotes.items()}},
        "trades": [[trade.exchange_id + "." + trade.instrument_id, trade.direction, trade.volume, trade.price,
                    trade.trade_date_time] for trade in trades.values()],
        "inserted": [order.insert_date_time for order in orders.values()],
    }})
"""


def test_report_equity_history_and_account_end_on_the_same_balance(tmp_path):
    run = Strategy(tmp_path, script=LAST_INSTANT, env={"TZ": "CST-8"})
    try:
        run.wait_for_line("----------- Backtest finished, press [Ctrl + C] to exit. -----------", timeout=240)
        with urllib.request.urlopen(run.address + "equity_history", timeout=30) as answer:
            body = answer.read()
        page = websocket.create_connection(run.address.replace("http://", "ws://") + "ws", timeout=60)
        try:
            document = json.loads(page.recv())["data"][0]
        finally:
            page.close()
        run.process.send_signal(signal.SIGINT)
        end = run.next_value("end")
        assert run.process.wait(timeout=60) == 0
    finally:
        if run.process.poll() is None:
            run.process.kill()
            run.process.wait()
    assert end["error"] == "回测结束!"
    end_ns = end["end_ns"]
    # The case in point: the task's flip on the last bar, the end instant, traded there.
    assert end["flips"][-1].endswith("09:30:00.000000")
    assert any(time == end_ns for *_, time in end["trades"])
    # Nothing was taken or traded after the end.
    assert max(end["inserted"]) <= end_ns
    assert max(time for *_, time in end["trades"]) <= end_ns
    # The account as the trades and the last prices leave it: cash paid and
    # got, the held contracts at the last price, less the commission.
    cash = sum((price if direction == "SELL" else -price) * volume * end["multiple"][symbol]
               for symbol, direction, volume, price, _ in end["trades"])
    held = sum(net * end["last_price"][symbol] * end["multiple"][symbol] for symbol, net in end["net"].items())
    balance = INIT_BALANCE + cash + held - end["commission"]
    assert end["balance"] == pytest.approx(balance, abs=0.005)
    # The report, its return, the page's funds and report, and the last point
    # of the equity history all end on the account's balance.
    stat = end["stat"]
    assert stat["balance"] == end["balance"]
    assert stat["ror"] == float32(end["balance"] / INIT_BALANCE - 1)
    funds = document["trade"]["last-instant"]["accounts"]["CNY"]
    assert funds["balance"] == end["balance"]
    assert funds["_lxkit_stat"]["balance"] == end["balance"]
    points = json.loads(body)["points"]
    assert points[-1][1] == end["balance"]
    assert points[-1][0] <= end_ns

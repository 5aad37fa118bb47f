"""The window of a backtest: given in any time zone, shown in exchange time
(UTC+8) when the backtest starts, and named at the end when it held no
trading period; an empty window reports against the opening balance.

Each scenario runs in a fresh interpreter (the engine clock belongs to the
process) under the host time zone it names."""
import pytest
from scenario import REPORTING, run_scenario

PRELUDE = """\
import datetime
from zoneinfo import ZoneInfo
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
UTC = datetime.timezone.utc

""" + REPORTING + """
def run_to_end(api):
    try:
        while True:
            api.wait_update()
    except BacktestFinished:
        pass

auth = LxAuth("window-user", "window-password")
"""

SYMBOL = "SHFE.rb2705"
# One window, Monday 14 December 2026 09:00 to 09:01 at UTC+8, written four ways.
WINDOWS = {
    "naive": "datetime.datetime(2026, 12, 14, 9, 0), datetime.datetime(2026, 12, 14, 9, 1)",
    "fixed_offset": "datetime.datetime(2026, 12, 14, 9, 0, tzinfo=BEIJING), "
                    "datetime.datetime(2026, 12, 14, 9, 1, tzinfo=BEIJING)",
    "zone": "datetime.datetime(2026, 12, 14, 9, 0, tzinfo=ZoneInfo('Asia/Shanghai')), "
            "datetime.datetime(2026, 12, 14, 9, 1, tzinfo=ZoneInfo('Asia/Shanghai'))",
    "utc": "datetime.datetime(2026, 12, 14, 1, 0, tzinfo=UTC), datetime.datetime(2026, 12, 14, 1, 1, tzinfo=UTC)",
}
BEIJING_WINDOW = "2026-12-14 09:00:00.000000 至 2026-12-14 09:01:00.000000 (交易所时间 UTC+8)"
UTC_WINDOW = "2026-12-14 17:00:00.000000 至 2026-12-14 17:01:00.000000 (交易所时间 UTC+8)"
START_PREFIX = "回测开始, 回测区间: "


def windows_under(tmp_path, zone):
    """Per way of writing the window: the window line it printed at the start
    and the time of the first quote it saw, with the host in `zone`."""
    code = []
    for name, arguments in WINDOWS.items():
        code += [f"api = LxApi(LxSim(), auth=auth, backtest=LxBacktest({arguments}))",
                 f"report('{name}', str(api.get_quote('{SYMBOL}').datetime))",
                 "api.close()"]
    lines, values = run_scenario(tmp_path, PRELUDE, "\n".join(code) + "\n", extra_env={"TZ": zone})
    shown = [line.split(" - ", 1)[1] for line in lines if " - " + START_PREFIX in line]
    assert len(shown) == len(WINDOWS)
    return {name: (window[len(START_PREFIX):], values[name]) for name, window in zip(WINDOWS, shown)}


def test_an_aware_window_equals_the_same_naive_window_at_utc_plus_8(tmp_path):
    seen = windows_under(tmp_path, "Asia/Shanghai")
    assert {name: window for name, (window, _) in seen.items()} == {name: BEIJING_WINDOW for name in WINDOWS}
    assert len({first_quote for _, first_quote in seen.values()}) == 1


def test_an_aware_window_keeps_its_zone_on_a_utc_host_and_a_naive_one_is_host_time(tmp_path):
    seen = windows_under(tmp_path, "UTC")
    assert {name: window for name, (window, _) in seen.items()} == {
        "naive": UTC_WINDOW, "fixed_offset": BEIJING_WINDOW, "zone": BEIJING_WINDOW, "utc": BEIJING_WINDOW}
    assert seen["fixed_offset"][1] == seen["zone"][1] == seen["utc"][1] != seen["naive"][1]


def test_a_window_without_trading_periods_says_so(tmp_path):
    # Saturday and Sunday: rebar's Friday night session ends at 23:00 on Friday.
    lines, values = run_scenario(tmp_path, PRELUDE, f"""
        sim = LxSim(init_balance=100000.0)
        api = LxApi(sim, auth=auth, backtest=LxBacktest(datetime.datetime(2026, 12, 19, 0, 0, tzinfo=BEIJING),
                                                        datetime.datetime(2026, 12, 20, 12, 0, tzinfo=BEIJING)))
        api.get_quote("{SYMBOL}")
        run_to_end(api)
        report("stat", sim.lxkit_stat)
    """)
    text = ("回测区间 2026-12-19 00:00:00.000000 至 2026-12-20 12:00:00.000000 (交易所时间 UTC+8) "
            f"内没有 {SYMBOL} 的交易时段, 区间内没有可成交的行情.")
    assert any(line.endswith(" - " + text) for line in lines), lines
    assert values["stat"]["ror"] == 0.0


@pytest.mark.parametrize("end", ["datetime.datetime(2026, 12, 14, 10, 0, tzinfo=BEIJING)",
                                 "datetime.datetime(2026, 12, 13, 10, 0, tzinfo=BEIJING)"], ids=["equal", "before"])
def test_a_start_not_before_its_end_reports_against_the_opening_balance(tmp_path, end):
    lines, values = run_scenario(tmp_path, PRELUDE, f"""
        sim = LxSim(init_balance=1000.0)
        api = LxApi(sim, auth=auth, backtest=LxBacktest(datetime.datetime(2026, 12, 14, 10, 0, tzinfo=BEIJING),
                                                        {end}))
        run_to_end(api)
        report("stat", sim.lxkit_stat)
    """)
    stat = values["stat"]
    assert (stat["init_balance"], stat["balance"], stat["ror"], stat["annual_yield"]) == (1000.0, 1000.0, 0.0, 0.0)
    assert any("的起始时间不早于结束时间, 区间内没有交易时段." in line for line in lines), lines
    assert "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0" in lines

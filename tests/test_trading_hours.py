"""Trading hours of the simulated futures account on the synthetic market.

Nothing fills outside a trading period of the instrument: an order placed at
lunch, on a Saturday or before the open rests until the market opens and
trades through it; a market, FAK or FOK order there ends at once with the
reason; a price off the instrument's tick grid is refused. Each scenario
freezes the clock (`_mock_date_time`) in a fresh interpreter, since the
engine and its clock belong to the process, and moves it on itself."""
import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

PRELUDE = """\
import datetime, time
from lxkit2 import LxApi, LxAuth

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SECOND = 10**9

def at(*fields):
    return int(datetime.datetime(*fields, tzinfo=BEIJING).timestamp()) * SECOND

""" + MOVING_CLOCK + """
""" + REPORTING + """
def round_trip(api):
    return api.wait_update(time.time() + 1)
"""

SYMBOL = "SHFE.rb2705"

# (case, symbol, instant the order is placed, first instant of the next
# period); 2026-12-14 is a Monday, SHFE rebar trades 09:00-10:15,
# 10:30-11:30, 13:30-15:00 and 21:00-23:00 (for the next trading date),
# CFFEX index futures 09:30-11:30 and 13:00-15:00 without a night session.
CLOSED_MARKETS = [
    ("lunch", SYMBOL, (2026, 12, 14, 12, 0), (2026, 12, 14, 13, 30, 1)),
    ("saturday", SYMBOL, (2026, 12, 12, 10, 0), (2026, 12, 14, 9, 0, 1)),
    ("before_the_open", SYMBOL, (2026, 12, 14, 8, 30), (2026, 12, 14, 9, 0, 1)),
    ("morning_break", SYMBOL, (2026, 12, 14, 10, 20), (2026, 12, 14, 10, 30, 1)),
    ("night_without_a_night_session", "CFFEX.IF2701", (2026, 12, 14, 21, 30), (2026, 12, 15, 9, 30, 1)),
]

CLOSED_TEXT_MARKET = "当前不在合约的交易时间内, 市价指令已撤单"
CLOSED_TEXT_IMMEDIATE = "当前不在合约的交易时间内, 即时成交指令 (FAK/FOK) 已撤单"


@pytest.mark.parametrize("case, symbol, placed, opens", CLOSED_MARKETS, ids=[row[0] for row in CLOSED_MARKETS])
def test_order_outside_trading_hours_waits_for_the_open(tmp_path, case, symbol, placed, opens):
    _, values = run_scenario(tmp_path, PRELUDE, f"""
        api = LxApi(auth=LxAuth("hours-user", "hours-password"), _mock_date_time=at(*{placed!r}),
                    disable_print=True)
        quote = api.get_quote("{symbol}")
        # Far enough above the ask to cross it at the open as well.
        limit = round((quote.ask_price1 + 20 * quote.price_tick) / quote.price_tick) * quote.price_tick
        order = api.insert_order("{symbol}", "BUY", "OPEN", 1, limit)
        for _ in range(3):
            round_trip(api)
        report("while_closed", [order.status, order.volume_left, len(api.get_trade()), order.last_msg])
        move_clock(at(*{opens!r}))
        for _ in range(4):
            round_trip(api)
        trades = list(api.get_trade().values())
        report("after_open", [order.status, order.volume_left, len(trades), order.last_msg])
        report("fill", [trades[0].price <= limit, trades[0].trade_date_time >= at(*{opens!r}) - SECOND,
                        api.get_position("{symbol}").pos_long] if trades else None)
        api.close()
    """)
    year, month, day, hour, minute = opens[:5]
    waiting = (f"当前不在合约的交易时间内, 委托单等待开盘, 下次开盘时间: "
               f"{year:04d}-{month:02d}-{day:02d} {hour:02d}:{minute:02d}:00 (交易所时间 UTC+8)")
    assert values["while_closed"] == ["ALIVE", 1, 0, waiting]
    assert values["after_open"] == ["FINISHED", 0, 1, "全部成交"]
    assert values["fill"] == [True, True, 1]


def test_an_order_still_resting_after_the_open_no_longer_waits_for_it(tmp_path):
    _, values = run_scenario(tmp_path, PRELUDE, f"""
        api = LxApi(auth=LxAuth("hours-user", "hours-password"), _mock_date_time=at(2026, 12, 14, 12, 0),
                    disable_print=True)
        quote = api.get_quote("{SYMBOL}")
        order = api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.lower_limit)
        for _ in range(3):
            round_trip(api)
        report("closed", order.last_msg)
        move_clock(at(2026, 12, 14, 13, 30, 1))
        for _ in range(4):
            round_trip(api)
        report("open", [order.status, order.last_msg])
        api.close()
    """)
    assert values["closed"].startswith("当前不在合约的交易时间内, 委托单等待开盘, 下次开盘时间: 2026-12-14 13:30:00")
    assert values["open"] == ["ALIVE", "未成交"]


# (case, insert_order arguments after symbol, direction, offset and volume, last_msg)
IMMEDIATE_ORDERS = [
    ("market", "DCE.m2705", "", CLOSED_TEXT_MARKET),
    ("fak", SYMBOL, ", quote.ask_price1, advanced='FAK'", CLOSED_TEXT_IMMEDIATE),
    ("fok", SYMBOL, ", quote.ask_price1, advanced='FOK'", CLOSED_TEXT_IMMEDIATE),
]


@pytest.fixture(scope="module")
def at_lunch(tmp_path_factory):
    lines = [f"""
quote = api.get_quote("{symbol}")
order = api.insert_order("{symbol}", "BUY", "OPEN", 1{arguments})
round_trip(api)
report("{case}", [order.status, order.volume_left, order.last_msg])"""
             for case, symbol, arguments, _ in IMMEDIATE_ORDERS]
    code = ('api = LxApi(auth=LxAuth("lunch-user", "lunch-password"), _mock_date_time=at(2026, 12, 14, 12, 0), '
            'disable_print=True)\n' + "\n".join(lines) + "\nreport('trades', len(api.get_trade()))\napi.close()\n")
    return run_scenario(tmp_path_factory.mktemp("lunch"), PRELUDE, code)[1]


@pytest.mark.parametrize("case, symbol, arguments, text", IMMEDIATE_ORDERS, ids=[row[0] for row in IMMEDIATE_ORDERS])
def test_immediate_orders_outside_trading_hours_are_cancelled_with_the_reason(at_lunch, case, symbol, arguments,
                                                                              text):
    assert at_lunch[case] == ["FINISHED", 1, text]
    assert at_lunch["trades"] == 0


def test_price_off_the_tick_grid_is_refused(tmp_path):
    _, values = run_scenario(tmp_path, PRELUDE, f"""
        api = LxApi(auth=LxAuth("tick-user", "tick-password"), _mock_date_time=at(2026, 12, 14, 10, 0),
                    disable_print=True)
        quote = api.get_quote("{SYMBOL}")
        off = api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.ask_price1 + quote.price_tick / 2)
        on = api.insert_order("{SYMBOL}", "BUY", "OPEN", 1, quote.ask_price1)
        for _ in range(2):
            round_trip(api)
        report("tick", [quote.price_tick, quote.ask_price1])
        report("off", [off.status, off.volume_left, off.last_msg, len(api.get_trade())])
        report("on", [on.status, on.volume_left])
        api.close()
    """)
    tick, ask = values["tick"]
    price = ask + tick / 2
    assert values["off"] == ["FINISHED", 1, f"委托价格 {price:.10g} 不是合约 {SYMBOL} 最小变动价位 {tick:.10g} 的整数倍",
                             1]
    assert values["on"] == ["FINISHED", 0]

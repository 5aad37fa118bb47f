"""LxMarketMaker: its refusals and settings on the simulated account, and its
quoting in backtests on the built-in synthetic market.

Every scenario runs in a fresh interpreter (the engine and its clock belong
to the process). The backtests run inside SHFE's morning session of Monday
14 December 2026 with the host's time zone at UTC+8, the market's own; the
strategy script places no orders of its own unless a scenario says so, so
every order of the account is the market maker's."""
import re

import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

SYMBOL = "SHFE.rb2705"
ACCOUNTS_TEXT = "做市模块暂不支持多账户模式"
FORMAT_TEXT = "做市时间段格式错误."
RUNNING_TEXT = "运行中: 做市运行中"
CLOSED_TEXT = "LxApi 实例已关闭."

PRELUDE = """\
import datetime, re, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim, LxBacktest, BacktestFinished, LxMarketMaker

SYMBOL = "SHFE.rb2705"
AUTH = LxAuth("maker-user", "maker-password")
BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9

""" + REPORTING + MOVING_CLOCK + """
def backtest_api(start=(9, 0), end=(11, 30)):
    sim = LxSim(init_balance=1_000_000.0, account_id="maker-bt")
    settings = LxBacktest(datetime.datetime(2026, 12, 14, *start), datetime.datetime(2026, 12, 14, *end))
    return LxApi(sim, auth=AUTH, backtest=settings, disable_print=True)

def orders(api, alive_only=False):
    rows = [api.get_order(order_id) for order_id in api.get_order()]
    return [order for order in rows if not alive_only or order.status == "ALIVE"]

def run_until(api, done, limit=200_000):
    \"\"\"wait_update until done() holds; False when the backtest ended first.\"\"\"
    try:
        for _ in range(limit):
            api.wait_update()
            if done():
                return True
    except BacktestFinished:
        return False
    raise AssertionError("not reached in %d updates" % limit)
"""

# The quoting periods of the morning session, as a strategy would write them.
MORNING = '[("090000", "101500"), ("103000", "113000")]'


def run_python(tmp_path, code):
    return run_scenario(tmp_path, PRELUDE, code, extra_env={"TZ": "CST-8"})[1]


# ---- construction and settings on the live simulated account ---------------------------

def test_constructor_refusals_leave_the_engine_usable(tmp_path):
    values = run_python(tmp_path, """
        two = LxApi([LxSim(account_id="a"), LxSim(account_id="b")], auth=AUTH, _mock_date_time=SESSION_OPEN,
                    disable_print=True)
        report("two_accounts", outcome(lambda: LxMarketMaker(two, SYMBOL)))
        two.close()
        api = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
        report("not_an_api", outcome(lambda: LxMarketMaker(None, SYMBOL))[0])
        report("unknown", outcome(lambda: LxMarketMaker(api, "SHFE.xx2705")))
        # The process-wide engine is still open for this and every other API object.
        report("quote_after", api.get_quote(SYMBOL).instrument_id)
        maker = LxMarketMaker(api, SYMBOL)
        report("status", [maker.status, maker.status_msg])
        other = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
        report("other_api", other.get_quote("SHFE.cu2702").instrument_id)
        api.close()
        report("after_close", [outcome(lambda: maker.status), outcome(lambda: maker.set_market_maker(quote_spread=2)),
                               outcome(lambda: maker.cancel()), outcome(lambda: LxMarketMaker(api, SYMBOL))])
    """)
    assert values["two_accounts"] == ["ValueError", ACCOUNTS_TEXT]
    assert values["not_an_api"] == "RuntimeError"
    assert values["unknown"] == ["ValueError", "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."]
    assert values["quote_after"] == SYMBOL
    assert values["status"] == ["NOT_RUNNING", "已启动: 等待行情更新"], "not stepped yet"
    assert values["other_api"] == "SHFE.cu2702"
    assert values["after_close"] == [["RuntimeError", CLOSED_TEXT]] * 4


def test_settings_are_written_in_their_fixed_order(tmp_path):
    values = run_python(tmp_path, """
        api = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
        maker = LxMarketMaker(api, SYMBOL)
        report("defaults", maker._settings)
        report("unknown_only", [outcome(lambda: maker.set_market_maker(speed=3, colour="red")), maker._settings])
        # spread_limit (9th) fails: quote_spread (1st) is written, net_position_limit (12th) is not,
        # whatever order the call names them in.
        report("cast", outcome(lambda: maker.set_market_maker(net_position_limit=7, spread_limit="3",
                                                              quote_spread=5)))
        report("after_cast", maker._settings)
        report("float_for_int", outcome(lambda: maker.set_market_maker(quote_volume=1.5)))
        maker.set_market_maker(quote_volume=4, use_quote_command=True, close_profit_limit=250, move_speed_limit=2,
                               pause_seconds_when_trade=1.5, run_hedge=True, hedge_instrument_id="rb2710",
                               hedge_order_max_price_adjust=-1, min_position_volume=2, bid_min_volume=3,
                               ask_min_volume=4, price_limit=6, quote_spread_2=7, quote_volume_2=8)
        report("all", maker._settings)
        report("text_for_float", outcome(lambda: maker.set_market_maker(close_profit_limit="x")))
    """)
    defaults = values["defaults"]
    assert defaults["net_position_limit"] == 100 and defaults["close_profit_limit"] == 10000.0
    assert defaults["quote_spread_2"] == 0 and defaults["quote_volume_2"] == 0
    assert defaults["time_range"] == {}
    assert values["unknown_only"] == [["ok", ""], defaults]
    assert values["cast"][0] == "RuntimeError"
    assert values["after_cast"] == dict(defaults, quote_spread=5)
    assert values["float_for_int"][0] == "RuntimeError"
    assert values["all"] == dict(defaults, quote_spread=5, quote_volume=4, use_quote_command=True,
                                 close_profit_limit=250.0, move_speed_limit=2.0, pause_seconds_when_trade=1.5,
                                 run_hedge=True, hedge_instrument_id="rb2710", hedge_order_max_price_adjust=-1,
                                 min_position_volume=2, bid_min_volume=3, ask_min_volume=4, price_limit=6,
                                 quote_spread_2=7, quote_volume_2=8)
    assert values["text_for_float"][0] == "RuntimeError"


def test_time_range_pairs_add_up_and_malformed_ones_are_refused(tmp_path):
    values = run_python(tmp_path, """
        api = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
        maker = LxMarketMaker(api, SYMBOL)
        def periods():
            return sorted(maker._settings["time_range"].items())
        maker.set_market_maker(time_range=[("091000", "101000"), ("103500", "112500")])
        report("first", periods())
        maker.set_market_maker(time_range=[["101000", "113000"]])
        report("second", periods())
        cases = {
            "tuple": (("090000", "100000"),),
            "short_pair": [("200000", "210000"), ("220000",)],
            "not_a_sequence": [5],
            "not_texts": [(90000, 100000)],
            "overflow": [("99999999999", "100000")],
            "negative_overflow": [("-2147483649", "100000")],
        }
        report("refusals", {name: outcome(lambda value=value: maker.set_market_maker(time_range=value))
                            for name, value in cases.items()})
        report("after", periods())
        maker.set_market_maker(time_range=[(" +250000x", "abc"), ("140000", "140000")])
        report("loose", periods())
    """)
    assert values["first"] == [[91000, True], [101000, False], [103500, True], [112500, False]]
    assert values["second"] == [[91000, True], [101000, True], [103500, True], [112500, False], [113000, False]]
    refusals = values["refusals"]
    assert refusals["tuple"] == ["ValueError", FORMAT_TEXT]
    assert refusals["short_pair"] == ["ValueError", FORMAT_TEXT]
    assert refusals["not_a_sequence"][0] == "TypeError"
    assert refusals["not_texts"][0] == "RuntimeError"
    assert refusals["overflow"] == ["ValueError", FORMAT_TEXT]
    assert refusals["negative_overflow"] == ["ValueError", FORMAT_TEXT]
    # The pair before the short one stays entered.
    assert values["after"] == values["second"][:4] + [[113000, False], [200000, True], [210000, False]]
    loose = dict(map(tuple, values["loose"]))
    assert loose[250000] is True and loose[0] is False and loose[140000] is False


def test_quotes_on_the_live_simulated_account(tmp_path):
    # The clock is frozen inside the morning session and moved half a second
    # per step, as in the target-position scenarios: each step's ticks are
    # the round's changes.
    values = run_python(tmp_path, """
        api = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
        quote = api.get_quote(SYMBOL)
        maker = LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=2, quote_volume=1, time_range=[("093000", "103000")])
        clock = SESSION_OPEN
        seen = []
        for _ in range(6):
            clock += 10**9 // 2
            move_clock(clock)
            # The round of the ticks, then the rounds that take and answer the quotes.
            for _ in range(3):
                api.wait_update(time.time() + 0.2)
            alive = sorted((o.direction, o.volume_orign) for o in orders(api, alive_only=True))
            seen.append([maker.status, alive])
        report("seen", seen)
        maker.cancel()
        report("after_cancel", [maker.status, maker.status_msg, len(orders(api, alive_only=True))])
    """)
    assert ["RUNNING", [["BUY", 1], ["SELL", 1]]] in values["seen"]
    assert all(status == "RUNNING" for status, _ in values["seen"])
    assert values["after_cancel"] == ["NOT_RUNNING", "已停止: 做市已撤销", 0]


# ---- quoting in a backtest -------------------------------------------------------------

def test_quotes_requotes_fills_and_cancel_in_a_backtest(tmp_path):
    values = run_python(tmp_path, f"""
        api = backtest_api()
        quote = api.get_quote(SYMBOL)
        maker = LxMarketMaker(api, SYMBOL)
        report("fresh", [maker.status, maker.status_msg])
        maker.set_market_maker(quote_spread=3, quote_volume=2, time_range={MORNING})
        statuses, pairs, bid_prices = [], set(), set()
        def watch():
            state = [maker.status, maker.status_msg]
            if not statuses or statuses[-1][1:] != state:
                statuses.append([quote.datetime[11:19]] + state)
            alive = orders(api, alive_only=True)
            buys = [o for o in alive if o.direction == "BUY"]
            sells = [o for o in alive if o.direction == "SELL"]
            if maker.status == "RUNNING" and len(buys) == 1 and len(sells) == 1:
                pairs.add((round((sells[0].limit_price - buys[0].limit_price) / quote.price_tick),
                           buys[0].volume_orign, sells[0].volume_orign))
                bid_prices.add(buys[0].limit_price)
            return quote.datetime[11:16] >= "10:00" and api.get_trade()
        report("reached", run_until(api, watch))
        report("statuses", statuses[:3])
        report("pairs", sorted(pairs))
        report("bid_prices", len(bid_prices))
        everything = orders(api)
        report("cancelled_unfilled", sum(1 for o in everything if o.status == "FINISHED" and o.volume_left == o.volume_orign))
        report("trades", len(api.get_trade()))
        cancelled = sum(1 for o in everything if o.status == "FINISHED" and o.volume_left > 0)
        report("sent", [maker._sent["orders"] == len(everything), maker._sent["cancels"] >= cancelled])
        # A resting order of the script itself is none of the market maker's business.
        own = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.lower_limit + 10 * quote.price_tick)
        api.wait_update()
        maker.cancel("测试结束")
        report("after_cancel", [maker.status, maker.status_msg, maker._has_alive_order()])
        report("alive_after_cancel", [o.order_id == own.order_id for o in orders(api, alive_only=True)])
        for _ in range(20):
            api.wait_update()
        report("later", [maker.status, len(orders(api)) == len(everything) + 1,
                         [o.order_id == own.order_id for o in orders(api, alive_only=True)]])
    """)
    assert values["fresh"] == ["NOT_RUNNING", "已启动: 等待行情更新"], "not stepped yet"
    assert values["reached"] is True
    assert values["statuses"][0][1:] == ["RUNNING", RUNNING_TEXT]
    assert values["pairs"] == [[3, 2, 2]], "both sides, three ticks apart, two lots each"
    assert values["bid_prices"] > 1, "the quotes followed the book"
    assert values["cancelled_unfilled"] > 0, "re-quotes cancel the old order"
    assert values["trades"] >= 1
    assert values["sent"] == [True, True], "the strategy counts every order and cancel it sent"
    assert values["after_cancel"] == ["NOT_RUNNING", "已停止: 测试结束", False]
    assert values["alive_after_cancel"] == [True]
    assert values["later"] == ["NOT_RUNNING", True, [True]]


# (case id, settings, script before the loop, the status message to wait for as a regular expression)
GUARDS = [
    ("outside_periods", 'time_range=[("133000", "150000")]', "", r"暂停: 当前不在做市时间段内"),
    ("wide_spread", f"time_range={MORNING}, spread_limit=1", "", r"暂停: 盘口价差 2 跳, 超过阈值 1 跳"),
    ("near_price_limit", f"time_range={MORNING}, price_limit=100000", "", r"暂停: 价格距涨跌停板不足 100000 跳"),
    ("net_position", f"time_range={MORNING}, net_position_limit=0", "",
     r"暂停: 净持仓 -?[1-9]\d* 手, 超过阈值 0 手"),
    # The script closes a round trip across the spread first: a real closed loss.
    ("closed_loss", f"time_range={MORNING}, close_profit_limit=5",
     """
        buy = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.ask_price1)
        run_until(api, lambda: buy.status == "FINISHED")
        sell = api.insert_order(SYMBOL, "SELL", "CLOSETODAY", 1, quote.bid_price1)
        run_until(api, lambda: sell.status == "FINISHED")
     """, r"暂停: 当日平仓亏损 [1-9]\d*(\.\d+)?, 超过阈值 5"),
    ("pause_after_fill", f"time_range={MORNING}, pause_seconds_when_trade=30", "", r"暂停: 报价成交, 暂停 30 秒"),
]


@pytest.mark.parametrize("settings, before, reason", [case[1:] for case in GUARDS], ids=[case[0] for case in GUARDS])
def test_each_guard_pauses_with_its_reason(tmp_path, settings, before, reason):
    values = run_python(tmp_path, f"""
        api = backtest_api()
        quote = api.get_quote(SYMBOL)
        {before.strip()}
        script_orders = len(orders(api))
        maker = LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=2, quote_volume=1, {settings})
        seen = []
        def paused():
            seen.append(maker.status)
            return re.fullmatch({reason!r}, maker.status_msg) is not None
        report("reached", run_until(api, paused))
        report("status", maker.status)
        report("account_loss", -api.get_account().close_profit)
        report("message", maker.status_msg)
        # The guard took every quote out: the step after the pause leaves none alive.
        api.wait_update()
        if maker.status == "PAUSE":
            report("alive", len(orders(api, alive_only=True)))
        report("ran_before", "RUNNING" in seen)
    """)
    assert values["reached"] is True, values
    assert values["status"] == "PAUSE"
    if "alive" in values:
        assert values["alive"] == 0
    if "当日平仓亏损" in reason:
        assert values["message"] == f"暂停: 当日平仓亏损 {values['account_loss']:g}, 超过阈值 5"
    if "成交" in reason or "净持仓" in reason:
        assert values["ran_before"] is True, "it quoted until its quote filled"


def test_calls_after_the_backtest_ended_raise_the_closed_error(tmp_path):
    values = run_python(tmp_path, f"""
        api = backtest_api(end=(9, 1))
        maker = LxMarketMaker(api, SYMBOL)
        maker.set_market_maker(quote_spread=2, quote_volume=1, time_range={MORNING})
        report("ended", run_until(api, lambda: False))
        report("calls", [outcome(lambda: maker.status), outcome(lambda: maker.status_msg),
                         outcome(lambda: maker.set_market_maker(quote_spread=3)), outcome(lambda: maker.cancel("x")),
                         outcome(lambda: maker._sent)])
    """)
    assert values["ended"] is False
    assert values["calls"] == [["RuntimeError", CLOSED_TEXT]] * 5

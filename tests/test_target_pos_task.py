"""TargetPosTask on the simulated account and the synthetic market.

As in test_orders.py, every scenario runs in a fresh interpreter (the engine
and its clock belong to the process) with the clock frozen at a Monday inside
SHFE's morning session. The agent works only after rounds that changed
records, and a frozen market changes nothing by itself, so the scenarios move
the frozen clock half a second per step (`step`): the market's ticks of that
half second are the round's changes, as they would be live."""
import json

import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

PRELUDE = """\
import datetime, json, math, time
import lxkit2
from lxkit2 import LxApi, LxAuth, LxSim, TargetPosTask

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
SECOND = 10**9
SYMBOL = "SHFE.rb2705"
AUTH = LxAuth("target-user", "target-password")
clock = SESSION_OPEN

""" + MOVING_CLOCK + """
""" + REPORTING + """
def step(api):
    global clock
    clock += SECOND // 2
    move_clock(clock)
    return api.wait_update(time.time() + 2)

def order_rows(api):
    rows = [api.get_order(order_id) for order_id in api.get_order()]
    rows.sort(key=lambda order: (len(order.order_id), order.order_id))
    return [[order.direction, order.offset, order.volume_orign, order.volume_left, order.status]
            for order in rows]

def settled(api, position, net):
    return position.pos == net and all(row[4] == "FINISHED" for row in order_rows(api))

def step_until(api, position, net, limit=60):
    for _ in range(limit):
        if settled(api, position, net):
            return
        step(api)
    raise AssertionError("position %d not reached: %r" % (net, order_rows(api)))

api = LxApi(auth=AUTH, _mock_date_time=SESSION_OPEN, disable_print=True)
"""

UNIT_RANGE_TEXT = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
UNIT_DISABLED_TEXT = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元."
PRICE_MODE_TEXT = "price 参数 active 错误, 仅支持 \"ACTIVE\", \"PASSIVE\" 或返回委托价格的函数."
PRIORITY_TEXT = ("offset_priority 参数 平今,开 错误, 只能由 \"今\", \"昨\", \"开\" 与分隔符 \",\" 组成, "
                 "每个字至多出现一次, 分组不能为空.")

# (case id, TargetPosTask arguments after `api` as Python source, exception type, text or None for any)
REFUSALS = [
    ("unit_above_99", "SYMBOL, trading_unit=100", "ValueError", UNIT_RANGE_TEXT),
    ("unit_negative", "SYMBOL, trading_unit=-1", "ValueError", UNIT_RANGE_TEXT),
    ("unit_without_default", "SYMBOL, trading_unit=3", "RuntimeError", UNIT_DISABLED_TEXT),
    ("unknown_symbol", '"SHFE.xx2705"', "ValueError", "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."),
    ("price_mode", 'SYMBOL, price="active"', "ValueError", PRICE_MODE_TEXT),
    ("offset_priority", 'SYMBOL, offset_priority="平今,开"', "ValueError", PRIORITY_TEXT),
]


def run_python(tmp_path, code):
    """name -> value of every `report` of PRELUDE + code, run on its own."""
    return run_scenario(tmp_path, PRELUDE, code)[1]


def test_long_to_short_on_shfe_closes_today_before_opening(tmp_path):
    values = run_python(tmp_path, """
        task = TargetPosTask(api, SYMBOL)
        position = api.get_position(SYMBOL)
        task.set_target_volume(2)
        step_until(api, position, 2)
        report("long", [position.pos_long_today, position.pos_long_his, position.pos_short])

        task.set_target_volume(-1)
        seen = []
        for _ in range(60):
            if settled(api, position, -1):
                break
            step(api)
            seen.append(order_rows(api)[1:])
        report("seen", seen)
        report("orders", order_rows(api))
        report("short", [position.pos_long, position.pos_short_today, position.pos_short_his])
        trades = [api.get_trade(trade_id) for trade_id in api.get_trade()]
        report("trades", sorted([trade.direction, trade.offset, trade.volume] for trade in trades))
    """)
    assert values["long"] == [2, 0, 0]
    assert values["orders"] == [
        ["BUY", "OPEN", 2, 0, "FINISHED"],
        ["SELL", "CLOSETODAY", 2, 0, "FINISHED"],
        ["SELL", "OPEN", 1, 0, "FINISHED"],
    ]
    # The open is sent only in a round after the one that saw the close finish.
    first_close = next(rows for rows in values["seen"] if rows)
    assert first_close == [["SELL", "CLOSETODAY", 2, 0, "FINISHED"]]
    assert values["short"] == [0, 1, 0]
    assert values["trades"] == [["BUY", "OPEN", 2], ["SELL", "CLOSETODAY", 2], ["SELL", "OPEN", 1]]


def test_tasks_of_one_account_symbol_and_unit_share_one_agent(tmp_path):
    values = run_python(tmp_path, """
        OTHER = "SHFE.cu2702"
        quote = api.get_quote(SYMBOL)
        asked = []
        def price(direction):
            asked.append(direction)
            return int(quote.ask_price1 if direction == "BUY" else quote.bid_price1)
        first = TargetPosTask(api, SYMBOL, price=price)
        # A second task of the same account, symbol and unit gets the first
        # one's agent: this priority (no open) and this price (outside the
        # limits) are never used, or the target could not be reached.
        second = TargetPosTask(api, SYMBOL, price=lambda direction: 1.0, offset_priority="今昨")
        other = TargetPosTask(api, OTHER, price="PASSIVE")
        first.set_target_volume(3)
        second.set_target_volume(1)
        position = api.get_position(SYMBOL)
        report("failures", outcome(lambda: step_until(api, position, 1)))
        for _ in range(4):
            step(api)
        report("orders", order_rows(api))
        report("position", position.pos)
        report("asked", sorted(set(asked)))
        report("other_orders", [[order.direction, order.offset, order.volume_orign]
                                for order in (api.get_order(i) for i in api.get_order())
                                if order.instrument_id == OTHER.split(".")[1]])
        other.set_target_volume(-1)
        for _ in range(3):
            step(api)
        report("other_after", [[order.direction, order.offset, order.volume_orign, order.limit_price > 0]
                               for order in (api.get_order(i) for i in api.get_order())
                               if order.instrument_id == OTHER.split(".")[1]])
        first.set_target_volume(0)
        report("back_to_flat", outcome(lambda: step_until(api, position, 0)))
        report("asked_after", sorted(set(asked)))
    """)
    assert values["failures"] == ["ok", ""]
    assert values["orders"] == [["BUY", "OPEN", 1, 0, "FINISHED"]]
    assert values["position"] == 1
    assert values["asked"] == ["BUY"]
    assert values["other_orders"] == []
    assert values["other_after"] == [["SELL", "OPEN", 1, True]]
    assert values["back_to_flat"] == ["ok", ""]
    assert values["asked_after"] == ["BUY", "SELL"]


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    lines = [f"report('{case}', outcome(lambda: TargetPosTask(api, {arguments})))"
             for case, arguments, _, _ in REFUSALS]
    lines += [
        "report('not_an_api', outcome(lambda: TargetPosTask(object(), SYMBOL)))",
        "report('none_api', outcome(lambda: TargetPosTask(None, SYMBOL)))",
        "report('stray_account', outcome(lambda: TargetPosTask(api, SYMBOL, account=LxSim())))",
        "two_accounts = [LxSim(account_id='tp-one'), LxSim(account_id='tp-two')]",
        "two = LxApi(two_accounts, auth=AUTH, disable_print=True)",
        "report('two_accounts', outcome(lambda: TargetPosTask(two, SYMBOL)))",
        "report('unknown_of_two', outcome(lambda: TargetPosTask(two, SYMBOL, account=LxSim())))",
        "report('named_of_two', outcome(lambda: TargetPosTask(two, SYMBOL, account=two_accounts[1])))",
    ]
    code = "\n".join(lines)
    return run_python(tmp_path_factory.mktemp("refusals"), code)


@pytest.mark.parametrize("case, arguments, kind, text", REFUSALS, ids=[case[0] for case in REFUSALS])
def test_refusals_carry_their_texts(refusals, case, arguments, kind, text):
    assert refusals[case] == [kind, text]


def test_an_api_argument_that_is_no_lxapi_is_a_cast_error(refusals):
    assert refusals["not_an_api"][0] == "RuntimeError"
    assert refusals["none_api"][0] == "RuntimeError"


def test_accounts_are_resolved_as_for_orders(refusals):
    assert refusals["stray_account"] == ["ok", ""], "with one account, the argument is not read"
    assert refusals["two_accounts"] == ["ValueError", "多账户模式下, 需要指定账户实例 account"]
    assert refusals["unknown_of_two"] == ["ValueError", "无该账户实例, 请确认账户实例参数 account 是否正确"]
    assert refusals["named_of_two"] == ["ok", ""]


def test_a_refused_order_ends_wait_update_once_and_the_task_goes_on(tmp_path):
    values = run_python(tmp_path, """
        quote = api.get_quote(SYMBOL)
        good = {"price": False}
        def price(direction):
            return quote.ask_price1 if good["price"] else 1.0
        task = TargetPosTask(api, SYMBOL, price=price)
        task.set_target_volume(1)
        results = []
        for _ in range(4):
            results.append(outcome(lambda: step(api)))
        report("results", results)
        report("limits", [quote.lower_limit, quote.upper_limit, quote.price_decs])
        good["price"] = True
        position = api.get_position(SYMBOL)
        report("recovered", outcome(lambda: step_until(api, position, 1)))
    """)
    lower, upper, decimals = values["limits"]
    text = (f"目标持仓 SHFE.rb2705 下单失败 (BUY OPEN 1 手 @ 1): 委托价格 {1.0:.{decimals}f} "
            f"超出合约 SHFE.rb2705 的涨跌停价格范围 [{lower:.{decimals}f}, {upper:.{decimals}f}]")
    # The step that finds the refusal raises it once; the next one sends again.
    ok = ["ok", ""]
    assert values["results"] == [ok, ["RuntimeError", text], ok, ["RuntimeError", text]]
    assert values["recovered"] == ["ok", ""]


def test_a_price_function_that_raises_ends_wait_update_with_its_exception(tmp_path):
    values = run_python(tmp_path, """
        def price(direction):
            raise KeyError("no price for " + direction)
        task = TargetPosTask(api, SYMBOL, price=price)
        task.set_target_volume(-1)
        report("raised", outcome(lambda: [step(api) for _ in range(3)]))
        report("orders", order_rows(api))
        # Another API object has agents of its own, so the first one's stays out of the way.
        other_api = LxApi(auth=AUTH, disable_print=True)
        text_task = TargetPosTask(other_api, SYMBOL, price=lambda direction: "high")
        text_task.set_target_volume(1)
        report("text_result", outcome(lambda: [step(other_api) for _ in range(3)]))
    """)
    assert values["raised"] == ["KeyError", "'no price for SELL'"]
    assert values["orders"] == []
    assert values["text_result"][0] == "RuntimeError"


def test_the_agents_messages_go_to_the_log_of_its_api_object(tmp_path):
    values = run_python(tmp_path, """
        logged = LxApi(auth=AUTH, debug="agent.log", disable_print=True)
        task = TargetPosTask(logged, SYMBOL)
        task.set_target_volume(1)
        for _ in range(3):
            step(logged)
        report("ask", logged.get_quote(SYMBOL).ask_price1)
        report("account_key", logged.get_account()._user_key)
    """)
    records = [json.loads(line) for line in
               (tmp_path / "lxkit2" / "logs" / "agent.log").read_text(encoding="utf-8").splitlines()]
    messages = [record["msg"] for record in records if record.get("msg", "").startswith("target position agent of ")]
    key = values["account_key"]
    assert messages == [f"target position agent of {key}: 目标持仓 SHFE.rb2705 目标 1 手, 下单 BUY OPEN 1 手 @ "
                        f"{values['ask']:g}"]


def test_every_argument_form_of_set_target_volume_sets_the_same_target(tmp_path):
    # A plain int takes the short path in front of the binding; the other
    # forms go through the binding: both must steer alike and refuse alike.
    values = run_python(tmp_path, """
        import numpy
        task = TargetPosTask(api, SYMBOL)
        position = api.get_position(SYMBOL)
        reached = []
        for target in (2, numpy.int64(-1), True, 0):
            task.set_target_volume(target)
            step_until(api, position, int(target))
            reached.append(position.pos)
        report("reached", reached)
        report("refusals", [outcome(lambda: task.set_target_volume(value))[0]
                            for value in (2**31, -2**31 - 1, 1.0, "1", None)])
        report("arity", [outcome(lambda: task.set_target_volume())[0], outcome(lambda: task.set_target_volume(1, 2))[0]])
        report("largest", outcome(lambda: task.set_target_volume(2**31 - 1)) == ["ok", ""])
        task.set_target_volume(0)
        report("unconstructed", outcome(lambda: TargetPosTask.__new__(TargetPosTask).set_target_volume(1))[0])
    """)
    assert values["reached"] == [2, -1, 1, 0]
    assert values["refusals"] == ["TypeError"] * 5
    assert values["arity"] == ["TypeError", "TypeError"]
    assert values["largest"] is True
    assert values["unconstructed"] == "TypeError"

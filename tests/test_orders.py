"""Order entry and the futures record objects on the simulated account and
the synthetic market.

The engine and its clock belong to the process, so every scenario runs in a
fresh interpreter with its own configuration directory. The synthetic market
only ticks inside trading periods, so the scenarios freeze the clock with
`_mock_date_time` at a Monday inside SHFE's morning session and move it
forward themselves: a construction of LxApi sets the frozen instant before it
checks its arguments, so one refused at its login argument moves the clock of
the process without leaving a second API object behind. The market is a
function of symbol and instant alone, so every run sees the same prices at
whatever wall time it runs."""
import json
import math

import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

PRELUDE = """\
import datetime, json, math, time
import lxkit2
from lxkit2 import LxApi, LxAuth

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
SECOND = 10**9

""" + MOVING_CLOCK + """
""" + REPORTING + """
def round_trip(api):
    return api.wait_update(time.time() + 1)

api = LxApi(auth=LxAuth("orders-user", "orders-password"), _mock_date_time=SESSION_OPEN, disable_print=True)
"""

PRICE_TEXT = "合约价格非法, 请检查价格是否填写正确."

# (case id, insert_order arguments as Python source, exception type, text)
INSERT_REFUSALS = [
    ("unknown_symbol", '"SHFE.xx2705", "BUY", "OPEN", 1, 3400.0', "ValueError",
     "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."),
    ("volume_zero", '"SHFE.rb2705", "BUY", "OPEN", 0, 3400.0', "ValueError",
     "下单数量 0 错误, 请检查 volume 是否填写正确."),
    ("volume_negative", '"SHFE.rb2705", "BUY", "OPEN", -3, 3400.0', "ValueError",
     "下单数量 -3 错误, 请检查 volume 是否填写正确."),
    ("unknown_symbol_before_volume", '"SHFE.xx2705", "BUY", "OPEN", 0, 3400.0', "ValueError",
     "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."),
    ("advanced_lower_case", '"SHFE.rb2705", "BUY", "OPEN", 1, 3400.0, advanced="fak"', "ValueError",
     "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None."),
    ("fok_on_czce", '"CZCE.SR705", "BUY", "OPEN", 1, 6800.0, advanced="FOK"', "ValueError",
     "CZCE.SR705 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK."),
    ("market_on_shfe", '"SHFE.rb2705", "BUY", "OPEN", 1', "ValueError",
     "SHFE.rb2705 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("market_on_cffex", '"CFFEX.IF2701", "BUY", "OPEN", 1', "ValueError",
     "CFFEX.IF2701 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("market_on_ine", '"INE.sc2702", "BUY", "OPEN", 1', "ValueError",
     "INE.sc2702 不支持市价单, 请使用 limit_price 参数指定价格."),
    ("nan_price", '"SHFE.rb2705", "BUY", "OPEN", 1, math.nan', "ValueError", PRICE_TEXT),
    ("positive_infinite_price", '"SHFE.rb2705", "BUY", "OPEN", 1, math.inf', "ValueError", PRICE_TEXT),
    ("negative_infinite_price", '"SHFE.rb2705", "BUY", "OPEN", 1, -math.inf', "ValueError", PRICE_TEXT),
    ("unit_out_of_range", '"SHFE.rb2705", "BUY", "OPEN", 1, 3400.0, trading_unit=100', "ValueError",
     "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."),
    ("unit_on_local_sim", '"SHFE.rb2705", "BUY", "OPEN", 1, 3400.0, trading_unit=3', "ValueError",
     "本地模拟账户 LxSim 暂不支持交易单元功能."),
]

# Conversion failures carry the binding library's text; only the type is fixed.
INSERT_CONVERSION_FAILURES = [
    ("text_price", '"SHFE.rb2705", "BUY", "OPEN", 1, "3400"'),
    ("number_advanced", '"SHFE.rb2705", "BUY", "OPEN", 1, 3400.0, advanced=5'),
]

CANCEL_REFUSALS = [
    ("none", "None", "ValueError", "撤单失败, 委托或委托单号不能为空."),
    ("default", "", "ValueError", "撤单失败, 委托或委托单号不能为空."),
]


UNIT_RANGE_TEXT = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."
DELETE_UNITS = [
    ("ALL", ["ok", ""]),
    (0, ["ok", ""]),
    (99, ["ok", ""]),
    (100, ["ValueError", UNIT_RANGE_TEXT]),
    (-1, ["ValueError", UNIT_RANGE_TEXT]),
]
MARGIN_RATES = [
    ("SHFE.xx2705", ["ValueError", "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."]),
    ("SHFE.rb2705", ["ValueError", "保证金率查询暂时仅支持直连 CTP 柜台使用."]),
]


def run_python(tmp_path, code):
    """name -> value of every `report` of PRELUDE + code, run on its own."""
    return run_scenario(tmp_path, PRELUDE, code)[1]


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    lines = [f"report('insert_{case}', outcome(lambda: api.insert_order({arguments})))"
             for case, arguments, _, _ in INSERT_REFUSALS]
    lines += [f"report('convert_{case}', outcome(lambda: api.insert_order({arguments})))"
              for case, arguments in INSERT_CONVERSION_FAILURES]
    lines += [f"report('cancel_{case}', outcome(lambda: api.cancel_order({arguments})))"
              for case, arguments, _, _ in CANCEL_REFUSALS]
    lines += [
        "report('cancel_number', outcome(lambda: api.cancel_order(123)))",
        "report('orders_after_refusals', len(api.get_order()))",
        # Accepted forms: what the command carried shows in the order record.
        "market = api.insert_order('DCE.m2705', 'BUY', 'OPEN', 1)",
        "report('dce_market', [market.price_type, market.time_condition, market.volume_condition])",
        "fak = api.insert_order('CZCE.SR705', 'BUY', 'OPEN', 1, 6000.0, advanced='FAK')",
        "report('czce_fak', [fak.price_type, fak.time_condition, fak.volume_condition])",
        "fok = api.insert_order('SHFE.rb2705', 'BUY', 'OPEN', 1, 3400.0, advanced='FOK')",
        "report('shfe_fok', [fok.price_type, fok.time_condition, fok.volume_condition, fok.status])",
        "gfd = api.insert_order('SHFE.rb2705', 'BUY', 'OPEN', 1, 3400.0)",
        "report('shfe_gfd', [gfd.price_type, gfd.time_condition, gfd.volume_condition, gfd.status])",
        "api.cancel_order(gfd.order_id)",
        "round_trip(api); round_trip(api)",
        "report('cancelled_by_id', [gfd.status, gfd.volume_left])",
        "report('same_order_any_unit', api.get_order(gfd.order_id, trading_unit=5)._key == gfd._key)",
        "report('units', api.get_trading_unit())",
        "report('delete_units', [outcome(lambda: api._delete_trading_unit(unit)) for unit in UNITS])",
        "report('margin_rates', [outcome(lambda: api.get_margin_rates(symbol)) for symbol in MARGIN_SYMBOLS])",
        "api.close()",
    ]
    prelude = f"UNITS = {[unit for unit, _ in DELETE_UNITS]!r}\nMARGIN_SYMBOLS = {[s for s, _ in MARGIN_RATES]!r}\n"
    return run_python(tmp_path_factory.mktemp("refusals"), prelude + "\n".join(lines))


@pytest.mark.parametrize("case, arguments, kind, text", INSERT_REFUSALS, ids=[row[0] for row in INSERT_REFUSALS])
def test_insert_order_refusals(refusals, case, arguments, kind, text):
    assert refusals[f"insert_{case}"] == [kind, text]


@pytest.mark.parametrize("case", [row[0] for row in INSERT_CONVERSION_FAILURES])
def test_insert_order_arguments_that_do_not_convert(refusals, case):
    assert refusals[f"convert_{case}"][0] == "RuntimeError"


@pytest.mark.parametrize("case, arguments, kind, text", CANCEL_REFUSALS, ids=[row[0] for row in CANCEL_REFUSALS])
def test_cancel_order_refusals(refusals, case, arguments, kind, text):
    assert refusals[f"cancel_{case}"] == [kind, text]


def test_refusals_send_nothing(refusals):
    assert refusals["cancel_number"][0] == "RuntimeError"
    assert refusals["orders_after_refusals"] == 0


def test_trading_unit_services(refusals):
    assert refusals["units"] == []
    assert refusals["delete_units"] == [expected for _, expected in DELETE_UNITS]
    assert refusals["same_order_any_unit"] is True


def test_margin_rates_only_for_direct_counters(refusals):
    assert refusals["margin_rates"] == [expected for _, expected in MARGIN_RATES]


@pytest.mark.parametrize("name, expected", [
    ("dce_market", ["ANY", "IOC", "ANY"]),
    ("czce_fak", ["LIMIT", "IOC", "ANY"]),
    ("shfe_fok", ["LIMIT", "IOC", "ALL", "FINISHED"]),
    ("shfe_gfd", ["LIMIT", "GFD", "ANY", "ALIVE"]),
    ("cancelled_by_id", ["FINISHED", 1]),
])
def test_accepted_order_forms(refusals, name, expected):
    assert refusals[name] == expected


TRADING_SCENARIO = """
symbol = "SHFE.rb2705"
orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
report("maps_before", [len(orders), len(trades), len(positions), str(orders), orders._unit_id, orders._user_key])
report("map_writes", [outcome(lambda: orders.__setitem__("x", None)),
                      outcome(lambda: orders.__delitem__("x")),
                      outcome(lambda: positions.__delitem__(symbol))])
quote = api.get_quote(symbol)
tick = quote.price_tick
# A sell above the best bid rests until the bid rises to it.
price = quote.ask_price1 + tick
order = api.insert_order(symbol, "SELL", "OPEN", 2, price)
report("resting", [order.status, order.volume_left, order.limit_price, order.direction, order.offset,
                   order._get_order_id(True)])
round_trip(api)
report("resting_after_round", [order.status, order.volume_left, order.is_online, quote.bid_price1 < price,
                               len(orders), order.order_id in orders])
filled_round = None
for step in range(1, 400):
    move_clock(SESSION_OPEN + step * SECOND)
    round_trip(api)
    if order.volume_left == 0:
        filled_round = [order.volume_left, order._get_volume_left(True), order._get_volume_left(False),
                        order.status, order._get_status(True), quote.bid_price1 >= price]
        break
report("filled_round", filled_round)
for _ in range(3):
    round_trip(api)
trade = next(iter(trades.values()))
position = api.get_position(symbol)
account = api.get_account()
report("trade", [trade.order_id == order.order_id, trade.volume, trade.price, trade.direction, trade.offset,
                 trade["exchange_trade_id"] == trade.trade_id, json.loads(repr(trade))["commission"]])
report("order", [order.status, order.is_dead, order.trade_price, order.volume_orign - order.volume_left])
report("position", [position.pos_short, position.pos_short_today, position.pos, position.open_price_short,
                    position.open_cost_short, position.margin, position._key, positions[symbol].pos_short,
                    position.open_cost_short == 2 * position.open_price_short * quote.volume_multiple])
report("account", [account.margin, account.commission, account.balance == account.ctp_balance,
                   account._key, account.currency])
report("maps_after", [len(orders), len(trades), len(positions), list(positions), orders._keys == list(orders),
                      orders._user_key])

# Close today's short at the best ask: crosses at once.
close = api.insert_order(symbol, "BUY", "CLOSETODAY", 2, quote.ask_price1)
for _ in range(4):
    round_trip(api)
report("close_today", [close.status, close.volume_left, close.offset, position.pos_short, position.pos_short_today,
                       len(trades), sorted(t.offset for t in trades.values())])
api.close()
"""


@pytest.fixture(scope="module")
def trading(tmp_path_factory):
    return run_python(tmp_path_factory.mktemp("trading"), TRADING_SCENARIO)


def test_maps_start_empty_and_refuse_writes(trading):
    assert trading["maps_before"] == [0, 0, 0, "{}", 0, ""]
    for kind, text in trading["map_writes"]:
        assert kind == "TypeError"
        assert "does not support item" in text


def test_limit_order_rests_then_fills_when_the_market_crosses(trading):
    status, volume_left, limit_price, direction, offset, previous_order_id = trading["resting"]
    assert (status, volume_left, direction, offset, previous_order_id) == ("ALIVE", 2, "SELL", "OPEN", "")
    assert trading["resting_after_round"] == ["ALIVE", 2, True, True, 1, True]
    # The round that filled it: the property and the current snapshot see the
    # fill, the previous snapshot still the resting order.
    assert trading["filled_round"] == [0, 2, 0, "FINISHED", "ALIVE", True]
    assert trading["order"] == ["FINISHED", True, limit_price, 2]


def test_order_trade_position_and_account_show_one_fill(trading):
    same_order, volume, price, direction, offset, alias_ok, commission = trading["trade"]
    assert same_order and alias_ok
    assert (volume, direction, offset) == (2, "SELL", "OPEN")
    assert price == trading["order"][2]
    pos_short, today, net, open_price, open_cost, margin, key, from_map, cost_ok = trading["position"]
    assert (pos_short, today, net, from_map) == (2, 2, -2, 2)
    assert open_price == price and cost_ok
    assert key == "LXSIM|0|SHFE.rb2705"
    account_margin, account_commission, alias_same, account_key, currency = trading["account"]
    assert account_margin == pytest.approx(margin) and margin > 0
    assert account_commission == pytest.approx(commission) and commission > 0
    assert alias_same and account_key == "LXSIM|0|CNY" and currency == "CNY"


def test_live_maps_grow_without_fetching_again(trading):
    orders, trades, positions, symbols, keys_match, user_key = trading["maps_after"]
    assert (orders, trades, positions, symbols, keys_match, user_key) == (1, 1, 1, ["SHFE.rb2705"], True, "LXSIM")


def test_close_today_on_shfe(trading):
    assert trading["close_today"] == ["FINISHED", 0, "CLOSETODAY", 0, 0, 2, ["CLOSETODAY", "OPEN"]]


RECORDS_SCENARIO = """
report("no_constructor", [outcome(lambda: lxkit2.Order()), outcome(lambda: lxkit2.Position())])
report("record_module", lxkit2.Order.__module__)
report("absent", [api.get_order("no-such-order") is None, api.get_trade("no-such-trade") is None])
# No instrument behind this position: its costs are NaN, never a crash.
orphan = api.get_position("SHFE.zz9999")
costs = lambda: [orphan.open_cost_long, orphan._get_open_cost_long(True), orphan._get_position_cost_short(False)]
report("orphan_before_round", [str(costs()), orphan.pos_long, len(orphan), orphan.symbol])
round_trip(api)
report("orphan_after_round", [str(costs()), orphan._get_pos_long(False), orphan._key])
account = api.get_account()
report("account_twins", [account._get_currency(True), account._get__user_key(False),
                         outcome(lambda: account._get_balance()), outcome(lambda: setattr(account, "balance", 1.0))])
api.close()
"""


def test_record_objects_without_data(tmp_path):
    values = run_python(tmp_path, RECORDS_SCENARIO)
    module = values["record_module"]
    assert values["no_constructor"] == [["TypeError", f"{module}.Order: No constructor defined!"],
                                        ["TypeError", f"{module}.Position: No constructor defined!"]]
    assert values["absent"] == [True, True]
    assert values["orphan_before_round"] == [str([math.nan] * 3), 0, 1, "SHFE.zz9999"]
    assert values["orphan_after_round"] == [str([math.nan] * 3), 0, "LXSIM|0|SHFE.zz9999"]
    currency, user_key, missing_argument, assignment = values["account_twins"]
    assert (currency, user_key) == ("CNY", "LXSIM")
    assert missing_argument[0] == "TypeError" and assignment[0] == "AttributeError"


ACCOUNT_REQUIRED_TEXT = "多账户模式下, 需要指定账户实例 account"
UNKNOWN_ACCOUNT_TEXT = "无该账户实例, 请确认账户实例参数 account 是否正确"


def test_with_two_accounts_every_call_names_one_of_them(tmp_path):
    values = run_python(tmp_path, """
        api.close()
        from lxkit2 import LxSim
        first, second = LxSim(account_id="first"), LxSim(account_id="second")
        stranger = LxSim(account_id="stranger")
        both = LxApi([first, second], auth=LxAuth("orders-user", "orders-password"), disable_print=True)
        calls = {
            "insert": lambda account: both.insert_order("SHFE.rb2705", "BUY", "OPEN", 1, 3400.0,
                                                         account=account).order_id,
            "cancel": lambda account: both.cancel_order("no-such-order", account=account),
            "account": lambda account: both.get_account(account=account).balance,
            "position": lambda account: both.get_position("SHFE.rb2705", account=account).pos_long,
            "orders": lambda account: len(both.get_order(account=account)),
        }
        def answers(account):
            answers = {}
            for name, call in calls.items():
                try:
                    answers[name] = ["ok", call(account)]
                except Exception as error:
                    answers[name] = [type(error).__name__, str(error)]
            return answers
        report("none", answers(None))
        report("stranger", answers(stranger))
        report("second", answers(second))
        report("first_orders", len(both.get_order(account=first)))
    """)
    for name in ("none", "stranger"):
        text = ACCOUNT_REQUIRED_TEXT if name == "none" else UNKNOWN_ACCOUNT_TEXT
        assert values[name] == {call: ["ValueError", text] for call in values[name]}, name
    named = values["second"]
    assert named["insert"][0] == "ok" and named["cancel"] == ["ok", None]
    assert named["account"] == ["ok", 10_000_000.0] and named["position"] == ["ok", 0]
    assert named["orders"] == ["ok", 1] and values["first_orders"] == 0

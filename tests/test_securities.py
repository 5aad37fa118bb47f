"""Securities trading from Python: the securities record classes and maps,
and a lone LxNzStock account trading on the simulated securities counter.

The counter and the synthetic market are in-process parts of the engine,
and the engine and its clock belong to the process, so every trading
scenario runs in an interpreter of its own. The clock is frozen with
`_mock_date_time` at a Monday 10:00 Beijing time (inside the exchanges'
morning session) and moved to the next days by the shared helper; the
counter's trading day ends at 16:00, so Tuesday 10:00 is the next day."""
import json
import math

import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

# ---- the classes, as tables -------------------------------------------------

# (attribute, docstring); every attribute has a `_get_` twin.
ACCOUNT_MEMBERS = [
    ("user_id", "资金账号."), ("currency", "币种"), ("available", "可用金额"), ("available_his", "期初可用"),
    ("buy_frozen_balance", "委托买入冻结金额"), ("buy_frozen_fee", "委托买入冻结费用"),
    ("buy_balance_today", "当日买入占用资金"), ("buy_fee_today", "当日买入费用"),
    ("sell_balance_today", "当日卖出释放资金"), ("sell_fee_today", "当日卖出交易费用金额"),
    ("deposit", "当日入今"), ("withdraw", "当日出金"), ("drawable", "可取资金"), ("market_value", "持仓市值"),
    ("asset", "总资产"), ("asset_his", "期初资产"), ("dividend_balance_today", "当日分红金额"),
    ("cost", "当前买入成本"), ("hold_profit", "持仓盈亏"), ("float_profit_today", "当日浮动盈亏"),
    ("real_profit_today", "当日实现盈亏"), ("profit_today", "当日盈亏"), ("profit_rate_today", "当日收益率"),
]
ACCOUNT_JSON = [name for name, _ in ACCOUNT_MEMBERS]

# (attribute, docstring, in the JSON text); every attribute has a twin.
POSITION_MEMBERS = [
    ("user_id", "资金账号.", True), ("exchange_id", "交易所代码", True), ("instrument_id", "证券代码", True),
    ("symbol", "证券代码", False), ("create_date", "建仓日期", True), ("volume_his", "期初持仓数量", False),
    ("volume", "当前数量", True), ("last_price", "最新价", True), ("buy_volume_today", "今买数量", True),
    ("buy_balance_today", "今买金额", True), ("buy_fee_today", "今买费用", True),
    ("sell_volume_today", "今卖数量", True), ("sell_balance_today", "今卖金额", True),
    ("sell_fee_today", "今卖费用", True), ("shared_volume_today", "今送股数量", True),
    ("devidend_balance_today", "今红利金额", True), ("buy_volume_his", "前买数量", False),
    ("buy_balance_his", "前买金额", False), ("buy_fee_his", "前买费用", False),
    ("sell_volume_his", "前卖数量", False), ("sell_balance_his", "前卖金额", False),
    ("sell_fee_his", "前卖费用", False), ("cost_his", "前买入成本", False), ("cost", "当前成本", True),
    ("market_value_his", "期初市值", False), ("market_value", "持仓市值", True),
    ("float_profit_today", "当日浮动盈亏", True), ("real_profit_today", "当日实现盈亏", True),
    ("profit_today", "当日盈亏", True), ("profit_rate_today", "当日收益率", True),
    ("hold_profit", "持仓盈亏", True), ("real_profit_total", "累计实现盈亏", True),
    ("real_profit_total_his", "期初累计实现盈亏", False), ("profit_total", "总盈亏", True),
    ("profit_rate_total", "累计收益率", True),
]
POSITION_JSON = [name for name, _, in_json in POSITION_MEMBERS if in_json]

# (attribute, docstring or None, has a twin)
ORDER_MEMBERS = [
    ("user_id", "资金账户", True), ("exchange_id", "交易所", True), ("instrument_id", "证券代码", True),
    ("order_id", "委托单号", True), ("volume_orign", "委托手数.", True), ("volume_left", "未成交手数.", True),
    ("limit_price", "委托价格.", True), ("insert_date_time", "下单时间.", True),
    ("status_msg", "委托单状态信息.", True), ("direction", "下单方向, BUY=买, SELL=卖.", False),
    ("price_type", "价格类型, ANY=市价, LIMIT=限价.", False), ("status", None, True),
]
ORDER_JSON = ["user_id", "exchange_id", "instrument_id", "order_id", "volume_orign", "volume_left", "limit_price",
              "insert_date_time", "status_msg", "direction", "price_type", "status"]

TRADE_MEMBERS = [
    ("user_id", "资金账户", True), ("trade_id", "成交合同编号", True), ("exchange_id", "交易所", True),
    ("instrument_id", "证券代码", True), ("order_id", "委托单号, 对应委托单的 order_id", True),
    ("exchange_trade_id", "交易所成交编号", True), ("price", "成交价格", True), ("volume", "成交手数", True),
    ("balance", "成交发生金额", True), ("fee", "成交手续费", True),
    ("direction", "下单方向, BUY=买, SELL=卖.", False),
    ("trade_date_time", "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.", False),
]
TRADE_JSON = ["user_id", "exchange_id", "instrument_id", "trade_id", "order_id", "exchange_trade_id", "price",
              "volume", "fee", "direction", "trade_date_time"]

CLASSES = {
    "SecurityAccount": [(name, doc, True) for name, doc in ACCOUNT_MEMBERS],
    "SecurityPosition": [(name, doc, True) for name, doc, _ in POSITION_MEMBERS],
    "SecuritiesOrder": ORDER_MEMBERS,
    "SecuritiesTrade": TRADE_MEMBERS,
}
MAPS = ["SecurityPositions", "SecuritiesOrders", "SecuritiesTrades"]


def own_members(cls):
    return [name for name in vars(cls) if not name.startswith("__") and not name.startswith("_pybind11")]


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_record_class_members_in_order(lxkit2, class_name):
    expected = []
    for name, _, has_twin in CLASSES[class_name]:
        expected += [name, "_get_" + name] if has_twin else [name]
    assert own_members(getattr(lxkit2, class_name)) == expected


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_record_class_docstrings(lxkit2, class_name):
    cls = getattr(lxkit2, class_name)
    assert [getattr(cls, name).__doc__ for name, _, _ in CLASSES[class_name]] == [
        doc for _, doc, _ in CLASSES[class_name]]
    twin = getattr(cls, "_get_" + CLASSES[class_name][0][0])
    assert twin.__doc__.splitlines()[0].endswith("arg0: bool) -> str")
    assert cls.__doc__ is None


@pytest.mark.parametrize("class_name", list(CLASSES))
def test_record_classes_have_no_constructor(lxkit2, class_name):
    with pytest.raises(TypeError, match="No constructor defined"):
        getattr(lxkit2, class_name)()


def test_module_registers_the_securities_classes_in_order(lxkit2):
    names = [name for name in vars(lxkit2.lxkit2) if name.startswith("Securit")]
    assert names == ["SecurityAccount", "SecurityPosition", "SecurityPositions", "SecuritiesOrder",
                     "SecuritiesOrders", "SecuritiesTrade", "SecuritiesTrades"]


def test_maps_document_the_user_key(lxkit2):
    for name in MAPS:
        assert getattr(lxkit2, name)._user_key.__doc__ == "多账户中用于区分用户"


# ---- trading scenarios -------------------------------------------------------

PRELUDE = """\
import datetime, json, math, os, time
os.environ.pop("LXKIT2_NZ_STOCK_URL", None)
import lxkit2
from lxkit2 import LxApi, LxAuth, LxNzStock

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
MONDAY = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
DAY = 86400 * 10**9

""" + MOVING_CLOCK + """
""" + REPORTING + """
def round_trip(api, rounds=1):
    for _ in range(rounds):
        api.wait_update(time.time() + 1)

def members(obj):
    return {name: getattr(obj, name) for name in NAMES[type(obj).__name__]}

"""

ETF = "SSE.510300"
STOCK = "SSE.600519"
FUTURE = "SHFE.rb2705"


def class_names_source():
    names = {name: [row[0] for row in rows] for name, rows in CLASSES.items()}
    return f"NAMES = {names!r}\nETF, STOCK, FUTURE = {ETF!r}, {STOCK!r}, {FUTURE!r}\n"


TRADING_SCENARIO = """
stock = LxNzStock()
api = LxApi(stock, auth=LxAuth("stock-user", "stock-password"), _mock_date_time=MONDAY)
key = stock._account_key
report("key", key)
report("rebound", [getattr(LxApi, name) is getattr(LxApi, twin) for name, twin in (
    ("get_account", "_get_stock_account"), ("get_order", "_get_stock_order"), ("get_trade", "_get_stock_trade"),
    ("get_position", "_get_stock_position"), ("insert_order", "_insert_stock_order"),
    ("cancel_order", "_cancel_stock_order"))])
account = api.get_account()
orders, trades, positions = api.get_order(), api.get_trade(), api.get_position()
report("types", [type(x).__name__ for x in (account, orders, trades, positions)])
report("maps_before", [[len(m), str(m), m._unit_id, m._user_key, m._keys] for m in (orders, trades, positions)])
report("account_before", [account.available, account.asset, account.currency, account.user_id])

etf, share = api.get_quote(ETF), api.get_quote(STOCK)
# A buy at the best ask fills at once, inside the insert.
buy = api.insert_order(ETF, "BUY", 100, etf.ask_price1)
report("buy_before_round", [type(buy).__name__, buy.status, buy.volume_left, buy._get_volume_left(False),
                            buy._get_status(True), buy._get_status(False), buy.status_msg])
round_trip(api)
report("buy", members(buy))
big = api.insert_order(STOCK, "BUY", 100, share.ask_price1)
round_trip(api)
report("big", members(big))
report("trades", {trade_key: members(trade) for trade_key, trade in trades.items()})
report("positions_monday", {symbol_key: members(p) for symbol_key, p in positions.items()})
report("account_monday", members(account))

# Refusals of the counter: a placeholder order with the reason, and a notice.
print("refusals-start", flush=True)
refused = {
    "t_plus_one": api.insert_order(ETF, "SELL", 100, etf.bid_price1),
    "odd_lot": api.insert_order(ETF, "BUY", 150, etf.ask_price1),
    "funds": api.insert_order(STOCK, "BUY", 100000, share.ask_price1),
    "not_security": api.insert_order(FUTURE, "BUY", 100, 3400.0),
}
print("refusals-end", flush=True)
report("refused", {name: [o.status, o.volume_left, o.volume_orign, o.status_msg, o.order_id]
                   for name, o in refused.items()})
report("python_refusals", [
    outcome(lambda: api.insert_order(ETF, "BUY", 0, 4.0)),
    outcome(lambda: api.insert_order("SSE.999999", "BUY", 0, 4.0)),
    outcome(lambda: api.insert_order("SSE.999999", "BUY", 100, 4.0)),
    outcome(lambda: api.insert_order(ETF, "BUY", 100, math.nan)),
    outcome(lambda: api.insert_order(ETF, "BUY", 100, math.inf)),
    outcome(lambda: api.insert_order(ETF, "buy", 100, 4.0)),
    outcome(lambda: api.cancel_order()),
    outcome(lambda: api.cancel_order(None)),
])

# A buy below the market rests and freezes funds until it is cancelled.
resting = api.insert_order(ETF, "BUY", 200, round(etf.bid_price1 - 50 * etf.price_tick, 3))
round_trip(api)
report("resting", [resting.status, resting.volume_left, account.buy_frozen_balance, account.buy_frozen_fee])
api.cancel_order(resting)
round_trip(api)
report("cancelled", [resting.status, resting.status_msg, account.buy_frozen_balance, account.buy_frozen_fee])
print("cancel-refusal-start", flush=True)
api.cancel_order(buy.order_id)
print("cancel-refusal-end", flush=True)

trade = next(t for t in trades.values() if t.order_id == buy.order_id)
trade_key = next(k for k, t in trades.items() if t.order_id == buy.order_id)
report("trade_lookup", [repr(api.get_trade(trade.trade_id)) == repr(trade),
                        repr(api.get_trade(trade_key)) == repr(trade),
                        api.get_trade("no-such-trade") is None, api.get_trade(key + "|no-such-trade") is None,
                        trade_key == key + "|" + trade.trade_id])
report("order_lookup", [repr(api.get_order(buy.order_id)) == repr(buy), api.get_order("no-such-order") is None,
                        api.get_position("SSE.510500") is None, repr(api.get_position(ETF)) == repr(positions[key + "|" + ETF])])
report("maps_monday", [[len(m), m._keys == list(m), m._user_key, m._unit_id, str(m).startswith("{'" + key + "|"),
                        all(k.startswith(key + "|") for k in m)] for m in (orders, trades, positions)])
report("map_str", str(positions) == "{" + ", ".join(f"'{k}': {v!r}" for k, v in positions.items()) + "}")
report("map_access", [outcome(lambda: positions[ETF]), outcome(lambda: positions.__setitem__("x", None)),
                      outcome(lambda: orders.__delitem__(buy.order_id)), outcome(lambda: trades.clear())])
report("json", {name: list(json.loads(repr(obj))) for name, obj in
                (("account", account), ("position", positions[key + "|" + ETF]), ("order", buy), ("trade", trade))})
report("json_values", [json.loads(repr(account))["currency"], json.loads(repr(buy))["status"],
                       json.loads(repr(buy))["direction"], json.loads(repr(buy))["price_type"],
                       json.loads(repr(trade))["direction"]])
report("lengths", [len(account), len(buy), len(trade), len(positions[key + "|" + ETF]),
                   str(account) == repr(account)])
report("misuse", [outcome(lambda: account._get_available()), outcome(lambda: account._get_available(prev=True)),
                  outcome(lambda: trade["price"]), outcome(lambda: setattr(buy, "status", "ALIVE")),
                  outcome(lambda: buy._get_direction), outcome(lambda: trade._get_trade_date_time)])
position = api.get_position(ETF)
report("is_changing", [api.is_changing(account, "available"), api.is_changing(position, "volume"),
                       api.is_changing(position, ["volume", "last_price"]), api.is_changing(buy, "status"),
                       api.is_changing(trade, "price"),
                       outcome(lambda: api.is_changing(account)), outcome(lambda: api.is_changing(position)),
                       outcome(lambda: api.is_changing(orders)), outcome(lambda: api.is_changing(trades)),
                       outcome(lambda: api.is_changing(positions))])

# The next trading day: today's figures become history, the buys sellable.
move_clock(MONDAY + DAY)
round_trip(api, 3)
report("positions_tuesday", {symbol_key: members(p) for symbol_key, p in positions.items()})
report("account_tuesday", members(account))
sell = api.insert_order(STOCK, "SELL", 100, share.bid_price1)
sell_etf = api.insert_order(ETF, "SELL", 100, None)
round_trip(api)
report("sells", [members(sell), members(sell_etf)])
report("sell_trades", [members(t) for t in trades.values() if t.order_id in (sell.order_id, sell_etf.order_id)])
report("positions_after_sells", {symbol_key: members(p) for symbol_key, p in positions.items()})
report("account_after_sells", members(account))

# The day after, the emptied holdings are gone; the objects held stay safe.
held = api.get_position(ETF)
move_clock(MONDAY + 2 * DAY)
round_trip(api, 3)
report("erased", [members(held), repr(held), len(held), held._get_volume(False), held._get_last_price(True),
                  str(positions), len(positions), api.get_position(ETF) is None])
api.close()
report("after_close", [outcome(call) for call in (
    api.get_account, api.get_order, api.get_trade, lambda: api.get_position(ETF), lambda: api.get_trade("1"),
    lambda: api.insert_order(ETF, "BUY", 100, 4.0), lambda: api.cancel_order("1"))])
"""


@pytest.fixture(scope="module")
def trading(tmp_path_factory):
    lines, values = run_scenario(tmp_path_factory.mktemp("securities"), PRELUDE,
                                 class_names_source() + TRADING_SCENARIO)
    values["lines"] = lines
    return values


def notices(lines):
    """The texts of the notices printed among `lines`, without their time."""
    return [line.partition(" - ")[2] for line in lines if " - 通知: " in line]


def commission(amount):
    return max(round(amount * 0.00025, 2), 5.0)


def stamp_duty(amount):
    return round(amount * 0.0005, 2)


def test_lone_securities_account_gets_the_securities_forms(trading):
    assert trading["rebound"] == [True] * 6
    assert trading["types"] == ["SecurityAccount", "SecuritiesOrders", "SecuritiesTrades", "SecurityPositions"]
    assert trading["account_before"][:3] == [10_000_000.0, 10_000_000.0, "CNY"]


def test_maps_start_empty(trading):
    assert trading["maps_before"] == [[0, "{}", 0, "", []]] * 3


def test_a_buy_at_the_ask_fills_at_once(trading):
    type_name, status, left, current_left, previous_status, latest_status, msg = trading["buy_before_round"]
    assert (type_name, status, left, current_left) == ("SecuritiesOrder", "FINISHED", 0, 0)
    assert (previous_status, latest_status, msg) == ("ALIVE", "FINISHED", "全部成交")
    buy = trading["buy"]
    assert (buy["direction"], buy["price_type"], buy["volume_orign"], buy["volume_left"]) == ("BUY", "LIMIT", 100, 0)
    assert buy["exchange_id"] == "SSE" and buy["instrument_id"] == "510300"


def test_fees_against_a_hand_computation(trading):
    by_order = {t["order_id"]: t for t in trading["trades"].values()}
    etf_trade, stock_trade = by_order[trading["buy"]["order_id"]], by_order[trading["big"]["order_id"]]
    for trade in (etf_trade, stock_trade):
        assert trade["balance"] == pytest.approx(trade["price"] * trade["volume"])
        assert trade["fee"] == pytest.approx(commission(trade["balance"]), abs=1e-9)
        assert trade["trade_id"] == trade["exchange_trade_id"] and trade["direction"] == "BUY"
    assert etf_trade["fee"] == 5.0  # the minimum commission
    assert stock_trade["fee"] > 5.0
    spent = sum(t["balance"] + t["fee"] for t in (etf_trade, stock_trade))
    account = trading["account_monday"]
    assert account["available"] == pytest.approx(10_000_000.0 - spent, abs=0.005)
    assert account["buy_fee_today"] == pytest.approx(etf_trade["fee"] + stock_trade["fee"], abs=0.005)
    assert account["buy_balance_today"] == pytest.approx(etf_trade["balance"] + stock_trade["balance"], abs=0.005)
    position = trading["positions_monday"][trading["key"] + "|" + "SSE.510300"]
    assert (position["volume"], position["volume_his"], position["buy_volume_today"]) == (100, 0, 100)
    assert position["buy_fee_today"] == etf_trade["fee"]
    assert position["symbol"] == "SSE.510300" and position["create_date"] == "20261214"


# (case, status_msg of the placeholder order)
COUNTER_REFUSALS = [
    ("t_plus_one", "可卖股数不足: 委托卖出 100 股, 可卖 0 股; 当日买入的 100 股须到下一交易日才能卖出 (T+1)."),
    ("odd_lot", "买入股数 150 错误, 买入数量必须是 100 股的整数倍."),
    ("funds", "可用资金不足: "),
    ("not_security", "SHFE.rb2705 不是股票、基金或债券, 不能在证券账户下单."),
]


@pytest.mark.parametrize("case, text", COUNTER_REFUSALS, ids=[row[0] for row in COUNTER_REFUSALS])
def test_counter_refusals_reach_the_order_and_a_notice(trading, case, text):
    status, left, ordered, msg, order_id = trading["refused"][case]
    assert status == "FINISHED" and left == ordered
    assert msg.startswith(text)
    lines = trading["lines"]
    window = lines[lines.index("refusals-start") + 1:lines.index("refusals-end")]
    assert f"通知: 下单失败, 委托单ID:{order_id}, {msg}" in notices(window)


def test_refusals_before_anything_is_sent(trading):
    volume_text = "下单股数 0 错误, 请检查 volume 是否填写正确."
    price_text = "委托价格非法, 请检查价格是否填写正确."
    assert trading["python_refusals"] == [
        ["ValueError", volume_text], ["ValueError", volume_text],
        ["ValueError", "合约代码 SSE.999999 不存在, 请检查合约代码是否填写正确."],
        ["ValueError", price_text], ["ValueError", price_text],
        ["ValueError", "下单方向 buy 错误, 请检查 direction 是否填写正确."],
        ["ValueError", "撤单失败, 委托或委托单号不能为空."], ["ValueError", "撤单失败, 委托或委托单号不能为空."],
    ]


def test_resting_buy_freezes_funds_until_cancelled(trading):
    status, left, frozen_balance, frozen_fee = trading["resting"]
    assert (status, left) == ("ALIVE", 200) and frozen_balance > 0 and frozen_fee >= 5.0
    assert trading["cancelled"] == ["FINISHED", "已撤单", 0.0, 0.0]


def test_cancelling_a_finished_order_is_a_notice(trading):
    lines = trading["lines"]
    window = lines[lines.index("cancel-refusal-start") + 1:lines.index("cancel-refusal-end")]
    order_id = trading["buy"]["order_id"]
    assert notices(window) == [f"通知: 撤单失败, 委托单号:{order_id}, 委托单 {order_id} 已结束, 不能撤单."]


def test_lookups_by_id_and_by_key(trading):
    assert trading["trade_lookup"] == [True] * 5
    assert trading["order_lookup"] == [True] * 4


def test_maps_show_the_engine_tables(trading):
    key = trading["key"]
    # Orders: two fills, four refusals and the cancelled one; two trades; two holdings.
    assert trading["maps_monday"] == [[7, True, key, 0, True, True], [2, True, key, 0, True, True],
                                      [2, True, key, 0, True, True]]
    assert trading["map_str"] is True
    bare_symbol, assignment, deletion, clear = trading["map_access"]
    assert bare_symbol[0] == "KeyError"
    for kind, text in (assignment, deletion):
        assert kind == "TypeError" and "does not support item" in text
    assert clear[0] == "AttributeError"


def test_json_texts(trading):
    assert trading["json"] == {"account": ACCOUNT_JSON, "position": POSITION_JSON, "order": ORDER_JSON,
                               "trade": TRADE_JSON}
    assert trading["json_values"] == ["CNY", "FINISHED", "BUY", "LIMIT", "BUY"]
    assert trading["lengths"] == [1, 1, 1, 1, True]


def test_misuse_of_record_objects_raises(trading):
    no_argument, keyword, subscript, assignment, no_twin, no_time_twin = trading["misuse"]
    assert no_argument[0] == keyword[0] == "TypeError"
    assert subscript[0] == "TypeError" and subscript[1].endswith("SecuritiesTrade' object is not subscriptable")
    assert assignment[0] == no_twin[0] == no_time_twin[0] == "AttributeError"


def test_is_changing_on_securities_objects(trading):
    unsupported = ["RuntimeError", "当前数据结构暂不支持 ischanging 用法."]
    assert trading["is_changing"] == [False, False, False, False, False] + [unsupported] * 5


def test_settlement_moves_today_into_history(trading):
    key = trading["key"]
    monday = trading["positions_monday"][key + "|SSE.510300"]
    tuesday = trading["positions_tuesday"][key + "|SSE.510300"]
    assert (tuesday["volume"], tuesday["volume_his"], tuesday["buy_volume_today"], tuesday["buy_volume_his"]) == (
        100, 100, 0, 100)
    assert tuesday["buy_balance_today"] == 0.0 and tuesday["buy_fee_today"] == 0.0
    assert tuesday["buy_balance_his"] == monday["buy_balance_today"]
    assert tuesday["buy_fee_his"] == monday["buy_fee_today"]
    assert tuesday["cost_his"] == monday["cost"]
    account = trading["account_tuesday"]
    assert account["buy_balance_today"] == 0.0 and account["buy_fee_today"] == 0.0
    assert account["available_his"] == account["available"] == trading["account_monday"]["available"]


def test_next_day_sells_pay_commission_and_stamp_duty(trading):
    sell, market_sell = trading["sells"]
    assert (sell["status"], sell["volume_left"], sell["direction"]) == ("FINISHED", 0, "SELL")
    assert (market_sell["status"], market_sell["price_type"], market_sell["volume_left"]) == ("FINISHED", "ANY", 0)
    assert math.isnan(market_sell["limit_price"])
    trades = trading["sell_trades"]
    assert len(trades) == 2
    for trade in trades:
        assert trade["direction"] == "SELL"
        assert trade["fee"] == pytest.approx(commission(trade["balance"]) + stamp_duty(trade["balance"]), abs=1e-9)
    account = trading["account_after_sells"]
    received = sum(t["balance"] - t["fee"] for t in trades)
    assert account["available"] == pytest.approx(trading["account_tuesday"]["available"] + received, abs=0.005)
    assert account["sell_fee_today"] == pytest.approx(sum(t["fee"] for t in trades), abs=0.005)
    for position in trading["positions_after_sells"].values():
        assert (position["volume"], position["sell_volume_today"]) == (0, 100)


def test_an_erased_position_reads_its_missing_values(trading):
    values, text, length, current_volume, previous_price, map_text, map_length, lookup = trading["erased"]
    expected = {name: ("" if name in ("user_id", "exchange_id", "instrument_id", "symbol", "create_date") else
                       0 if name.startswith(("volume", "buy_volume", "sell_volume", "shared_volume")) else "nan")
                for name, _, _ in POSITION_MEMBERS}
    assert {name: ("nan" if isinstance(v, float) and math.isnan(v) else v) for name, v in values.items()} == expected
    assert (text, length, current_volume, map_text, map_length, lookup) == ("{}", 1, 0, "{}", 0, True)
    assert math.isnan(previous_price)


def test_calls_after_close_are_refused(trading):
    assert trading["after_close"] == [["RuntimeError", "LxApi 实例已关闭."]] * 7


def test_no_rebinding_with_a_futures_account_beside(tmp_path):
    _, values = run_scenario(tmp_path, PRELUDE, """
        from lxkit2 import LxSim
        sim = LxSim()
        api = LxApi([sim, LxNzStock()], auth=LxAuth("stock-user", "stock-password"), _mock_date_time=MONDAY,
                    disable_print=True)
        report("rebound", [getattr(LxApi, name) is getattr(LxApi, "_get_stock_" + name[4:])
                           for name in ("get_account", "get_order", "get_trade", "get_position")])
        report("futures_forms", [type(api.get_account(account=sim)).__name__,
                                 type(api.get_order(account=sim)).__name__])
        api.close()
    """)
    assert values["rebound"] == [False] * 4
    assert values["futures_forms"] == ["Account", "Orders"]

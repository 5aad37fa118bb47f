"""K-line and tick series as live DataFrames, and is_changing, on the
synthetic market.

The engine and its clock belong to the process, so every scenario runs in a
fresh interpreter with the clock frozen at a Monday inside SHFE's morning
session; scenarios move it forward themselves (see tests/scenario.py for
the way a refused construction moves the clock). A frame is checked against a
second series of another length over the same chart: a separate window and
separate arrays that must show the same rows."""
import textwrap

import pytest
from scenario import MOVING_CLOCK, REPORTING, run_scenario

PRELUDE = """\
import datetime, gc, json, math, time
import numpy as np
import pandas as pd
import lxkit2
from lxkit2 import LxApi, LxAuth

BEIJING = datetime.timezone(datetime.timedelta(hours=8))
SESSION_OPEN = int(datetime.datetime(2026, 12, 14, 10, 0, 0, tzinfo=BEIJING).timestamp()) * 10**9
SECOND = 10**9
SYMBOL = "SHFE.rb2705"
clock = SESSION_OPEN

""" + MOVING_CLOCK + """
def advance_clock(seconds):
    global clock
    clock += int(seconds * SECOND)
    move_clock(clock)

def step(api, seconds):
    advance_clock(seconds)
    return api.wait_update(time.time() + 2)

""" + REPORTING + """
api = LxApi(auth=LxAuth("series-user", "series-password"), _mock_date_time=SESSION_OPEN, disable_print=True)
"""

KLINE_COLUMNS = [
    ["datetime", "int64"], ["symbol", "object"], ["duration", "int32"], ["id", "int32"], ["open", "float64"],
    ["high", "float64"], ["low", "float64"], ["close", "float64"], ["volume", "int64"], ["open_oi", "int32"],
    ["close_oi", "int32"],
]
TICK_COLUMNS = (
    [["datetime", "int64"], ["symbol", "object"], ["duration", "int32"], ["id", "int32"],
     ["last_price", "float64"], ["average", "float64"], ["highest", "float64"], ["lowest", "float64"]]
    + [[f"{side}_{kind}{level}", "float64" if kind == "price" else "int32"]
       for side in ("ask", "bid") for level in range(1, 6) for kind in ("price", "volume")]
    + [["volume", "int64"], ["amount", "float64"], ["open_interest", "int32"]]
)

TICK_LENGTH_TEXT = "Tick 数据序列长度 {} 错误, 请检查序列长度是否填写正确."
KLINE_LENGTH_TEXT = "K 线数据序列长度错误, 请检查参数是否填写正确."
KLINE_DURATION_TEXT = "K 线数据周期 {} 错误, 请检查参数是否填写正确."
KLINE_SYMBOLS_TEXT = "不支持订阅多个合约的 K 线, 请检查参数是否填写正确."
UNKNOWN_TEXT = "合约代码 SHFE.xx2705 不存在, 请检查合约代码是否填写正确."
UNSUPPORTED_TEXT = "当前数据结构暂不支持 ischanging 用法."

# (case id, call as Python source, [exception type, text]); a text of None
# fixes only the type (the binding library's own message).
REQUEST_REFUSALS = [
    ("tick_length_zero", 'api.get_tick_serial(SYMBOL, 0)', ["ValueError", TICK_LENGTH_TEXT.format(0)]),
    ("tick_length_negative", 'api.get_tick_serial(SYMBOL, -7)', ["ValueError", TICK_LENGTH_TEXT.format(-7)]),
    ("tick_symbol_checked_first", 'api.get_tick_serial("SHFE.xx2705", 0)', ["ValueError", UNKNOWN_TEXT]),
    ("kline_length_zero", 'api.get_kline_serial(SYMBOL, 60, 0)', ["ValueError", KLINE_LENGTH_TEXT]),
    ("kline_length_before_all", 'api.get_kline_serial(None, -60, 0)', ["ValueError", KLINE_LENGTH_TEXT]),
    ("kline_duration_zero", 'api.get_kline_serial(SYMBOL, 0)', ["ValueError", KLINE_DURATION_TEXT.format(0)]),
    ("kline_duration_negative", 'api.get_kline_serial(SYMBOL, -60)', ["ValueError", KLINE_DURATION_TEXT.format(-60)]),
    ("kline_duration_not_whole_days", 'api.get_kline_serial(SYMBOL, 90000)',
     ["ValueError", KLINE_DURATION_TEXT.format(90000)]),
    ("kline_duration_before_symbols", 'api.get_kline_serial(None, 0)', ["ValueError", KLINE_DURATION_TEXT.format(0)]),
    ("kline_two_symbols", 'api.get_kline_serial([SYMBOL, "SHFE.rb2710"], 60)', ["ValueError", KLINE_SYMBOLS_TEXT]),
    ("kline_empty_list", 'api.get_kline_serial([], 60)', ["ValueError", KLINE_SYMBOLS_TEXT]),
    ("kline_none", 'api.get_kline_serial(None, 60)', ["ValueError", KLINE_SYMBOLS_TEXT]),
    ("kline_tuple", 'api.get_kline_serial((SYMBOL,), 60)', ["ValueError", KLINE_SYMBOLS_TEXT]),
    ("kline_unknown_symbol", 'api.get_kline_serial("SHFE.xx2705", 60)', ["ValueError", UNKNOWN_TEXT]),
    ("kline_list_of_number", 'api.get_kline_serial([5], 60)', ["RuntimeError", None]),
    ("tick_symbol_not_text", 'api.get_tick_serial(5)', ["TypeError", None]),
]

# (class name, text of the form with a key, text of the form without)
RECORD_KEY_ERRORS = [
    ("Account", "账户对象异常: 账户信息缺失", "账户对象异常: 属性 user_key 缺失或错误"),
    ("Order", "委托单对象异常, 委托单账户信息缺失.", "委托单对象异常, 属性 user_key 缺失或错误"),
    ("Position", "持仓对象异常: 账户信息缺失", "持仓对象异常, 属性 user_key 缺失或错误"),
    ("Orders", None, "委托单对象异常, 属性 user_key 缺失或错误"),
    ("Trades", None, "成交对象异常, 属性 user_key 缺失或错误"),
    ("Positions", None, "持仓对象异常, 属性 user_key 缺失或错误"),
]


def run_python(tmp_path, code):
    """name -> value of every `report` of PRELUDE + code, run on its own."""
    return run_scenario(tmp_path, PRELUDE, code, timeout=600)[1]


def test_frames_have_their_columns_dtypes_and_constant_columns(tmp_path):
    values = run_python(tmp_path, """
        for name, frame in [("kline", api.get_kline_serial(SYMBOL, 60, 30)),
                            ("day", api.get_kline_serial([SYMBOL], 86400, 5)),
                            ("tick", api.get_tick_serial(SYMBOL, 40))]:
            report(name + "_columns", [[column, str(dtype)] for column, dtype in frame.dtypes.items()])
            report(name + "_shape", list(frame.shape))
            report(name + "_symbols", sorted(set(frame.symbol)))
            report(name + "_durations", sorted(set(int(value) for value in frame.duration)))
            report(name + "_index", [int(frame.index[0]), int(frame.index[-1])])
            report(name + "_ids", [int(value) for value in frame.id.diff().iloc[1:].unique()])
            report(name + "_read_only", not frame["close" if name != "tick" else "last_price"].values.flags.writeable)
        report("accepted_durations", [outcome(lambda d=d: api.get_kline_serial(SYMBOL, d, 3)) for d in (1, 172800)])
    """)
    assert values["kline_columns"] == values["day_columns"] == KLINE_COLUMNS
    assert values["tick_columns"] == TICK_COLUMNS
    assert (values["kline_shape"], values["day_shape"], values["tick_shape"]) == ([30, 11], [5, 11], [40, 31])
    assert values["kline_symbols"] == values["day_symbols"] == values["tick_symbols"] == ["SHFE.rb2705"]
    assert (values["kline_durations"], values["day_durations"], values["tick_durations"]) == ([60], [86400], [0])
    assert (values["kline_index"], values["tick_index"]) == ([0, 29], [0, 39])
    assert values["kline_ids"] == values["tick_ids"] == [1], "consecutive rows of the chart"
    assert values["kline_read_only"] and values["tick_read_only"]
    assert values["accepted_durations"] == [["ok", ""], ["ok", ""]]


def test_frames_follow_the_market_in_place(tmp_path):
    values = run_python(tmp_path, """
        klines = api.get_kline_serial(SYMBOL, 60, 20)
        ticks = api.get_tick_serial(SYMBOL, 50)
        arrays = [klines._mgr.blocks[i].values for i in range(11)]
        frame_id = id(klines)
        report("same_frame", api.get_kline_serial(SYMBOL, 60, 20) is klines)
        report("same_arrays", all(a is b for a, b in zip(arrays, [b.values for b in
                                  api.get_kline_serial(SYMBOL, 60, 20)._mgr.blocks])))
        first_bar, first_tick = int(klines.id.iloc[-1]), int(ticks.id.iloc[-1])
        rows = []
        for _ in range(12):
            step(api, 25)
            # A series of another length: its own window and arrays over the same chart.
            check = api.get_kline_serial(SYMBOL, 60, 7)
            tick_check = api.get_tick_serial(SYMBOL, 9)
            rows.append({
                "id": int(klines.id.iloc[-1]),
                "check_id": int(check.id.iloc[-1]),
                "close_attr": float(klines.close.iloc[-1]),
                "close_item_values": float(klines["close"].values[-1]),
                "close_row": float(klines.iloc[-1]["close"]),
                "close_check": float(check.close.iloc[-1]),
                "volume_row": int(klines.iloc[-1]["volume"]),
                "volume_check": int(check.volume.iloc[-1]),
                "last_rows_equal": bool((klines.iloc[-7:, 3:].to_numpy() == check.iloc[:, 3:].to_numpy()).all()),
                "tick_id": int(ticks.id.iloc[-1]),
                "tick_check_id": int(tick_check.id.iloc[-1]),
                "tick_price": float(ticks["last_price"].iloc[-1]),
                "tick_check_price": float(tick_check.last_price.values[-1]),
                "datetime_increasing": bool((klines.datetime.diff().iloc[1:] > 0).all()),
            })
        report("rows", rows)
        report("first", [first_bar, first_tick])
        report("still_same_objects", id(klines) == frame_id and all(
            block.values is array for block, array in zip(klines._mgr.blocks, arrays)))
        report("blocks", len(klines._mgr.blocks))
    """)
    assert values["same_frame"] and values["same_arrays"] and values["still_same_objects"]
    assert values["blocks"] == 11, "no consolidation"
    rows = values["rows"]
    for row in rows:
        assert row["id"] == row["check_id"]
        assert row["close_attr"] == row["close_item_values"] == row["close_row"] == row["close_check"]
        assert row["volume_row"] == row["volume_check"]
        assert row["last_rows_equal"] and row["datetime_increasing"]
        assert row["tick_id"] == row["tick_check_id"]
        assert row["tick_price"] == row["tick_check_price"]
    first_bar, first_tick = values["first"]
    assert rows[-1]["id"] >= first_bar + 4, "five minutes bring new bars"
    assert rows[-1]["tick_id"] > first_tick + 100


LIFETIME_SCENARIO = """
    ticks = api.get_tick_serial(SYMBOL, 1000)
    klines = api.get_kline_serial(SYMBOL, 60, 200)
    kept = []
    for round_number in range(16):
        # Slices, views, .values and columns taken now, with a copy of what they showed;
        # the newest row still forms, so only the rows before it are compared.
        kept.append((ticks.last_price.iloc[-300:].values, ticks.last_price.iloc[-300:-1].to_numpy(copy=True)))
        kept.append((ticks["volume"].values[-50:], ticks["volume"].values[-50:-1].copy()))
        kept.append((klines.close.values, klines.close.values[:-1].copy()))
        kept.append((klines.iloc[-20:].close.values, klines.iloc[-20:-1].close.to_numpy(copy=True)))
        kept.append((klines["close"], klines["close"].values[:-1].copy()))  # a column held as it is
        step(api, 60)
    report("tick_rows", int(ticks.id.iloc[-1]))
    report("moved_intact", all(np.array_equal(view[:len(copy)], copy, equal_nan=True) for view, copy in kept))
    api.close()
    del api, ticks, klines
    gc.collect()
    advance_clock(60)
    report("closed_intact", all(np.array_equal(view[:len(copy)], copy, equal_nan=True) for view, copy in kept))
    report("sum", float(sum(np.nansum(view) for view, copy in kept)))
"""


def test_derived_arrays_keep_their_rows_after_moves_and_close(tmp_path):
    values = run_python(tmp_path, LIFETIME_SCENARIO)
    assert values["tick_rows"] > 2 * 1024, "the tick window crossed chunk boundaries (merges, freed arrays)"
    assert values["moved_intact"] and values["closed_intact"]


def test_kline_change_test_follows_the_forming_bar(tmp_path):
    values = run_python(tmp_path, """
        klines = api.get_kline_serial(SYMBOL, 60, 10)
        api.get_kline_serial(SYMBOL, 60, 3)  # a shorter one: the longest answers
        keys = ["open", "high", "low", "close", "volume", "open_oi", "close_oi", "datetime", "id", "symbol"]
        cases = []
        for _ in range(14):
            before = klines.iloc[-1].copy()
            updated = step(api, 7)
            row = klines.iloc[-1]
            new_bar = int(row["id"]) != int(before["id"])
            for key in keys:
                value_changed = key in keys[:7] and row[key] != before[key]
                # A plain copy of the frame is looked up through its columns.
                cases.append([key, new_bar or bool(value_changed), api.is_changing(row, key),
                              api.is_changing(klines, key), api.is_changing(klines.copy(), key)])
            cases.append(["<row>", True, api.is_changing(row), api.is_changing(klines)])
            cases.append(["<keys>", new_bar or bool(row["close"] != before["close"]),
                          api.is_changing(row, ["datetime", "close"]), api.is_changing(klines, ["datetime", "close"])])
            # An empty list answers false only when the bar's fields decide.
            cases.append(["<no keys>", new_bar, api.is_changing(row, []), api.is_changing(klines, [])])
            earlier = klines.iloc[-3]
            cases.append(["<earlier row>", False, api.is_changing(earlier), api.is_changing(earlier, "close")])
        report("cases", cases)
        # A round in which the chart did not change answers false for everything.
        api.get_quote(SYMBOL)
        api.wait_update(time.time() + 0.2)
        report("quiet", [api.is_changing(klines), api.is_changing(klines.iloc[-1], "close")])
    """)
    frame_mismatch = [case for case in values["cases"] if case[0] not in ("<earlier row>",) and case[3] != case[1]]
    row_mismatch = [case for case in values["cases"] if case[2] != case[1]]
    copy_mismatch = [case for case in values["cases"] if len(case) > 4 and case[4] != case[3]]
    assert not row_mismatch and not frame_mismatch and not copy_mismatch
    close_answers = {case[2] for case in values["cases"] if case[0] == "close"}
    assert close_answers == {True, False}, "the close moved in some rounds and not in others"
    assert any(case[0] == "datetime" and case[1] for case in values["cases"]), "a new bar came"
    assert any(case[0] == "open" and not case[1] for case in values["cases"]), "a bar's open stayed"
    assert values["quiet"] == [False, False]


def test_tick_change_test_and_frame_edges(tmp_path):
    values = run_python(tmp_path, """
        ticks = api.get_tick_serial(SYMBOL, 30)
        previous_last = int(ticks.id.iloc[-1])
        step(api, 3)
        last = int(ticks.id.iloc[-1])
        report("ids", [previous_last, last])
        report("frame", api.is_changing(ticks))
        report("row_new", api.is_changing(ticks.iloc[-1]))
        report("row_first_new", api.is_changing(ticks.iloc[-1 - (last - previous_last - 1)]))
        report("row_old", api.is_changing(ticks.iloc[-1 - (last - previous_last)]))
        report("row_key_ignored", api.is_changing(ticks.iloc[-1], "no such key"))
        report("empty_frame", api.is_changing(ticks.iloc[0:0]))
        report("plain_frame", api.is_changing(pd.DataFrame({"duration": [0], "symbol": ["SHFE.rb2710"], "id": [1]})))
        report("no_duration", outcome(lambda: api.is_changing(pd.DataFrame({"symbol": [SYMBOL]}))))
        report("keyword", outcome(lambda: api.is_changing(ticks, key="last_price")))
        report("unsupported", outcome(lambda: api.is_changing(object())))
        # isinstance believes what __class__ claims, and so does the test.
        claims_frame = type("ClaimsFrame", (), {"__class__": pd.DataFrame})()
        claims_row = type("ClaimsRow", (), {"__class__": pd.Series})()
        report("claims_frame", outcome(lambda: api.is_changing(claims_frame)))
        report("claims_row", outcome(lambda: api.is_changing(claims_row, "x")))
        report("unsupported_with_key", api.is_changing(object(), "x"))
        report("unsupported_with_keys", api.is_changing(object(), []))
    """)
    previous_last, last = values["ids"]
    assert last > previous_last + 1
    assert values["frame"] and values["row_new"] and values["row_first_new"]
    assert not values["row_old"]
    assert values["row_key_ignored"], "a tick test does not look at keys"
    assert not values["empty_frame"] and not values["plain_frame"]
    assert values["no_duration"][0] == "KeyError"
    assert values["keyword"][0] == "TypeError"
    assert values["unsupported"] == ["RuntimeError", UNSUPPORTED_TEXT]
    assert values["claims_frame"] == ["TypeError", "object of type 'ClaimsFrame' has no len()"]
    assert values["claims_row"] == ["TypeError", "'ClaimsRow' object is not subscriptable"]
    assert not values["unsupported_with_key"] and not values["unsupported_with_keys"]


def test_a_frame_test_follows_its_carried_key_and_the_series_requested_since(tmp_path):
    # A frame's test keeps the series its key named while neither the frame
    # nor the API object's series changed: each change must reach the next
    # test. Rows are tested without that, and answer what the frame must.
    values = run_python(tmp_path, """
        OTHER = "SHFE.rb2710"
        ticks = api.get_tick_serial(SYMBOL, 30)
        klines = api.get_kline_serial(SYMBOL, 60, 5)
        step(api, 3)
        answers = [["own", api.is_changing(ticks), api.is_changing(ticks, "close")]]
        object.__setattr__(ticks, "_series_key", (OTHER, 0))
        answers.append(["no tick series yet", api.is_changing(ticks)])
        other_ticks = api.get_tick_serial(OTHER, 5)
        for _ in range(3):
            step(api, 3)
            answers.append(["tick series since", api.is_changing(ticks), api.is_changing(other_ticks.iloc[-1])])
        object.__setattr__(klines, "_series_key", (OTHER, 60))
        answers.append(["no kline series yet", api.is_changing(klines, "datetime")])
        other_klines = api.get_kline_serial(OTHER, 60, 5)
        for _ in range(4):
            step(api, 20)
            answers.append(["kline series since", api.is_changing(klines, "datetime"),
                            api.is_changing(other_klines.iloc[-1], "datetime")])
        object.__setattr__(ticks, "_series_key", (SYMBOL, 0))
        step(api, 3)
        answers.append(["own again", api.is_changing(ticks), api.is_changing(ticks.iloc[-1])])
        report("answers", answers)
    """)
    answers = values["answers"]
    assert answers[0] == ["own", True, True]
    assert answers[1] == ["no tick series yet", False]
    assert answers[2:5] == [["tick series since", True, True]] * 3
    assert answers[5] == ["no kline series yet", False]
    followed = answers[6:10]
    assert all(case[1] == case[2] for case in followed) and any(case[1] for case in followed), followed
    assert answers[-1] == ["own again", True, True]


def test_record_change_tests(tmp_path):
    fake_classes = "\n".join(
        f"class {name}:\n    _user_key = 'nobody'\n    _key = 'nobody'\n    _unit_id = 0\n    unit_id = 0\n"
        f"    order_id = '1'\n" for name, _, _ in RECORD_KEY_ERRORS)
    values = run_python(tmp_path, fake_classes + textwrap.dedent("""
        fakes = {cls.__name__: cls() for cls in (Account, Order, Position, Orders, Trades, Positions)}
        report("key_errors", {name: [outcome(lambda f=f: api.is_changing(f, "x")), outcome(lambda f=f: api.is_changing(f))]
                              for name, f in fakes.items()})
        empty = Orders()  # as the map of an account that has no order yet
        empty._user_key = ""
        report("empty_orders", api.is_changing(empty))

        quote = api.get_quote(SYMBOL)
        account = api.get_account()
        orders = api.get_order()
        position = api.get_position(SYMBOL)
        positions = api.get_position()
        trades = api.get_trade()
        results = []
        for round_number in range(6):
            if round_number == 2:
                order = api.insert_order(SYMBOL, "BUY", "OPEN", 1, quote.ask_price1 + 50)
                # The order was made and filled in the rounds the insertion waited through.
                report("after_insert", [api.is_changing(orders), api.is_changing(order),
                                        api.is_changing(order, "status"), api.is_changing(order, "order_id"),
                                        api.is_changing(trades), api.is_changing(order, ["order_id", "status"])])
            if round_number == 4:
                api.wait_update(time.time() + 0.5)
            else:
                # The last round goes far enough for the price to move.
                step(api, 120 if round_number == 5 else 2)
            def field(obj, key):
                getter = getattr(obj, "_get_" + key)
                before, now = getter(True), getter(False)
                if isinstance(before, float):
                    if math.isnan(before) and math.isnan(now):
                        return False
                    return not abs(now - before) < 1e-6
                return before != now
            results.append({
                "quote": api.is_changing(quote),
                "quote_fields": [[key, api.is_changing(quote, key), api.is_changing(quote) and field(quote, key)]
                                 for key in ("last_price", "volume", "instrument_id", "datetime")],
                "quote_keys": [api.is_changing(quote, ["volume", "last_price"]),
                               api.is_changing(quote, "volume") or api.is_changing(quote, "last_price")],
                "orders": api.is_changing(orders),
                "account": api.is_changing(account),
                "account_balance": [api.is_changing(account, "balance"),
                                    api.is_changing(account) and field(account, "balance")],
                "position": api.is_changing(position),
                "positions": api.is_changing(positions),
                "trades": api.is_changing(trades),
                "order": api.is_changing(order) if round_number >= 2 else None,
                "order_status": api.is_changing(order, "status") if round_number >= 2 else None,
            })
        report("results", results)
        trade = next(iter(trades.values()))
        report("trade", [api.is_changing(trade, "price"), outcome(lambda: api.is_changing(trade))])
        report("no_getter", outcome(lambda: api.is_changing(quote, "no_such_field")))
        report("empty_keys", api.is_changing(quote, []))
    """))
    for name, with_key, without_key in RECORD_KEY_ERRORS:
        got_with, got_without = values["key_errors"][name]
        if with_key is None:
            assert got_with == ["ok", ""], name  # form 1 answers false for the maps
        else:
            assert got_with == ["KeyError", repr(with_key)], name
        assert got_without == ["KeyError", repr(without_key)], name
    assert values["empty_orders"] is False
    results = values["results"]
    for result in results:
        for key, answer, expected in result["quote_fields"]:
            assert answer == expected, key
        assert result["quote_keys"][0] == result["quote_keys"][1]
        assert result["account_balance"][0] == result["account_balance"][1]
    assert any(result["quote"] for result in results)
    assert values["after_insert"] == [True] * 6, "a new order: every field is new"
    # Once the position is held, its funds and the position maps change in
    # exactly the rounds in which the price it is marked at moved.
    price_moved = [result["quote_fields"][0][1] for result in results]
    assert price_moved[5]
    for result, moved in list(zip(results, price_moved))[3:]:
        assert [result["account"], result["positions"], result["position"]] == [moved] * 3
    quiet = results[4]
    assert [quiet["orders"], quiet["order"], quiet["order_status"], quiet["trades"]] == [False] * 4
    assert values["trade"] == [False, ["RuntimeError", UNSUPPORTED_TEXT]]
    assert values["no_getter"][0] == "AttributeError"
    assert values["empty_keys"] is False


@pytest.fixture(scope="module")
def refusals(tmp_path_factory):
    calls = ",\n".join(f"    {case!r}: outcome(lambda: {source})" for case, source, _ in REQUEST_REFUSALS)
    return run_python(tmp_path_factory.mktemp("refusals"), "report('outcomes', {\n" + calls + "\n})\n")["outcomes"]


@pytest.mark.parametrize("case,source,expected", REQUEST_REFUSALS, ids=[case[0] for case in REQUEST_REFUSALS])
def test_series_request_refusals(refusals, case, source, expected):
    kind, text = expected
    assert refusals[case][0] == kind
    if text is not None:
        assert refusals[case][1] == text


OWN_COLUMNS_TEXT = ("K 线/Tick 序列 DataFrame 自带的列 {} 随行情实时更新, 不能替换、删除或原地改动; 请在副本上操作 "
                    "(例如 df = klines.copy()), 或者把结果存入新的列 (例如 klines[\"ma\"] = ...).")


# Changes to a live frame in place: (case, Python source over `frame`, its own
# price column `own` and `all_but(frame, column)`, a condition true in every
# cell but the last of the column; what becomes of it; a check of what it
# did, when taken). What becomes of it is the own columns the refusal names
# ("own" for the price column, "all" for every own column, "floats" for the
# float columns, which the empty rows before the first bar or tick hold as
# NaN), None when it is taken, or one of these per copy-on-write setting.
# Every frame holds a column of its own, "ma", when a change is made.
NUMPY_READ_ONLY = ["ValueError", "putmask: output array is read-only"]
IN_PLACE_CHANGES = [
    # Columns put in another's place or removed.
    ("set", "frame[own] = 1.0", ("own",), None),
    ("attribute", "setattr(frame, own, 1.0)", ("own",), None),
    ("list", 'frame[[own, "volume"]] = 1.0', ("own", "volume"), None),
    ("loc_column", "frame.loc[:, own] = 1.0", ("own",), None),
    ("symbol_column", 'frame.loc[:, "symbol"] = "SHFE.rb2710"', ("symbol",), None),
    ("cell", "frame.loc[0, own] = 1.0", ("own",), None),
    ("symbol_cell", 'frame.at[0, "symbol"] = "SHFE.rb2710"', ("symbol",), None),
    ("delete", "del frame[own]", ("own",), None),
    ("pop", 'frame.pop("volume")', ("volume",), None),
    ("drop", "frame.drop(columns=own, inplace=True)", ("own",), None),
    ("insert_own_name", "frame.insert(0, own, 1.0, allow_duplicates=True)", ("own",), None),
    # Names, order and index.
    ("rename", 'frame.rename(columns={own: "price"}, inplace=True)', ("own",), None),
    ("rename_all", "frame.rename(columns=str.upper, inplace=True)", ("all",), None),
    ("rename_added_as_own", 'frame.rename(columns={"ma": own}, inplace=True)', ("own",), None),
    ("set_columns", "frame.columns = [name.upper() for name in frame.columns]", ("all",), None),
    ("set_columns_added_as_own", "frame.columns = list(frame.columns[:-1]) + [own]", ("own",), None),
    ("sort_columns", "frame.sort_index(axis=1, inplace=True)", ("all",), None),
    ("set_index_labels", "frame.index = frame.index + 1", ("all",), None),
    ("rename_rows", "frame.rename(index={0: -1}, inplace=True)", ("all",), None),
    ("rename_index", 'frame.rename_axis("bar", inplace=True)', ("all",), None),
    ("reset_index", "frame.reset_index(inplace=True)", ("all",), None),
    ("reset_index_drop", "frame.reset_index(drop=True, inplace=True)", ("all",), None),
    ("set_index", 'frame.set_index("datetime", inplace=True)', ("all",), None),
    ("set_index_kept", 'frame.set_index("datetime", drop=False, inplace=True)', ("all",), None),
    ("set_index_added", 'frame.set_index("ma", inplace=True)', ("all",), None),
    ("sort_rows", 'frame.sort_values("id", ascending=False, inplace=True)', ("all",), None),
    ("drop_rows", "frame.drop(index=[0], inplace=True)", ("all",), None),
    ("new_row", "frame.loc[len(frame), own] = 1.0", ("all",), None),
    # Values.
    ("fillna", "frame.fillna({own: 0.0}, inplace=True)", ("own",), None),
    ("fillna_all", "frame.fillna(0.0, inplace=True)", ("floats",), None),
    ("bfill", "frame.bfill(inplace=True)", ("floats",), None),
    ("interpolate", 'frame.interpolate(limit_direction="both", inplace=True)', ("floats",), None),
    ("where", "frame.where(all_but(frame, own), -1.0, inplace=True)", ("own",), None),
    ("mask", "frame.mask(~all_but(frame, own), -1.0, inplace=True)", ("own",), None),
    ("replace", "frame.replace({own: {frame[own].iloc[-1]: -1.0}}, inplace=True)", ("own",), None),
    ("update", "frame.update(pd.DataFrame({own: -1.0}, index=frame.index))", ("own",), None),
    ("eval", 'frame.eval(f"{own} = {own} + 1", inplace=True)', ("own",), None),
    # A column series is a read-only view of the live memory: in place, it
    # is numpy's to refuse; under copy-on-write the series takes a copy.
    ("column_fillna", "frame[own].fillna(0.0, inplace=True)", {"default": NUMPY_READ_ONLY, "copy_on_write": None},
     None),
    ("column_replace", "frame[own].replace(frame[own].iloc[-1], -1.0, inplace=True)",
     {"default": NUMPY_READ_ONLY, "copy_on_write": None}, None),
    # The strategy's own columns.
    ("rename_added", 'frame.rename(columns={"ma": "ma2"}, inplace=True)', None, 'added() == ["ma2"]'),
    ("set_columns_added", 'frame.columns = list(frame.columns[:-1]) + ["ma2"]', None, 'added() == ["ma2"]'),
    ("name_columns", 'frame.rename_axis(columns="field", inplace=True)', None, 'frame.columns.name == "field"'),
    ("replace_added", 'frame["ma"] = frame["ma"] * 2', None,
     'frame["ma"].iloc[-1] == 2 * frame[own].rolling(3).mean().iloc[-1]'),
    ("fillna_added", 'frame.fillna({"ma": -1.0}, inplace=True)', None,
     'frame["ma"].notna().all() and frame["ma"].iloc[0] == -1.0'),
    ("where_added", 'frame.where(all_but(frame, "ma"), -1.0, inplace=True)', None, 'frame["ma"].iloc[-1] == -1.0'),
    ("replace_value_added", 'frame.replace({"ma": {frame["ma"].iloc[-1]: -1.0}}, inplace=True)', None,
     'frame["ma"].iloc[-1] == -1.0'),
    ("insert_first", 'frame.insert(0, "first", 1.0)', None, 'added() == ["first", "ma"]'),
    ("drop_added", 'frame.drop(columns="ma", inplace=True)', None, "added() == []"),
    ("delete_added", 'del frame["ma"]', None, "added() == []"),
    ("nothing_to_drop", 'frame.dropna(axis=1, how="all", inplace=True)', None, 'added() == ["ma"]'),
]


@pytest.fixture(scope="module")
def in_place_changes(tmp_path_factory):
    changes = {case: [source, check] for case, source, _, check in IN_PLACE_CHANGES}
    return run_python(tmp_path_factory.mktemp("in_place"), """
        import warnings
        warnings.simplefilter("ignore")  # pandas' notes on chained assignment and on object columns
        CHANGES = """ + repr(changes) + """
        # The charts hold the rows their first request asked for: a longer
        # window holds empty rows before them.
        api.get_kline_serial(SYMBOL, 60, 20)
        api.get_tick_serial(SYMBOL, 20)
        LENGTH = 30

        def all_but(frame, column):
            condition = pd.DataFrame(True, index=frame.index, columns=frame.columns)
            condition.iloc[-1, condition.columns.get_loc(column)] = False
            return condition

        def try_changes(request, longer, own):
            frame = request()
            names = list(frame.columns)
            arrays = [block.values for block in frame._mgr.blocks]
            seen = {"floats": [name for name in names if frame[name].dtype.kind == "f"], "names": names,
                    "empty_rows": int(frame[own].isna().sum())}
            for case, (source, check) in CHANGES.items():
                for name in [name for name in frame.columns if name not in names]:
                    del frame[name]
                frame.columns.name = None
                frame["ma"] = frame[own].rolling(3).mean()
                scope = {"frame": frame, "own": own, "all_but": all_but, "pd": pd, "np": np,
                         "added": lambda: [name for name in frame.columns if name not in names]}
                result = outcome(lambda: exec(source, scope))
                # What the market holds now, read through another window.
                rows = longer()
                manager = frame._mgr
                intact = {
                    "same_frame": request() is frame,
                    "own_columns": [name for name in frame.columns if name in names] == names,
                    "columns": list(frame.columns) == names + ["ma"] or result[0] == "ok",
                    "index": frame.index.equals(pd.RangeIndex(LENGTH)) and frame.index.name is None,
                    "live": all(manager.blocks[manager.blknos[frame.columns.get_loc(name)]].values is array
                                for name, array in zip(names, arrays)),
                    "rows": all(np.array_equal(frame[name].to_numpy(), rows[name].to_numpy()[-LENGTH:],
                                               equal_nan=frame[name].dtype.kind == "f") for name in names),
                }
                seen[case] = [result, [key for key, held in intact.items() if not held],
                              bool(eval(check, scope)) if result[0] == "ok" and check else None]
            return seen

        KINDS = [
            ("kline", lambda: api.get_kline_serial(SYMBOL, 60, LENGTH),
             lambda: api.get_kline_serial(SYMBOL, 60, LENGTH + 5), "close"),
            ("tick", lambda: api.get_tick_serial(SYMBOL, LENGTH), lambda: api.get_tick_serial(SYMBOL, LENGTH + 5),
             "last_price"),
        ]
        seen = {kind: {} for kind, _, _, _ in KINDS}
        for mode in ("default", "copy_on_write"):
            pd.set_option("mode.copy_on_write", mode == "copy_on_write")
            for kind, request, longer, own in KINDS:
                seen[kind][mode] = try_changes(request, longer, own)
        report("seen", seen)

        # And the frames go on following the market.
        frames = {kind: request() for kind, request, _, _ in KINDS}
        last_ids = {kind: int(frame.id.iloc[-1]) for kind, frame in frames.items()}
        for _ in range(6):
            step(api, 25)
        report("followed", {
            kind: [int(frames[kind].id.iloc[-1]) > last_ids[kind],
                   all(np.array_equal(frames[kind][name].to_numpy(), longer()[name].to_numpy()[-LENGTH:])
                       for name in seen[kind]["default"]["names"] if name not in seen[kind]["default"]["floats"]),
                   all(np.array_equal(frames[kind][name].to_numpy(), longer()[name].to_numpy()[-LENGTH:],
                                      equal_nan=True) for name in seen[kind]["default"]["floats"])]
            for kind, _, longer, _ in KINDS
        })
    """)


@pytest.mark.parametrize("copy_on_write", ["default", "copy_on_write"])
@pytest.mark.parametrize("kind", ["kline", "tick"])
@pytest.mark.parametrize("case,source,expected,check", IN_PLACE_CHANGES, ids=[case[0] for case in IN_PLACE_CHANGES])
def test_a_live_frame_is_changed_in_place_only_in_columns_of_the_strategys_own(
        in_place_changes, case, source, expected, check, kind, copy_on_write):
    seen = in_place_changes["seen"][kind][copy_on_write]
    assert seen["empty_rows"] == 10  # what the value cases change
    result, broken, checked = seen[case]
    if isinstance(expected, dict):
        expected = expected[copy_on_write]
    if expected is None:
        assert result == ["ok", ""]
        assert checked is (True if check else None)
    elif isinstance(expected, list):
        assert result == expected
    else:
        own = "close" if kind == "kline" else "last_price"
        words = {"own": [own], "all": seen["names"], "floats": seen["floats"]}
        named = {name for word in expected for name in words.get(word, [word])}
        assert result == ["ValueError", OWN_COLUMNS_TEXT.format(
            ", ".join(name for name in seen["names"] if name in named))]
    # Whatever happened, the series' frame is the one the strategy holds,
    # with its own columns as they were, each over its live array.
    assert broken == []


@pytest.mark.parametrize("kind", ["kline", "tick"])
def test_a_live_frame_follows_the_market_after_the_changes(in_place_changes, kind):
    assert in_place_changes["followed"][kind] == [True, True, True]


def test_a_live_frame_keeps_its_own_columns_and_takes_new_ones(tmp_path):
    values = run_python(tmp_path, """
        klines = api.get_kline_serial(SYMBOL, 60, 20)
        ticks = api.get_tick_serial(SYMBOL, 30)

        # The common habit, and columns of the strategy's own that come and go.
        klines["ma"] = klines["close"].rolling(5).mean()
        ticks["mid"] = (ticks.ask_price1 + ticks.bid_price1) / 2
        klines["gone"] = 1.0
        del klines["gone"]
        copy = klines.copy()
        copy["close"] = 1.0
        copy.loc[0, "open"] = 2.0
        report("copy", [type(copy).__name__, float(copy.close.iloc[-1]), float(copy.open.iloc[0])])

        first = int(klines.id.iloc[-1])
        for _ in range(6):
            step(api, 25)
        check = api.get_kline_serial(SYMBOL, 60, 7)
        tick_check = api.get_tick_serial(SYMBOL, 5)
        own = list(klines.columns[:11])
        report("live", {
            "new_bars": int(klines.id.iloc[-1]) - first,
            "same_rows": bool((klines[own].iloc[-7:, 3:].to_numpy() == check.iloc[:, 3:].to_numpy()).all()),
            "close": float(klines.close.iloc[-1]) == float(check.close.iloc[-1]),
            "ticks": int(ticks.id.iloc[-1]) == int(tick_check.id.iloc[-1]),
            "added": [list(klines.columns[11:]), list(ticks.columns[31:])],
            "copy_kept": float(copy.close.iloc[-1]),
        })
    """)
    assert values["copy"] == ["DataFrame", 1.0, 2.0]
    live = values["live"]
    assert live["new_bars"] >= 2
    assert live["same_rows"] and live["close"] and live["ticks"]
    assert live["added"] == [["ma"], ["mid"]]
    assert live["copy_kept"] == 1.0

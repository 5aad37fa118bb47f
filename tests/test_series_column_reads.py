"""Column reads of live series in a backtest, round after round: the column
series a frame hands out again must show the rows of the round it is read in,
also after the window has moved into other chunks of the chart's store, and
a column the strategy holds must keep the rows it showed."""
import pytest
from scenario import REPORTING, run_scenario

PRELUDE = """\
import datetime
import weakref
import numpy as np
import lxkit2
from lxkit2 import LxApi, LxAuth, LxBacktest, LxSim

""" + REPORTING

ROUNDS = 5000

SCENARIO = f"""
api = LxApi(LxSim(), auth=LxAuth("reads-user", "reads-password"), disable_print=True,
            backtest=LxBacktest(datetime.datetime(2024, 3, 4, 8, 0), datetime.datetime(2024, 3, 8, 16, 0)))
quote = api.get_quote("SHFE.rb2405")
ticks = api.get_tick_serial("SHFE.rb2405", 300)
klines = api.get_kline_serial("SHFE.rb2405", 60, 40)
first_id = int(ticks["id"].values[-1])
mismatches = []
held = []  # (column held as it was read, a copy of its values then)
reused_while_held = 0
previous = None
volume_kept = weakref.ref(ticks["volume"])
volume_reused = 0
for round_number in range({ROUNDS}):
    api.wait_update()
    row, bar = ticks.iloc[-1], klines.iloc[-1]  # rows are built anew at every read
    reads = {{
        "item_values": ticks["last_price"].values[-1],
        "attribute_iloc": ticks.last_price.iloc[-1],
        "item_to_numpy": ticks["last_price"].to_numpy()[-1],
        "quote": quote.last_price,
    }}
    for name, value in reads.items():
        if value != row["last_price"]:
            mismatches.append([round_number, name, float(value), float(row["last_price"])])
    volume_reused += ticks["volume"] is volume_kept()
    if ticks["volume"].values[-1] != row["volume"] or ticks.id.values[-1] != row["id"]:
        mismatches.append([round_number, "volume_id"])
    if klines["close"].values[-1] != bar["close"] or klines.close.iloc[-1] != bar["close"]:
        mismatches.append([round_number, "kline_close"])
    column = ticks["last_price"]
    reused_while_held += column is previous
    if round_number % 700 == 0:
        held.append((column, column.values.copy(), column.index.copy()))
        renamed = ticks["volume"]
        renamed.name = "renamed"
        del renamed
    previous = column
    del column
report("ticks", int(ticks["id"].values[-1]) - first_id)
report("mismatches", mismatches[:5])
report("reused", [reused_while_held, volume_reused])
report("held_intact", all(np.array_equal(column.values, values) and column.index.equals(index)
                          and column.name == "last_price" for column, values, index in held))
report("held_not_handed_out", all(ticks["last_price"] is not column for column, _, _ in held))
volume = ticks["volume"]
report("volume_series", [volume.name, str(volume.dtype), len(volume), int(volume.index[-1])])
api.close()
"""


def test_column_reads_follow_every_round_and_held_columns_keep_their_rows(tmp_path):
    values = run_scenario(tmp_path, PRELUDE, SCENARIO, timeout=600)[1]
    assert values["ticks"] > 2 * 1024, "the window crossed chunk boundaries"
    assert values["mismatches"] == []
    assert values["held_intact"] and values["held_not_handed_out"]
    assert values["volume_series"] == ["volume", "int64", 300, 299]
    # A column series nobody holds is handed out again (renamed back after
    # a rename), one the strategy still holds never is.
    assert values["reused"] == [0, ROUNDS]


# What a strategy may do to a column's `.values` while it holds it, before
# letting it go: the array is the one the kept series' block holds, and the
# next read must not show the alteration or take the array away from the
# strategy's weak reference. A strategy that keeps the values until the next
# read (`closes = klines["close"].values` in a loop) holds the block's array
# during that read; the array it held the round before is free by then, and
# must be as good as a new one when it is handed out again.
ALTERATIONS_SCENARIO = """
api = LxApi(LxSim(), auth=LxAuth("reads-user", "reads-password"), disable_print=True,
            backtest=LxBacktest(datetime.datetime(2024, 3, 4, 8, 0), datetime.datetime(2024, 3, 8, 16, 0)))
ticks = api.get_tick_serial("SHFE.rb2405", 300)
watched = []  # (weak reference to a values array, its rows when it was read)
ALTERATIONS = [
    lambda values: watched.append((weakref.ref(values), values.copy())),
    lambda values: setattr(values, "shape", (1, len(values))),
    lambda values: setattr(values, "dtype", np.uint64),
    lambda values: setattr(values, "strides", (0,)),
    lambda values: values.flags.writeable and setattr(values.flags, "writeable", False),
]
wrong = []
values = held = None
writeable = ticks["volume"].values.flags.writeable  # as the frame's arrays are
for round_number in range(ROUNDS):
    api.wait_update()
    row = ticks.iloc[-1]
    values = ticks["volume"].values
    if (values.shape, str(values.dtype), values[-1], values[-2], values.flags.writeable) != (
            (300,), "int64", row["volume"], ticks.iloc[-2]["volume"], writeable):
        wrong.append([round_number, str(values.dtype), list(values.shape)])
    if watched and watched[-1][0]() is not None and not np.array_equal(watched[-1][0](), watched[-1][1]):
        wrong.append([round_number, "watched"])
    if held is not None and not np.array_equal(held[0], held[1]):
        wrong.append([round_number, "held"])
    if round_number % 10 == 0:
        ALTERATIONS[round_number // 10 % len(ALTERATIONS)](values)
    held = (values, values.copy()) if HOLD else None
    if not HOLD:
        del values
report("wrong", wrong[:5])
api.close()
"""


@pytest.mark.parametrize("hold", [False, True], ids=["released", "held_until_the_next_read"])
def test_what_a_strategy_did_to_a_columns_values_never_reaches_the_next_read(tmp_path, hold):
    code = f"ROUNDS = {ROUNDS}\nHOLD = {hold}\n" + ALTERATIONS_SCENARIO
    values = run_scenario(tmp_path, PRELUDE, code, timeout=600)[1]
    assert values["wrong"] == []

"""lxkit2._df: frames whose columns are the given arrays themselves.

The series re-point their arrays in place; here the arrays' contents are
rewritten in place instead, which reaches a frame only through the very
array objects as well. These tests pin the pandas internals the module
relies on, for the pinned pandas version."""
import copy
import inspect
import pickle
import warnings
import weakref

import numpy as np
import pandas as pd
import pytest

from lxkit2 import _df

NAMES = ["datetime", "symbol", "duration", "id", "close", "volume"]
LENGTH = 8


def make_arrays():
    arrays = [np.zeros((1, LENGTH), dtype=dtype) for dtype in ("int64", "object", "int32", "int32", "float64", "int64")]
    arrays[1][0, :] = "SHFE.rb2705"
    arrays[3][0, :] = np.arange(LENGTH)
    arrays[4][0, :] = np.arange(LENGTH) + 3400.0
    return arrays


def advance(arrays, close):
    """What a move does to the values a frame sees: new rows in the same arrays."""
    # The module's arrays are read-only to Python; the engine writes them.
    writeable = arrays[4].flags.writeable
    arrays[3].flags.writeable = arrays[4].flags.writeable = True
    arrays[3][0, :] += 1
    arrays[4][0, :-1] = arrays[4][0, 1:]
    arrays[4][0, -1] = close
    arrays[3].flags.writeable = arrays[4].flags.writeable = writeable


def make_read_only_arrays():
    """The arrays as the module hands them over: none can be written."""
    arrays = make_arrays()
    for array in arrays:
        array.flags.writeable = False
    return arrays


def test_the_pinned_pandas_version():
    # The frame relies on pandas internals: a new pandas needs these tests first.
    assert pd.__version__ == "2.3.3"


def test_each_column_is_its_array_in_a_block_of_its_own():
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == NAMES and list(frame.index) == list(range(LENGTH))
    assert len(frame._mgr.blocks) == len(arrays)
    assert all(block.values is array for block, array in zip(frame._mgr.blocks, arrays))


READS = [
    ("attribute", lambda frame: frame.close.iloc[-1]),
    ("item_values", lambda frame: frame["close"].values[-1]),
    ("row", lambda frame: frame.iloc[-1]["close"]),
    ("loc", lambda frame: frame.loc[LENGTH - 1, "close"]),
    ("at", lambda frame: frame.at[LENGTH - 1, "close"]),
    ("items", lambda frame: dict(frame.items())["close"].iloc[-1]),
    ("tail", lambda frame: frame.tail(1).close.iloc[0]),
]


@pytest.mark.parametrize("name,read", READS, ids=[name for name, _ in READS])
def test_every_read_sees_the_arrays_after_a_change(name, read):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    assert read(frame) == 3407.0
    for close in (3500.0, 3501.5, 3499.0):
        advance(arrays, close)
        assert read(frame) == close, name


def test_frame_operations_never_merge_the_live_blocks():
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    frame["ma"] = frame.close.rolling(3).mean()  # a column of the strategy's own
    frame.sum(numeric_only=True)
    frame.values
    frame.copy()
    frame._consolidate_inplace()
    frame.describe()
    assert all(block.values is array for block, array in zip(frame._mgr.blocks, arrays))
    advance(arrays, 3600.0)
    assert frame.close.iloc[-1] == frame["close"].values[-1] == frame.iloc[-1]["close"] == 3600.0


def test_derived_frames_and_columns_are_plain_and_keep_their_values():
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    derived = frame.iloc[-3:].copy()
    column = frame.close.copy()
    assert type(derived) is pd.DataFrame and type(frame.close) is pd.Series
    advance(arrays, 3600.0)
    assert derived.close.iloc[-1] == 3407.0 and column.iloc[-1] == 3407.0


def test_a_repeated_request_gets_the_same_frame_while_it_is_held():
    arrays = make_arrays()
    names = list(NAMES)
    frame = _df.get_dataframe(names, arrays, LENGTH)
    assert _df.get_dataframe(names, arrays, LENGTH) is frame
    other = make_arrays()
    assert _df.get_dataframe(names, other, LENGTH) is not frame


def test_names_and_arrays_must_pair_up():
    with pytest.raises(ValueError):
        _df.get_dataframe(NAMES[:-1], make_arrays(), LENGTH)


KEYS = [
    ("name", lambda frame: frame["close"]),
    ("names", lambda frame: frame[["close", "id"]]),
    ("rows", lambda frame: frame[2:5]),
    ("mask", lambda frame: frame[frame["close"] > 3403.0]),
]


@pytest.mark.parametrize("name,select", KEYS, ids=[name for name, _ in KEYS])
def test_every_kind_of_key_selects_what_a_plain_frame_would(name, select):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    plain = pd.DataFrame({column: array[0].copy() for column, array in zip(NAMES, arrays)})
    got, expected = select(frame), select(plain)
    if isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(got, expected)
    else:
        pd.testing.assert_frame_equal(got, expected)
    with pytest.raises(KeyError):
        frame["missing"]


@pytest.mark.parametrize("reads_before", [0, 3])  # the first read, and one handed out again
def test_a_column_carries_the_frame_attrs_and_flags(reads_before):
    frame = _df.get_dataframe(NAMES, make_arrays(), LENGTH)
    for _ in range(reads_before):
        frame["close"].values[-1]
    column = frame["close"]
    assert column.name == "close" and column.attrs == {} and column.flags.allows_duplicate_labels
    frame.attrs["source"] = {"bars": 1}
    frame.flags.allows_duplicate_labels = False
    column = frame["close"]
    assert column.attrs == {"source": {"bars": 1}} and column.attrs["source"] is not frame.attrs["source"]
    assert not column.flags.allows_duplicate_labels


def test_a_column_after_a_rename_is_found_by_its_new_name():
    frame = _df.get_dataframe(NAMES, make_arrays(), LENGTH)
    frame["ma"] = frame["close"] * 2  # only a column of the strategy's own can be renamed
    frame["ma"]  # kept, and let go
    frame.columns = NAMES + ["MA"]
    assert frame["MA"].iloc[-1] == 2 * 3407.0
    with pytest.raises(KeyError):
        frame["ma"]


def move(frame, arrays, name, close):
    """What a move does to the frame: the column's array shows other memory.
    Arrays cannot be re-pointed from Python, so the block takes a new array."""
    position = NAMES.index(name)
    moved = arrays[position].copy()
    moved[0, :-1] = moved[0, 1:]
    moved[0, -1] = close
    frame._mgr.blocks[position].values = moved
    arrays[position] = moved


def test_a_column_shows_the_memory_of_the_moment_it_is_read():
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    held = frame["close"]
    values = frame["close"].values
    frame["close"]  # read and let go: the frame may hand this one out again
    for close in (3500.0, 3501.5):
        move(frame, arrays, "close", close)
        assert frame["close"].iloc[-1] == close and frame["close"].values[-1] == close
    assert held.iloc[-1] == 3407.0 and held.iloc[0] == 3400.0
    assert values[-1] == 3407.0
    assert held is not frame["close"]



COLUMN_READS = [("item", lambda frame: frame["close"]), ("attribute", lambda frame: frame.close)]


@pytest.mark.parametrize("copy_on_write", [False, True], ids=["default", "copy_on_write"])
@pytest.mark.parametrize("name,read", COLUMN_READS, ids=[name for name, _ in COLUMN_READS])
def test_a_column_read_while_the_last_one_is_held_is_a_column_as_pandas_makes_it(name, read, copy_on_write):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    plain = pd.DataFrame({column: array[0].copy() for column, array in zip(NAMES, arrays)})
    # (pandas warns of the write to the plain frame's cached column below)
    with pd.option_context("mode.copy_on_write", copy_on_write, "mode.chained_assignment", None):
        held = read(frame)
        made = read(frame)  # `held` may not be handed out again
        expected = plain["close"]
        assert made is not held
        pd.testing.assert_series_equal(made, expected)
        assert made.attrs == {} and made.flags.allows_duplicate_labels and made.flags._obj() is made
        assert sorted(vars(made)) == sorted(vars(frame._get_item_cache("close")))  # pandas' own, uncached
        assert np.shares_memory(made.values, arrays[4])
        # A write to the series reaches the frame exactly when it reaches a
        # plain frame's column.
        made.iloc[0] = expected.iloc[0] = 1.0
        assert (arrays[4][0, 0] == 1.0) == (plain["close"].iloc[0] == 1.0)
        for close in (3500.0, 3501.5):
            move(frame, arrays, "close", close)
            assert read(frame).iloc[-1] == close
        assert held.iloc[-1] == made.iloc[-1] == 3407.0
        del held
        made_again = read(frame)  # the made one is the kept one now
        assert made_again is not made and made_again.iloc[-1] == 3501.5
        del made, made_again
        kept = weakref.ref(read(frame))
        assert read(frame) is kept(), name


MUTATIONS = [
    ("name", lambda column: setattr(column, "name", "other")),
    ("attrs", lambda column: column.attrs.update(source="strategy")),
    ("flags", lambda column: setattr(column.flags, "allows_duplicate_labels", False)),
    ("index", lambda column: setattr(column, "index", pd.RangeIndex(1, LENGTH + 1))),
    ("sorted", lambda column: column.sort_values(ascending=False, inplace=True)),
    ("renamed", lambda column: column.rename("other", inplace=True)),
]


@pytest.mark.parametrize("name,mutate", MUTATIONS, ids=[name for name, _ in MUTATIONS])
@pytest.mark.parametrize("reads_before", [0, 3])  # the first read, and one handed out again
def test_what_is_done_to_a_column_never_reaches_the_next_read(name, mutate, reads_before):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    plain = pd.DataFrame({column: array[0].copy() for column, array in zip(NAMES, arrays)})
    for _ in range(reads_before):
        frame["close"].values[-1]
    mutate(frame["close"])
    column = frame["close"]
    pd.testing.assert_series_equal(column, plain["close"])
    assert column.attrs == {} and column.flags.allows_duplicate_labels, name
    assert column.values[-1] == 3407.0 and len(column.values) == LENGTH


@pytest.mark.parametrize("copy_on_write", [False, True], ids=["default", "copy_on_write"])
def test_column_values_are_the_live_memory_as_pandas_hands_them_out(copy_on_write):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    plain = pd.DataFrame({column: array[0].copy() for column, array in zip(NAMES, arrays)})
    with pd.option_context("mode.copy_on_write", copy_on_write):
        for name, array in zip(NAMES, arrays):
            values, expected = frame[name].values, plain[name].values
            assert type(values) is type(expected) and values.dtype == expected.dtype
            assert values.flags.writeable == expected.flags.writeable == (not copy_on_write)
            assert np.shares_memory(values, array) and list(values) == list(expected)



def test_column_values_follow_the_copy_on_write_option_from_read_to_read():
    # The option is read again only when pandas' option store changed: every
    # change between two reads must still reach the next one.
    frame = _df.get_dataframe(NAMES, make_arrays(), LENGTH)
    settings = [False, True, True, False, True, False, False]
    seen = []
    try:
        for copy_on_write in settings:
            pd.set_option("mode.copy_on_write", copy_on_write)
            seen.append([frame["close"].values.flags.writeable, frame.volume.values.flags.writeable])
    finally:
        pd.reset_option("mode.copy_on_write")
    assert seen == [[not copy_on_write] * 2 for copy_on_write in settings]
    assert frame["close"].values.flags.writeable


def add_column(frame, arrays):
    frame["ma"] = frame.close.rolling(3).mean()  # a column of the strategy's own
    return frame, "close"


def rename_added(frame, arrays):
    add_column(frame, arrays)
    frame.rename(columns={"ma": "MA"}, inplace=True)  # a manager pandas built, with the live arrays put back
    return frame, "close"


def numbers_only(frame, arrays):
    # A frame over the arrays but the symbol's: pandas builds the row.
    kept = [position for position, name in enumerate(NAMES) if name != "symbol"]
    return _df._new_frame([NAMES[i] for i in kept], [arrays[i] for i in kept], LENGTH), "close"


ROW_FRAMES = [
    ("as_made", lambda frame, arrays: (frame, "close")),
    ("column_added", add_column),
    ("added_renamed", rename_added),
    ("numbers_only", numbers_only),
]


@pytest.mark.parametrize("name,shape", ROW_FRAMES, ids=[name for name, _ in ROW_FRAMES])
@pytest.mark.parametrize("position", [0, 3, -1])
def test_a_row_holds_what_a_plain_frame_row_holds(name, shape, position):
    arrays = make_arrays()
    frame, close = shape(_df.get_dataframe(NAMES, arrays, LENGTH), arrays)
    plain = pd.DataFrame({column: frame[column].values.copy() for column in frame.columns})
    row, expected = frame.iloc[position], plain.iloc[position]
    pd.testing.assert_series_equal(row, expected)
    assert [type(value) for value in row.values] == [type(value) for value in expected.values], name
    advance(arrays, 3600.0)
    assert row[close] == expected[close] and frame.iloc[-1][close] == 3600.0


SHARING = [
    ("infer_objects", lambda column: column.infer_objects(copy=False)),  # the same block in a new series
    ("held_values", lambda column: column.values),  # the array the block held
]


@pytest.mark.parametrize("name,share", SHARING, ids=[name for name, _ in SHARING])
def test_what_shares_a_column_keeps_its_rows_after_a_move(name, share):
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    frame["close"]  # kept, and let go
    shared = share(frame["close"])
    for close in (3500.0, 3501.5):
        move(frame, arrays, "close", close)
        assert frame["close"].iloc[-1] == close and frame.close.values[-1] == close
    assert shared[-1 if name == "held_values" else LENGTH - 1] == 3407.0, name


def test_values_follow_the_block_pandas_puts_in_a_columns_place():
    arrays = make_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    with pd.option_context("mode.copy_on_write", True):
        for _ in range(3):  # the column handed out again
            frame["close"].values[-1]
        column = frame["close"]
        column.iloc[-1] = 1.0  # the column gets a block of its own
        assert column.values[-1] == column.iloc[-1] == column.to_numpy()[-1] == 1.0
        assert frame["close"].values[-1] == frame.close.iloc[-1] == 3407.0


# The frame's own columns are never replaced (see below): these write a
# column of the strategy's own named as a K-line frame's own column, on a
# frame over the arrays but the close's.
ATTRIBUTE_WRITES = [
    ("column_set", lambda frame: (frame.__setitem__("close", 0.5), setattr(frame, "close", 1.5))),
    ("attribute_set", lambda frame: setattr(frame, "close", 5)),
    ("attribute_list", lambda frame: setattr(frame, "close", [1, 2])),
    ("deleted_then_set", lambda frame: (frame.__setitem__("close", 0.5), frame.__delitem__("close"),
                                        setattr(frame, "close", 7), frame.insert(0, "close", 9.0))),
    ("other_name", lambda frame: setattr(frame, "strategy_state", 3)),
]


@pytest.mark.parametrize("name,write", ATTRIBUTE_WRITES, ids=[name for name, _ in ATTRIBUTE_WRITES])
def test_attribute_reads_and_writes_go_as_on_a_plain_frame(name, write):
    arrays = make_arrays()
    kept = [position for position, name in enumerate(NAMES) if name != "close"]
    frame = _df._new_frame([NAMES[i] for i in kept], [arrays[i] for i in kept], LENGTH)
    frame.volume  # a kept column series
    plain = pd.DataFrame({column: frame[column].values.copy() for column in frame.columns})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        write(frame)
        write(plain)
    assert [str(warning.message) for warning in caught[::2]] == [str(warning.message) for warning in caught[1::2]]
    assert list(frame.columns) == list(plain.columns), name
    for attribute in ("close", "volume", "strategy_state"):
        got, expected = [outcome(lambda f=f: getattr(f, attribute)) for f in (frame, plain)]
        if isinstance(expected, pd.Series):
            pd.testing.assert_series_equal(got, expected)
        else:
            assert got == expected.replace("DataFrame", "SerialFrame") if isinstance(expected, str) else got == expected


def outcome(read):
    try:
        return read()
    except AttributeError as error:
        return str(error)


class _SeriesOfOurOwn(pd.Series):
    pass


SERIES_VALUES = [
    ("numbers", pd.Series([1.5, 2.5]), np.ndarray, "float64"),
    ("categories", pd.Series(["a", "b"], dtype="category"), pd.Categorical, "category"),
    ("zoned_times", pd.Series(pd.date_range("2024-03-04", periods=2, tz="Asia/Shanghai")), np.ndarray,
     "datetime64[ns]"),
    ("nullable", pd.Series([1, None], dtype="Int64"), pd.arrays.IntegerArray, "Int64"),
    ("subclass", _SeriesOfOurOwn([3, 4]), np.ndarray, "int64"),
]


@pytest.mark.parametrize("copy_on_write", [False, True], ids=["default", "copy_on_write"])
@pytest.mark.parametrize("name,series,kind,dtype", SERIES_VALUES, ids=[case[0] for case in SERIES_VALUES])
def test_series_values_of_any_series_are_what_pandas_hands_out(name, series, kind, dtype, copy_on_write):
    # The module gives Series.values a getter of its own; any series keeps
    # getting what pandas documents for it.
    with pd.option_context("mode.copy_on_write", copy_on_write):
        values = series.values
        assert type(values) is kind and str(values.dtype) == dtype, name
        assert list(pd.Series(values)) == list(series.astype(object) if name != "zoned_times" else
                                                series.dt.tz_convert(None))
        if isinstance(values, np.ndarray):
            assert np.shares_memory(values, series.to_numpy()) or name == "zoned_times"
            assert values.flags.writeable == (not copy_on_write)
    assert "numpy" in pd.Series.values.__doc__


# ---- the frame's own columns are not replaced ---------------------------------

OWN_TEXT = ("K 线/Tick 序列 DataFrame 自带的列 {} 随行情实时更新, 不能替换、删除或原地改动; 请在副本上操作 "
            "(例如 df = klines.copy()), 或者把结果存入新的列 (例如 klines[\"ma\"] = ...).")

# (case, write, the own columns named in the refusal)
OWN_WRITES = [
    ("set", lambda frame: frame.__setitem__("close", 1.0), "close"),
    ("attribute", lambda frame: setattr(frame, "close", 1.0), "close"),
    ("list", lambda frame: frame.__setitem__(["ma", "close", "volume"], 1.0), "close, volume"),
    ("loc_column", lambda frame: frame.loc.__setitem__((slice(None), "close"), 1.0), "close"),
    ("iloc_columns", lambda frame: frame.iloc.__setitem__((slice(None), [4, 5]), 1), "close"),
    ("symbol_column", lambda frame: frame.loc.__setitem__((slice(None), "symbol"), "SHFE.rb2710"), "symbol"),
    ("isetitem", lambda frame: frame.isetitem(4, 1.0), "close"),
    ("update", lambda frame: frame.update(pd.DataFrame({"close": [1.0] * LENGTH})), "close"),
    ("eval", lambda frame: frame.eval("close = close + 1", inplace=True), "close"),
    ("delete", lambda frame: frame.__delitem__("close"), "close"),
    ("pop", lambda frame: frame.pop("volume"), "volume"),
    ("drop", lambda frame: frame.drop(columns=["close"], inplace=True), "close"),
    ("insert_same_name", lambda frame: frame.insert(0, "close", 1.0, allow_duplicates=True), "close"),
    ("set_index", lambda frame: frame.set_index("datetime", inplace=True), ", ".join(NAMES)),
    # Rows in another order: no column is what it was.
    ("sort", lambda frame: frame.sort_values("close", ascending=False, inplace=True), ", ".join(NAMES)),
    ("drop_rows", lambda frame: frame.drop(index=[0], inplace=True), ", ".join(NAMES)),
    # Cells: under copy-on-write pandas would write into a copy put in the
    # column's place.
    ("cell_loc", lambda frame: frame.loc.__setitem__((0, "close"), 1.0), "close"),
    ("cell_at", lambda frame: frame.at.__setitem__((0, "close"), 1.0), "close"),
    ("cell_iat", lambda frame: frame.iat.__setitem__((0, 4), 1.0), "close"),
    ("rows_iloc", lambda frame: frame.iloc.__setitem__((slice(0, 3), 4), 1.0), "close"),
    ("new_row", lambda frame: frame.loc.__setitem__((LENGTH, "close"), 1.0), ", ".join(NAMES)),
]


@pytest.mark.parametrize("copy_on_write", [False, True], ids=["default", "copy_on_write"])
@pytest.mark.parametrize("name,write,named", OWN_WRITES, ids=[case[0] for case in OWN_WRITES])
def test_the_frames_own_columns_are_not_replaced(name, write, named, copy_on_write):
    arrays = make_read_only_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    frame["close"]  # a column series held by the frame: under copy-on-write, a reference
    with pytest.raises(ValueError) as refused, pd.option_context("mode.copy_on_write", copy_on_write):
        write(frame)
    assert str(refused.value) == OWN_TEXT.format(named)
    # Nothing changed, and every column still reads its array.
    assert list(frame.columns) == NAMES and len(frame.index) == LENGTH
    assert all(block.values is array for block, array in zip(frame._mgr.blocks, arrays))
    advance(arrays, 3600.0)
    assert frame["close"].iloc[-1] == 3600.0 and frame.iloc[-1]["id"] == LENGTH


def test_every_in_place_method_of_a_frame_is_run_as_its_copying_form():
    # A pandas with another in-place method needs it in the tables first;
    # each method is told in place by its keyword. `eval` sets columns
    # through `loc`.
    found = {}
    for name in dir(pd.DataFrame):
        method = getattr(pd.DataFrame, name)
        if not name.startswith("_") and callable(method) and not isinstance(method, type):
            parameter = inspect.signature(method).parameters.get("inplace")
            if parameter is not None:
                found[name] = parameter.kind
    assert sorted(found) == sorted(_df._IN_PLACE_METHODS + _df._INDEX_METHODS + ("eval",))
    assert {kind for name, kind in found.items() if name != "eval"} == {inspect.Parameter.KEYWORD_ONLY}


def test_columns_of_the_strategys_own_come_and_go_and_the_frames_stay_live():
    arrays = make_read_only_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    frame["ma"] = frame["close"].rolling(3).mean()  # the common habit
    frame["ma"] = frame["ma"] * 2  # replaced
    frame.loc[:, "ma"] = frame["ma"].fillna(0.0)
    frame.fillna({"ma": -1.0}, inplace=True)
    frame.insert(0, "first", 1.0)
    frame["gone"] = 2.0
    del frame["gone"]
    frame["popped"] = 3.0
    assert frame.pop("popped").iloc[0] == 3.0
    frame["dropped"] = 4.0
    frame.drop(columns="dropped", inplace=True)
    frame.dropna(inplace=True)  # nothing to drop
    frame.columns = ["FIRST"] + NAMES + ["ma"]
    frame.rename(columns={"FIRST": "first"}, inplace=True)
    assert list(frame.columns) == ["first"] + NAMES + ["ma"]
    assert frame["ma"].tolist() == [0.0, 0.0] + [2 * (3400.0 + i) for i in range(1, LENGTH - 1)]
    own = [block.values for block in frame._mgr.blocks if type(block) is _df._ColumnBlock]
    assert len(own) == len(arrays) and all(any(values is array for array in arrays) for values in own)
    for close in (3500.0, 3501.5):
        advance(arrays, close)
        assert frame.close.iloc[-1] == frame["close"].values[-1] == frame.iloc[-1]["close"] == close
    assert frame.id.iloc[-1] == LENGTH + 1


def test_copies_and_slices_are_ordinary_writable_frames():
    arrays = make_read_only_arrays()
    frame = _df.get_dataframe(NAMES, arrays, LENGTH)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pandas' notes on writing to a slice
        for derived in (frame.copy(), frame.copy(deep=False), frame.iloc[-3:], frame.tail(2), frame[NAMES[3:]],
                        copy.copy(frame), copy.deepcopy(frame), pickle.loads(pickle.dumps(frame))):
            assert type(derived) is pd.DataFrame
            assert all(type(block) is not _df._ColumnBlock and block.values.flags.writeable
                       for block in derived._mgr.blocks)
            derived.loc[derived.index[0], "close"] = 1.0
            derived["volume"] = 7
            del derived["id"]
            assert derived["close"].iloc[0] == 1.0 and (derived["volume"] == 7).all()
    assert frame.close.tolist() == [3400.0 + i for i in range(LENGTH)] and frame.volume.sum() == 0
    assert all(block.values is array for block, array in zip(frame._mgr.blocks, arrays))

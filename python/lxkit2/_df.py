"""DataFrames over the live column arrays of K-line and tick series.

The module hands over one (1, data_length) numpy array per column and moves
each array's data pointer in place whenever the chart advances. A frame made
here must therefore read every column through that very array object, at
every access:

* each array becomes the values of a block of its own, neither copied nor
  viewed, and those blocks never take part in consolidation (which would copy
  them into a shared block that no longer moves);
* a column taken from the frame shows the array's rows of the moment it is
  taken, through a view whose pointer stays fixed, so pandas' own column
  cache (which would hand out that view again after a move) is never used;
  a column series that nobody else holds any more is pointed at a fresh view
  and handed out again (see _kept_columns).

The frame's own columns are read-only, and the frame refuses to replace,
delete, rename or reorder them, to change its index, and every in-place
method whose result would differ in them (`frame["close"] = ...`, `del
frame["close"]`, `frame.loc[:, "close"] = ...`, `frame.columns = ...`,
`rename`, `reset_index`, `fillna` or `where` with inplace=True, an in-place
sort, ...): the frame is the series' for the whole strategy, and a column
put in their place would stop following the market without a sign. Columns
of the strategy's own can be added, renamed, replaced and deleted, and the
frame's own columns stay live. What the frame derives (copies, slices) is a
plain, writable DataFrame.

Both rely on pandas internals and are tested against the pinned pandas
version (see requirements.txt).
"""
import functools
import warnings
import weakref
from copy import deepcopy

import numpy as np
import pandas as pd
from pandas._config.config import _global_config
from pandas._libs import lib
from pandas._libs.internals import BlockPlacement
from pandas.api.types import is_bool_dtype, is_list_like
from pandas.errors import InvalidIndexError
from pandas.core.flags import Flags
from pandas.core.indexes.api import ensure_index
from pandas.core.indexing import _iLocIndexer, _LocIndexer
from pandas.util._exceptions import find_stack_level
from pandas.util._validators import validate_bool_kwarg
from pandas.core.internals.blocks import NumpyBlock, new_block
from pandas.core.internals.managers import BlockManager, SingleBlockManager

from ._kept_columns import KeptColumns
from ._kept_columns import reuse as reuse_kept_column
from .lxkit2 import (_column_attribute, _column_values, _kept_column_getitem, _new_column_classes,
                     _series_values_getter, _subscript_directly)

__all__ = ["get_dataframe"]


class _ColumnBlock(NumpyBlock):
    """A block over one live column array; never merged with another."""

    __slots__ = ()
    _can_consolidate = False


# What a column series' `.values` returns, read in nearly every round of a
# strategy. pandas' generic version first tests the values against four
# extension array types, which a numpy block never holds; that and the option
# lookup were most of `.values`. What is left is what it does for a numpy
# array: under copy-on-write a read-only view, else the array itself. The
# module does it without an interpreter frame.
_ColumnBlock.external_values = _column_values(_ColumnBlock, _global_config)


OWN_COLUMNS_TEXT = ("K 线/Tick 序列 DataFrame 自带的列 {names} 随行情实时更新, 不能替换、删除或原地改动; "
                    "请在副本上操作 (例如 df = klines.copy()), 或者把结果存入新的列 (例如 klines[\"ma\"] = ...).")


class SerialFrame(pd.DataFrame):
    """A DataFrame whose columns are read from the live arrays at each access.

    Frames derived from it (slices, copies, results of computations) are plain
    DataFrames holding the values as they were when derived.

    Its own columns are the blocks of type _ColumnBlock in its manager, each
    over its live array; everything that would change the manager keeps it
    so or is refused (the methods below). Reads go through none of them.
    """

    # The column series this frame made that may be handed out again.
    _kept_columns = None

    def _read_item(self, key):
        # `frame[key]` when the module's `__getitem__` (below) neither handed
        # a kept column series out again nor made a new one in its place: the
        # first read of a column, a frame whose shape or metadata changed, any
        # other key. A column by name is what a
        # strategy reads in every round: for a name in a flat index of unique
        # names (the frame as made) pandas would only reach _get_item_cache
        # after checks for other kinds of key.
        if type(key) is str:
            columns = self.columns
            if type(columns) is pd.Index and columns.is_unique and key in columns:
                column = self._get_item_cache(key)
                if not self._attrs and self._flags.allows_duplicate_labels:
                    kept = self._kept_columns
                    if kept is None or not kept.matches(self):
                        kept = KeptColumns(self._mgr)
                        object.__setattr__(self, "_kept_columns", kept)
                    kept.keep(self, key, column)
                return column
        return super().__getitem__(key)

    def __getattr__(self, name):
        # Only reached when normal lookup failed: a column read before goes
        # the short way, the rest as pandas decides.
        column = reuse_kept_column(self, name)
        if column is not None:
            return column
        return super().__getattr__(name)

    def __setattr__(self, name, value):
        if name == "_mgr":
            # Every operation that changes the frame's shape or rows hands it
            # a new manager here (deleting a column, the in-place forms of
            # drop, dropna, sort_values, ..., loc adding rows or columns).
            return _take_manager(self, value)
        # pandas sets a column when the name is a column and no attribute of
        # the frame or its class has it. The column names below are class
        # attributes here (_ColumnAttribute), so for them that is done here,
        # as pandas does it, unless the frame holds an attribute of the name.
        if type(_CLASS_ATTRIBUTES.get(name)) is not _ColumnAttribute or name in self.__dict__:
            return super().__setattr__(name, value)
        try:
            existing = getattr(self, name)
            if isinstance(existing, pd.Index):
                object.__setattr__(self, name, value)
            elif name in self._info_axis:
                self[name] = value
            else:
                object.__setattr__(self, name, value)
        except (AttributeError, TypeError):
            if is_list_like(value):
                warnings.warn(
                    "Pandas doesn't allow columns to be created via a new attribute name - see "
                    "https://pandas.pydata.org/pandas-docs/stable/indexing.html#attribute-access",
                    stacklevel=find_stack_level(),
                )
            object.__setattr__(self, name, value)

    def _get_item_cache(self, item):
        # What DataFrame._ixs does for a column, minus the cache bookkeeping.
        column = pd.Series._from_mgr(self._mgr.iget(self.columns.get_loc(item)), None)
        # What Series.__setattr__ and __finalize__ would do, without their
        # generic lookups: the name is plain metadata of a series, and a
        # frame shares no other metadata with it.
        object.__setattr__(column, "_name", item)
        if self.attrs:
            column.attrs = deepcopy(self.attrs)
        if not self.flags.allows_duplicate_labels:
            column.flags.allows_duplicate_labels = False
        return column

    def _ixs(self, i, axis=0):
        # A row (`frame.iloc[-1]`): pandas builds it asking each block for
        # each of its values through two method calls, after working out the
        # common type of all the blocks, and this frame has one block per
        # column. The row holds the same values in the same type.
        if axis == 0:
            row = _object_row(self._mgr, i)
            if row is not None:
                # What DataFrame._ixs does with the row it built.
                result = self._constructor_sliced_from_mgr(row, axes=row.axes)
                result._name = self.index[i]
                result = result.__finalize__(self)
                result._set_is_copy(self, copy=True)  # the row is a new array
                return result
        return super()._ixs(i, axis)

    # ---- the frame's own columns are not replaced -------------------------

    def __setitem__(self, key, value):
        # Checked for all the names first: a list of names is set one by one.
        _refuse_own(self, _positions_named(self, key))
        super().__setitem__(key, value)

    def _iset_item_mgr(self, loc, value, inplace=False, refs=None):
        # Where a column is put in another's place: `frame[name] = ...`,
        # `isetitem`, and `loc`/`iloc` over a whole column, which pandas
        # falls back to when the column's memory cannot be written.
        _refuse_own(self, _positions_at(self, loc))
        super()._iset_item_mgr(loc, value, inplace=inplace, refs=refs)

    def insert(self, loc, column, value, allow_duplicates=lib.no_default):
        # A second column of the name would hide the frame's own.
        _refuse_own(self, _positions_named(self, column))
        super().insert(loc, column, value, allow_duplicates=allow_duplicates)

    def __delitem__(self, key):
        # Also `pop`; deleting a column of the strategy's own goes on to
        # pandas, whose new manager is taken in `__setattr__`.
        _refuse_own(self, _positions_named(self, key))
        super().__delitem__(key)

    def _set_value(self, index, col, value, takeable=False):
        # `frame.at[...] = ` and `frame.iat[...] = `: under copy-on-write
        # pandas would write into a copy of the column put in its place.
        _refuse_own(self, _positions_at(self, col) if takeable else _positions_named(self, col))
        super()._set_value(index, col, value, takeable=takeable)

    def _set_axis(self, axis, labels):
        # `frame.columns = ` and `frame.index = `: the manager's axis is
        # relabelled in place, the blocks stay.
        labels = ensure_index(labels)
        _refuse_own(self, _relabelled(self, axis, labels))
        super()._set_axis(axis, labels)

    # `frame.loc[...] = ` and `frame.iloc[...] = ` set each column by itself;
    # the indexers refuse the frame's own (below).
    @property
    def loc(self):
        return _SerialLocIndexer("loc", self)

    @property
    def iloc(self):
        return _SerialILocIndexer("iloc", self)

    def __reduce_ex__(self, protocol):
        # A pickle holds the rows of the moment: it is unpickled as a plain
        # frame, as a copy is.
        return pd.DataFrame, (self.copy(),)

    # What the frame derives is a plain DataFrame or Series, made the way
    # pandas makes them for a plain DataFrame (its generic path for
    # subclasses goes through the public constructors, several times slower).
    # A derived frame is an ordinary one: its blocks are plain numpy blocks
    # that pandas may merge, and what viewed the live memory (a slice) is
    # copied, so it can be written.
    def _constructor_from_mgr(self, mgr, axes):
        return pd.DataFrame._from_mgr(_ordinary_manager(mgr), axes=axes)

    def _constructor_sliced_from_mgr(self, mgr, axes):
        series = pd.Series._from_mgr(mgr, axes)
        series._name = None  # the caller names it
        return series


# `frame[key]`: the kept series of a column when it can be handed out again
# (see _kept_columns); while the strategy still holds it (`close =
# klines["close"]` kept across rounds), a new series made by the module the
# way `_get_item_cache` makes it, which is kept in its place; else
# `_read_item`.
SerialFrame.__getitem__ = _kept_column_getitem(SerialFrame, SerialFrame._read_item)
_subscript_directly(SerialFrame)
_new_column_classes(pd.Series, SingleBlockManager, BlockPlacement, Flags, BlockManager, KeptColumns)

# `series.values`, read in nearly every round, is pandas' property whose body
# is `self._mgr.external_values()`: an interpreter frame and two generic
# attribute lookups along pandas' class hierarchy, more than the read of the
# array itself. The getter is the module's, with the same body (what any
# series of any origin gets is unchanged), and the same docstring.
pd.Series.values = property(_series_values_getter, doc=pd.Series.values.__doc__)


# pandas' in-place methods write into the blocks they keep (the live memory,
# which numpy refuses to write, or under copy-on-write a copy put in its
# place), relabel the axes or hand the frame a new manager, each in its own
# way and some only partly before failing. On a live frame each one is run as
# its copying form instead, and the result is taken in as a new manager
# (`_take_manager`): only when the frame's own columns come out of it as they
# were, or refused with nothing changed. What it does to columns of the
# strategy's own is kept. `eval` is left to pandas: it sets each column it
# assigns through `loc`, which refuses the frame's own.
_IN_PLACE_METHODS = (
    "backfill", "bfill", "clip", "drop", "drop_duplicates", "dropna", "ffill", "fillna", "interpolate", "mask",
    "pad", "query", "rename", "rename_axis", "replace", "sort_index", "sort_values", "where",
)
# These move columns into the index or the index into the columns: always a
# change of the frame's index.
_INDEX_METHODS = ("reset_index", "set_index")


def _in_place(name, changes_index):
    method = getattr(pd.DataFrame, name)

    @functools.wraps(method)
    def run(self, *args, **kwargs):
        if not validate_bool_kwarg(kwargs.get("inplace", False), "inplace"):
            return method(self, *args, **kwargs)
        self._check_inplace_and_allows_duplicate_labels(True)
        if changes_index:
            _refuse_own(self, set(_own_columns(self)))
        self._update_inplace(method(self, *args, **dict(kwargs, inplace=False)))
        return None

    return run


for _name in _IN_PLACE_METHODS + _INDEX_METHODS:
    setattr(SerialFrame, _name, _in_place(_name, _name in _INDEX_METHODS))


# `frame.close` and the other column names of K-line and tick frames are
# class attributes (the module's `_column_attribute`). A name no attribute has
# reaches `__getattr__` only after the interpreter has made an AttributeError,
# most of the cost of `frame.close`; found on the class, the kept column
# series is handed out at once. They are non-data descriptors, so an
# attribute the frame holds under the name still wins; when no kept series
# can be handed out they raise AttributeError, and the read goes on to
# `__getattr__` as before.
_ColumnAttribute = type(_column_attribute("close"))

_COLUMN_NAMES = (
    ["datetime", "symbol", "duration", "id", "open", "high", "low", "close", "volume", "open_oi", "close_oi",
     "last_price", "average", "highest", "lowest", "amount", "open_interest"]
    + [f"{side}_{kind}{level}" for side in ("ask", "bid") for kind in ("price", "volume") for level in range(1, 6)]
)
for _name in _COLUMN_NAMES:
    # A name pandas uses itself stays pandas'.
    if not hasattr(pd.DataFrame, _name) and _name not in SerialFrame._internal_names_set \
            and _name not in SerialFrame._metadata and _name not in SerialFrame._accessors:
        setattr(SerialFrame, _name, _column_attribute(_name))
_CLASS_ATTRIBUTES = SerialFrame.__dict__


def _own_columns(frame):
    """{position: live array} of the frame's own columns."""
    return {block.mgr_locs.as_array[0]: block.values for block in frame._mgr.blocks if type(block) is _ColumnBlock}


def _positions_at(frame, loc):
    """The column positions that a position, slice or mask selects."""
    return set(np.atleast_1d(np.arange(len(frame.columns))[loc]).tolist())


def _positions_named(frame, key):
    """The column positions that a name or a list of names selects; none for
    what selects rows (a slice, a boolean mask, a frame)."""
    if isinstance(key, (list, np.ndarray, pd.Index, pd.Series)):
        if is_bool_dtype(getattr(key, "dtype", None)) or (len(key) and all(type(k) is bool for k in key)):
            return set()
        labels = list(key)
    elif isinstance(key, (slice, pd.DataFrame)) or callable(key):
        return set()
    else:
        labels = [key]
    columns = frame.columns
    found = set()
    for label in labels:
        try:
            found |= _positions_at(frame, columns.get_loc(label))
        except (KeyError, TypeError, ValueError, InvalidIndexError):
            pass  # not a column: pandas adds it, or says what is wrong
    return found


def _relabelled(frame, axis, labels):
    """The own columns that new labels of a manager axis would rename or hide
    (axis 0, the columns: an own column's label changed, or another column
    given it), or all of them when the rows get other labels (axis 1). Labels
    of another length are left to pandas, which refuses them."""
    current = frame._mgr.axes[axis]
    if len(labels) != len(current):
        return set()
    own = _own_columns(frame)
    if axis == 1:
        return set() if labels.equals(current) and labels.names == current.names else set(own)
    own_names = {current[position]: position for position in own}
    new = list(labels)
    # The frame's own names are str; a label of another kind is another name.
    renamed = {position for position in own
               if not (isinstance(new[position], str) and new[position] == current[position])}
    hidden = {own_names[label] for position, label in enumerate(new)
              if isinstance(label, str) and own_names.get(label, position) != position}
    return renamed | hidden


def _refuse_own(frame, positions):
    if not positions:
        return
    manager = frame._mgr
    blocks, numbers = manager.blocks, manager.blknos
    own = sorted(position for position in positions if type(blocks[numbers[position]]) is _ColumnBlock)
    if own:
        names = ", ".join(str(frame.columns[position]) for position in own)
        raise ValueError(OWN_COLUMNS_TEXT.format(names=names))


class _OwnColumnWrites:
    """What `loc` and `iloc` of a live frame do differently: a column is set
    by itself (the memory in place, or under copy-on-write a copy put in the
    column's place), and an own column is refused before either."""

    def _setitem_single_column(self, loc, value, plane_indexer):
        _refuse_own(self.obj, _positions_at(self.obj, loc))
        super()._setitem_single_column(loc, value, plane_indexer)


class _SerialLocIndexer(_OwnColumnWrites, _LocIndexer):
    pass


class _SerialILocIndexer(_OwnColumnWrites, _iLocIndexer):
    pass


def _take_manager(frame, manager):
    """Gives `frame` the new manager when it keeps every own column, by name,
    in the same order among them, with the same rows (index labels and names)
    and values, each then read from its live array again (pandas' deletion
    and `drop` leave views or copies of them, which stopped following the
    market); else refuses."""
    own = _own_columns(frame) if "_mgr" in frame.__dict__ and manager is not frame._mgr else None
    if own:
        manager, changed = _live_manager(frame, manager, own)
        _refuse_own(frame, changed)
    object.__setattr__(frame, "_mgr", manager)


def _live_manager(frame, manager, own):
    """`manager` with each own column of `frame` read from its live array
    again, and the positions of the own columns that it lost or changed."""
    columns, index = manager.axes
    same_rows = index.equals(frame.index) and index.names == frame.index.names
    live, changed = {}, []
    for position, array in sorted(own.items()):
        try:
            loc = columns.get_loc(frame.columns[position])
        except KeyError:
            loc = None
        if not same_rows or not isinstance(loc, (int, np.integer)):
            changed.append(position)
            continue
        if manager.blocks[manager.blknos[loc]].values is array:
            live[int(loc)] = array
            continue
        values = manager.iget_values(loc)
        if values.dtype != array.dtype or not np.array_equal(values, array[0],
                                                             equal_nan=values.dtype.kind in "fc"):
            changed.append(position)
            continue
        live[int(loc)] = array
    if list(live) != sorted(live):
        # Columns in another order: no column is where it was.
        return manager, list(own)
    if changed:
        return manager, changed
    # The own columns' blocks come first, in the order of their arrays, as
    # in a frame just made: a repeated request tells its frame by them.
    blocks = [_ColumnBlock(array, ndim=2, placement=BlockPlacement(slice(location, location + 1)))
              for location, array in live.items()]
    for block in manager.blocks:
        locations = block.mgr_locs.as_array
        rest = [i for i, location in enumerate(locations) if location not in live]
        if len(rest) == len(locations):
            blocks.append(block if type(block) is not _ColumnBlock else
                          NumpyBlock(block.values, block.mgr_locs, ndim=2, refs=block.refs))
        elif rest:
            blocks.append(new_block(block.values[rest], placement=BlockPlacement(locations[rest]), ndim=2))
    return BlockManager(tuple(blocks), manager.axes, verify_integrity=False), changed


def _ordinary_manager(manager):
    """`manager` with the values of its column blocks copied into one plain
    numpy block per type, as pandas would consolidate them."""
    blocks = manager.blocks
    if not any(type(block) is _ColumnBlock for block in blocks):
        return manager
    kept, by_type = [], {}
    for block in blocks:
        if type(block) is _ColumnBlock:
            by_type.setdefault(block.values.dtype, []).append(block)
        else:
            kept.append(block)
    for group in by_type.values():
        values = np.concatenate([block.values for block in group])
        placement = BlockPlacement(np.concatenate([block.mgr_locs.as_array for block in group]))
        kept.append(new_block(values, placement=placement, ndim=2))
    return type(manager)(tuple(kept), manager.axes, verify_integrity=False)


def _object_row(manager, i):
    """Row i of a manager whose blocks are all numpy blocks, one of them of
    objects, or None for any other manager. The common type of such blocks
    is object, and each value is put in as pandas' own row does, one by one
    (a numpy scalar stays one)."""
    blocks = manager.blocks
    if len(blocks) < 2:
        return None
    arrays = []
    has_objects = False
    for block in blocks:
        if not isinstance(block, NumpyBlock):
            return None
        values = block.values
        if values.dtype.kind == "O":
            has_objects = True
        arrays.append(values)
    if not has_objects:
        return None
    result = np.empty(len(manager.blknos), dtype=object)
    for position, (number, row) in enumerate(zip(manager.blknos.tolist(), manager.blklocs.tolist())):
        result[position] = arrays[number][row, i]
    block = new_block(result, placement=BlockPlacement(slice(0, len(result))), ndim=1)
    return SingleBlockManager(block, manager.axes[0])


# The frame last made over each arrays list, while the strategy holds it: a
# repeated request gets the same frame. Keyed by the list's identity, and
# checked against the list's first array, since an identity can be reused
# once its list is gone.
_frames = weakref.WeakValueDictionary()


def get_dataframe(names, arrays, data_length):
    """The frame whose column i is arrays[i] (shape (1, data_length)), named names[i]."""
    if len(names) != len(arrays):
        raise ValueError("column names and arrays differ in number")
    frame = _frames.get(id(arrays))
    if frame is not None and _reads(frame, arrays):
        return frame
    frame = _new_frame(names, arrays, data_length)
    # The symbol and duration columns are filled once and never move: the
    # change test of the API object reads them from here instead of going
    # through two pandas column lookups at every call.
    object.__setattr__(frame, "_series_key", _series_key(names, arrays))
    _frames[id(arrays)] = frame
    return frame


def _series_key(names, arrays):
    symbol = arrays[names.index("symbol")]
    duration = arrays[names.index("duration")]
    return (str(symbol[0, 0]), int(duration[0, 0]))


def _reads(frame, arrays):
    blocks = frame._mgr.blocks
    return len(blocks) >= len(arrays) and all(block.values is array for block, array in zip(blocks, arrays))


def _new_frame(names, arrays, data_length):
    blocks = [
        _ColumnBlock(array, ndim=2, placement=BlockPlacement(slice(position, position + 1)))
        for position, array in enumerate(arrays)
    ]
    manager = BlockManager(blocks, [pd.Index(names), pd.RangeIndex(data_length)], verify_integrity=True)
    return SerialFrame._from_mgr(manager, axes=manager.axes)

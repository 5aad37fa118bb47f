"""Column series of a live frame, handed out again while nobody else sees them.

A strategy reads a column by name in nearly every round, and building a
pandas Series costs several microseconds, far more than the strategy's own
arithmetic on it. A column series shows the rows of the moment it is taken,
through a view whose pointer stays fixed, so the same series cannot simply be
handed out again after the arrays have moved. It can when nothing outside the
frame holds it any more: then pointing its block at a fresh view of the
column changes nothing that anyone can observe.

Everything that could make a kept series differ from a new one is checked
before it is reused: the frame's manager, columns, blocks and index, the
frame's and the series' attrs and flags, and the series' own manager. When
any of them changed the caller makes a new series.
"""
import sys

from pandas.core.internals.blocks import NumpyBlock

__all__ = ["KeptColumns"]

_getrefcount = sys.getrefcount

# References to a kept series while `KeptColumns.reuse` looks at it: the
# slot, the local name and getrefcount's own argument. One more means
# someone outside the frame holds it (a name, a container, an indexer).
_UNSHARED_REFERENCES = 3


class _KeptColumn:
    __slots__ = ("source", "row", "series", "manager", "block")

    def __init__(self, source, row, series):
        self.source = source
        self.row = row
        self.series = series
        self.manager = series._mgr
        self.block = series._mgr.blocks[0]


class KeptColumns:
    """The column series a frame made, valid for one shape of its manager."""

    __slots__ = ("manager", "columns", "blocks", "columns_by_name")

    def __init__(self, manager):
        self.manager = manager
        self.columns = manager.axes[0]
        self.blocks = manager.blocks
        self.columns_by_name = {}

    def matches(self, frame):
        manager = frame._mgr
        return manager is self.manager and manager.axes[0] is self.columns and manager.blocks is self.blocks

    def keep(self, frame, name, series):
        """Remembers `series`, just made for column `name` of `frame`."""
        manager = frame._mgr
        position = self.columns.get_loc(name)
        source = manager.blocks[manager.blknos[position]]
        # Other blocks (extension arrays) select a column differently.
        if isinstance(source, NumpyBlock):
            self.columns_by_name[name] = _KeptColumn(source, manager.blklocs[position], series)

    def reuse(self, frame, name):
        """The kept series of column `name` showing the column now, or None
        when there is none or it could differ from a new one."""
        kept = self.columns_by_name.get(name)
        if kept is None:
            return None
        series = kept.series
        if _getrefcount(series) != _UNSHARED_REFERENCES:
            return None
        manager = kept.manager
        # What `matches` and the public flags tell, read directly from the
        # instance dictionaries: this runs at every column read of a
        # strategy's loop, and pandas objects, having a __getattr__, take the
        # slow path for every attribute read.
        frame_state = frame.__dict__
        series_state = series.__dict__
        frame_manager = frame_state["_mgr"]
        frame_axes = frame_manager.axes
        block = kept.block
        if (
            frame_manager is not self.manager
            or frame_axes[0] is not self.columns
            or frame_manager.blocks is not self.blocks
            or frame_state["_attrs"]
            or not frame_state["_flags"]._allows_duplicate_labels
            or series_state["_mgr"] is not manager
            or manager.blocks[0] is not block
            or manager.axes[0] is not frame_axes[1]
            or series_state["_attrs"]
            or not series_state["_flags"]._allows_duplicate_labels
        ):
            return None
        block.values = kept.source.values[kept.row]
        # A rename of the series while it was held out is undone; the setter
        # call is the dearer part, so it is made only when one happened.
        if series_state["_name"] is not name:
            object.__setattr__(series, "_name", name)
        return series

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
from pandas.core.internals.blocks import NumpyBlock

from .lxkit2 import _kept_column, _series_values

__all__ = ["KeptColumns", "reuse"]

# Handing a kept series out again is done by the module (`_kept_column`,
# called for every `frame[name]` and `frame.name` of a live frame): a column
# read in every round of a strategy cost more in interpreter frames and
# pandas' attribute lookups than in the checks themselves. It takes an entry
# of `KeptColumns.columns_by_name` (a tuple, in this order) and reuses the
# series only when all of these hold, else the caller makes a new series:
#   - the entry's tuple is the only holder of the series (no name, container
#     or indexer outside the frame holds it);
#   - the frame's manager, its columns index and its blocks tuple are those
#     the series was made for, and its index is the series' index;
#   - the series' manager and block are those it was made with, and nothing
#     else holds either (pandas hands a block on without a copy in a few
#     operations);
#   - the frame's and the series' attrs are empty and their flags allow
#     duplicate labels (a new series would copy the frame's).
# It then points the series' block at a fresh view of the column
# (`source.values[row]`, the rows of the moment; the view the block already
# holds is re-pointed in place when nothing else holds or watches it and it
# is what a new view would be; else the view it held before, kept in the
# entry's last item, a one-item list, when that one is free by then) and
# names the series back when it was renamed while held out. The series' own
# checks are skipped when the dictionaries they read (the series', its
# flags', its manager's and the manager's cache) are unchanged since they
# last passed; what no dictionary holds (the reference counts, the index) is
# checked every time.
# When only the series' own checks fail (the strategy still holds it, the
# common `close = klines["close"]` kept across rounds), the frame checks
# having passed, `frame[name]` and `frame.name` get a new series that the
# module makes as `SerialFrame._get_item_cache` does and keeps in the entry's
# place, as `keep` below would.
reuse = _kept_column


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
            series_manager = series._mgr
            # `series.values` is `series._mgr.external_values()`: this one
            # goes to the block without an interpreter frame. It finds the
            # manager's block at every call, so a block pandas puts in its
            # place answers as before.
            series_manager.external_values = _series_values(series_manager)
            self.columns_by_name[name] = (
                series,
                series_manager,
                series_manager.blocks[0],
                source,
                int(manager.blklocs[position]),
                self.manager,
                self.columns,
                self.blocks,
                [None],
            )

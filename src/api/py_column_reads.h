#pragma once
// The column reads of a live frame (lxkit2._df) that a strategy makes in
// every round, written against the interpreter's own API: handing out a kept
// column series again (`frame["close"]`) and a column block's `.values`.
// Each stands in front of the Python code that does the same, which keeps
// every case these do not take.
#include <pybind11/pybind11.h>

namespace LxKit2 {

// Adds to the module:
//  - _kept_column(frame, name): the kept series of column `name` pointed at
//    the column's rows now, or None when there is none or it could differ
//    from a series made anew (see lxkit2._kept_columns);
//  - _kept_column_getitem(frame_class, fallback): a `__getitem__` for the
//    class that answers a text key with `_kept_column` when it can and calls
//    `fallback(frame, key)` otherwise; when the kept series is held elsewhere
//    it makes a new one of the column itself and keeps it instead;
//  - _subscript_directly(frame_class): points the class's `frame[key]` slot
//    straight at that `__getitem__`, once it is the class's own;
//  - _new_column_classes(Series, SingleBlockManager, BlockPlacement, Flags,
//    BlockManager, KeptColumns): the pandas classes a new column series is
//    made of, and the classes whose attributes the reads take without the
//    class lookup;
//  - _column_values(block_class, global_config): an `external_values` for the
//    block class, which holds a numpy array: the array, or under
//    copy-on-write a read-only view of it;
//  - _column_attribute(name): a class attribute for the frame class that
//    reads as `_kept_column(frame, name)`, raising AttributeError when that
//    is None;
//  - _series_values(manager): an `external_values` for one series manager,
//    what `series.values` calls, going to the block without an interpreter
//    frame.
//  - _series_values_getter: a getter for `Series.values` doing what pandas'
//    own does (`self._mgr.external_values()`) without an interpreter frame.
void RegisterColumnReads(pybind11::module_& module);

}  // namespace LxKit2

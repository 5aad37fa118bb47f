// What lxkit2._kept_columns and lxkit2._df do for a column read, without the
// interpreter frames: a strategy reads a column or two in every round, and the
// frames, attribute lookups through pandas' __getattr__ and bound method
// objects cost more than the checks themselves. Every check of the Python
// version is made here too, in the same order, or found to still hold since
// it was last made (SeriesCheck); whatever this does not take goes back to
// the Python code.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include "api/py_column_reads.h"

#include <Python.h>
#include <numpy/arrayobject.h>
#include <structmember.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <utility>

#include "api/py_dict_versions.h"
#include "api/py_row_views.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// Attribute and key names, interned once.
struct Names {
  PyObject* manager;
  PyObject* attrs;
  PyObject* flags;
  PyObject* allows_duplicate_labels;
  PyObject* kept_columns;
  PyObject* columns_by_name;
  PyObject* axes;
  PyObject* blocks;
  PyObject* values;
  PyObject* name;
  PyObject* mode;
  PyObject* copy_on_write;
  PyObject* data_manager;
  PyObject* block;
  PyObject* cache;
  PyObject* cached_block;
  PyObject* external_values;
  PyObject* refs;
  PyObject* is_copy;
  PyObject* item_cache;
  PyObject* placement;
  PyObject* ndim;
  PyObject* obj;
};

Names names;

// The Python `__getitem__` of the frame class and pandas' option store, both
// held for the life of the process (the class and module are never unloaded).
PyObject* fallback_getitem = nullptr;
PyObject* global_config = nullptr;
// lxkit2._df's _ColumnBlock, whose external_values is ColumnValues.
PyObject* column_block_class = nullptr;

// What a new column series is made of (see _new_column_classes in the
// header): pandas' Series, SingleBlockManager, BlockPlacement and Flags.
struct SeriesClasses {
  PyObject* series = nullptr;
  PyObject* manager = nullptr;
  PyObject* placement = nullptr;
  PyObject* flags = nullptr;
};
SeriesClasses series_classes;

// A kept column as lxkit2._kept_columns stores it: a tuple of these.
enum KeptField : Py_ssize_t {
  kSeries,
  kSeriesManager,
  kSeriesBlock,
  kSourceBlock,
  kSourceRow,
  kFrameManager,
  kFrameColumns,
  kFrameBlocks,
  kSpareView,  // a one-item list: a row view the block held before, or None
  kKeptFieldCount
};

// An owned reference, dropped at the end of the scope.
class Owned {
 public:
  explicit Owned(PyObject* object) : object_(object) {}
  ~Owned() { Py_XDECREF(object_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  PyObject* object_;
};

// The entry of a dict, borrowed; null with or without an error.
PyObject* Entry(PyObject* dict, PyObject* key) { return PyDict_GetItemWithError(dict, key); }

// An attribute of a pandas object that lives in the instance's own
// dictionary (no descriptor of its class has the name, for the pinned
// pandas): read there without the class lookup, which walks the long class
// hierarchies of pandas when the interpreter's method cache has lost it, as
// it has after an engine round. New reference, or null with or without an
// error.
PyObject* InstanceEntry(PyObject* object, PyObject* name) {
  Owned state(PyObject_GenericGetDict(object, nullptr));
  if (!state) return nullptr;
  PyObject* value = Entry(state.get(), name);
  Py_XINCREF(value);
  return value;
}

// An attribute a class defines in C (a Cython member or property: a
// manager's `blocks` and `axes`, a block's `values`), read from instances of
// exactly that class without the class lookup; data descriptors always win
// over an instance dictionary, so this is what the lookup would find. Any
// other object goes through the lookup.
class ClassAttribute {
 public:
  // Takes the descriptor `cls.name` when it is a member or a property.
  void Take(PyObject* cls, PyObject* name) {
    name_ = name;
    Owned descriptor(PyObject_GetAttr(cls, name));
    if (!descriptor) throw py::error_already_set();
    if (PyObject_TypeCheck(descriptor.get(), &PyGetSetDescr_Type)) {
      getset_ = reinterpret_cast<PyGetSetDescrObject*>(descriptor.get())->d_getset;
    } else if (PyObject_TypeCheck(descriptor.get(), &PyMemberDescr_Type)) {
      member_ = reinterpret_cast<PyMemberDescrObject*>(descriptor.get())->d_member;
    } else {
      return;  // read through the lookup
    }
    Py_INCREF(cls);
    Py_XSETREF(type_, reinterpret_cast<PyTypeObject*>(cls));
    Py_XSETREF(descriptor_, Py_NewRef(descriptor.get()));  // keeps the definition alive
  }

  // The class whose instances are read directly, or null.
  PyTypeObject* Type() const { return type_; }

  // New reference, or null with an error.
  PyObject* Get(PyObject* object) const {
    if (Py_TYPE(object) == type_) {
      if (getset_ != nullptr && getset_->get != nullptr) return getset_->get(object, getset_->closure);
      if (member_ != nullptr) return PyMember_GetOne(reinterpret_cast<const char*>(object), member_);
    }
    return PyObject_GetAttr(object, name_);
  }

  // Sets the attribute as the descriptor would; 0, or -1 with an error.
  int Set(PyObject* object, PyObject* value) const {
    // (a class of its own __setattr__ is asked through it)
    if (Py_TYPE(object) == type_ && type_->tp_setattro == PyObject_GenericSetAttr) {
      if (getset_ != nullptr && getset_->set != nullptr) return getset_->set(object, value, getset_->closure);
      if (member_ != nullptr) return PyMember_SetOne(reinterpret_cast<char*>(object), member_, value);
    }
    return PyObject_SetAttr(object, name_, value);
  }

 private:
  PyObject* name_ = nullptr;
  PyTypeObject* type_ = nullptr;
  PyObject* descriptor_ = nullptr;
  PyGetSetDef* getset_ = nullptr;
  PyMemberDef* member_ = nullptr;
};

// `manager.axes`, `manager.blocks` of a frame's manager, `block.values`,
// `kept.columns_by_name` of lxkit2._kept_columns.KeptColumns (a slot).
ClassAttribute frame_manager_axes;
ClassAttribute kept_columns_by_name;
ClassAttribute frame_manager_blocks;
ClassAttribute block_values;

// Whether a frame's or a series' attrs are empty and its flags allow
// duplicate labels, read from its instance dictionary. -1 on error.
int PlainMetadata(PyObject* state) {
  PyObject* attrs = Entry(state, names.attrs);
  if (attrs == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!PyDict_CheckExact(attrs) || PyDict_GET_SIZE(attrs) != 0) return 0;
  PyObject* flags = Entry(state, names.flags);
  if (flags == nullptr) return PyErr_Occurred() ? -1 : 0;
  Owned allows(Py_TYPE(flags) == reinterpret_cast<PyTypeObject*>(series_classes.flags)
                   ? InstanceEntry(flags, names.allows_duplicate_labels)
                   : PyObject_GetAttr(flags, names.allows_duplicate_labels));
  if (!allows) return PyErr_Occurred() ? -1 : 0;
  return allows.get() == Py_True ? 1 : 0;
}

// `manager.axes` and `manager.blocks`, kept alive by the manager. False with
// an error set on failure, false without one when they are not the list and
// tuple a manager holds.
bool ManagerParts(PyObject* manager, PyObject*& axes, PyObject*& blocks) {
  Owned owned_axes(frame_manager_axes.Get(manager));
  if (!owned_axes) return false;
  Owned owned_blocks(frame_manager_blocks.Get(manager));
  if (!owned_blocks) return false;
  if (!PyList_Check(owned_axes.get()) || PyList_GET_SIZE(owned_axes.get()) < 1) return false;
  if (!PyTuple_Check(owned_blocks.get()) || PyTuple_GET_SIZE(owned_blocks.get()) < 1) return false;
  axes = owned_axes.get();
  blocks = owned_blocks.get();
  return true;
}

// A series' manager holds its axes and blocks in its dictionary `state`
// (borrowed from it). False when they are not the list and tuple a manager
// holds, with an error set on failure.
bool SeriesManagerParts(PyObject* state, PyObject*& axes, PyObject*& blocks) {
  axes = Entry(state, names.axes);
  if (axes == nullptr) return false;
  blocks = Entry(state, names.blocks);
  if (blocks == nullptr) return false;
  return PyList_Check(axes) && PyList_GET_SIZE(axes) >= 1 && PyTuple_Check(blocks) && PyTuple_GET_SIZE(blocks) >= 1;
}

// 1 when the cache in a series manager's dictionary `state` holds `block`
// as its `_block`, 0 when not, -1 on error.
int CachesBlock(PyObject* state, PyObject* block) {
  PyObject* cache = Entry(state, names.cache);
  if (cache == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!PyDict_Check(cache)) return 0;
  PyObject* cached_block = Entry(cache, names.cached_block);
  if (cached_block == nullptr) return PyErr_Occurred() ? -1 : 0;
  return cached_block == block ? 1 : 0;
}

// `series.values` of a kept series goes to its block without an
// interpreter frame: the manager's own external_values is replaced by the
// module's, bound to the manager by a weak reference (the manager holds it).
PyObject* ManagerValues(PyObject* manager_reference, PyObject*);
PyMethodDef manager_values_definition{"external_values", &ManagerValues, METH_NOARGS,
                                      "The array that Series.values returns."};

PyObject* SeriesValuesOf(PyObject* manager) {
  PyObject* reference = PyWeakref_NewRef(manager, nullptr);
  if (reference == nullptr) return nullptr;
  PyObject* function = PyCFunction_New(&manager_values_definition, reference);
  Py_DECREF(reference);  // the function holds it
  return function;
}

// A call with keyword arguments: positional `args`, then `values` for the
// names in `keywords` (a tuple).
PyObject* CallWithKeywords(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* keywords) {
  PyObject* stack[8];
  Py_ssize_t count = 0;
  for (PyObject* arg : args) stack[count++] = arg;
  const Py_ssize_t named = keywords == nullptr ? 0 : PyTuple_GET_SIZE(keywords);
  return PyObject_Vectorcall(callable, stack, count - named, keywords);
}

PyObject* placement_ndim_refs = nullptr;  // ("placement", "ndim", "refs")
PyObject* zero = nullptr;                 // 0
PyObject* one = nullptr;                  // 1
PyObject* no_args = nullptr;              // ()

// `cls.__new__(cls)` for a class whose __new__ is object's.
PyObject* BareInstance(PyObject* cls) {
  return PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(cls), no_args, nullptr);
}

// A new series of the column of `entry`, what the frame's `_get_item_cache`
// makes (the manager's `iget`, then `Series._from_mgr`, named), built
// directly: the 1-D block over the column's current rows shares the source
// block's references, as `iget` makes it, so copy-on-write sees the series.
// It then takes the entry's place, so that it is handed out again once
// nobody else holds it. New reference, or null with an error; null without
// one when the classes were not given.
PyObject* NewKeptColumn(PyObject* by_name, PyObject* name, PyObject* entry, PyObject* index) {
  if (series_classes.series == nullptr) return nullptr;
  PyObject* source = PyTuple_GET_ITEM(entry, kSourceBlock);
  Owned source_values(block_values.Get(source));
  if (!source_values) return nullptr;
  const Py_ssize_t row = PyLong_AsSsize_t(PyTuple_GET_ITEM(entry, kSourceRow));
  if (row == -1 && PyErr_Occurred()) return nullptr;
  Owned view(RowView(source_values.get(), row));
  if (!view) return nullptr;
  const Py_ssize_t length = PyObject_Length(view.get());
  if (length < 0) return nullptr;
  Owned refs(PyObject_GetAttr(source, names.refs));
  if (!refs) return nullptr;
  Owned stop(PyLong_FromSsize_t(length));
  if (!stop) return nullptr;
  Owned rows(PySlice_New(zero, stop.get(), nullptr));
  if (!rows) return nullptr;
  Owned placement(PyObject_CallOneArg(series_classes.placement, rows.get()));
  if (!placement) return nullptr;
  Owned block(CallWithKeywords(reinterpret_cast<PyObject*>(Py_TYPE(source)),
                               {view.get(), placement.get(), one, refs.get()}, placement_ndim_refs));
  if (!block) return nullptr;
  // The classes' own __init__ are plain Python (an interpreter frame each):
  // each instance is given here what its __init__ gives it.
  // SingleBlockManager(block, index):
  Owned manager(BareInstance(series_classes.manager));
  if (!manager) return nullptr;
  Owned axes(PyList_New(1));
  Owned blocks(PyTuple_New(1));
  if (!axes || !blocks) return nullptr;
  Py_INCREF(index);
  PyList_SET_ITEM(axes.get(), 0, index);
  Py_INCREF(block.get());
  PyTuple_SET_ITEM(blocks.get(), 0, block.get());
  if (PyObject_SetAttr(manager.get(), names.axes, axes.get()) < 0 ||
      PyObject_SetAttr(manager.get(), names.blocks, blocks.get()) < 0) {
    return nullptr;
  }
  // Series._from_mgr(manager, None), which is NDFrame.__init__ on a bare
  // instance, with Flags(series, allows_duplicate_labels=True):
  Owned series(BareInstance(series_classes.series));
  if (!series) return nullptr;
  Owned flags(BareInstance(series_classes.flags));
  if (!flags) return nullptr;
  Owned series_reference(PyWeakref_NewRef(series.get(), nullptr));
  if (!series_reference) return nullptr;
  if (PyObject_SetAttr(flags.get(), names.allows_duplicate_labels, Py_True) < 0 ||
      PyObject_SetAttr(flags.get(), names.obj, series_reference.get()) < 0) {
    return nullptr;
  }
  Owned item_cache(PyDict_New());
  Owned attrs(PyDict_New());
  if (!item_cache || !attrs) return nullptr;
  if (PyObject_GenericSetAttr(series.get(), names.is_copy, Py_None) < 0 ||
      PyObject_GenericSetAttr(series.get(), names.manager, manager.get()) < 0 ||
      PyObject_GenericSetAttr(series.get(), names.item_cache, item_cache.get()) < 0 ||
      PyObject_GenericSetAttr(series.get(), names.attrs, attrs.get()) < 0 ||
      PyObject_GenericSetAttr(series.get(), names.flags, flags.get()) < 0 ||
      PyObject_GenericSetAttr(series.get(), names.name, name) < 0) {
    return nullptr;
  }

  // KeptColumns.keep: the new series in the entry's place.
  Owned values_function(SeriesValuesOf(manager.get()));
  if (!values_function) return nullptr;
  if (PyObject_SetAttr(manager.get(), names.external_values, values_function.get()) < 0) return nullptr;
  Owned kept(PyTuple_New(kKeptFieldCount));
  if (!kept) return nullptr;
  PyObject* fresh[] = {series.get(), manager.get(), block.get()};
  for (Py_ssize_t field = 0; field < kKeptFieldCount; ++field) {
    PyObject* item = field <= kSeriesBlock ? fresh[field] : PyTuple_GET_ITEM(entry, field);
    Py_INCREF(item);
    PyTuple_SET_ITEM(kept.get(), field, item);
  }
  if (PyDict_SetItem(by_name, name, kept.get()) < 0) return nullptr;
  Py_INCREF(series.get());
  return series.get();
}

// Whether the kept series of `entry` may be handed out again (see
// lxkit2._kept_columns): 1 when it may, 0 when not, -1 on error.
// `series_state` is the series' instance dictionary.
int CanHandOutAgain(PyObject* entry, PyObject* frame_axes, PyObject* series_state) {
  PyObject* series_manager = Entry(series_state, names.manager);
  if (series_manager != PyTuple_GET_ITEM(entry, kSeriesManager)) return PyErr_Occurred() ? -1 : 0;
  if (Py_TYPE(series_manager) != reinterpret_cast<PyTypeObject*>(series_classes.manager)) return 0;
  Owned manager_state(PyObject_GenericGetDict(series_manager, nullptr));
  if (!manager_state) return -1;
  PyObject* series_axes = nullptr;
  PyObject* series_blocks = nullptr;
  if (!SeriesManagerParts(manager_state.get(), series_axes, series_blocks)) return PyErr_Occurred() ? -1 : 0;
  if (PyTuple_GET_ITEM(series_blocks, 0) != PyTuple_GET_ITEM(entry, kSeriesBlock) ||
      PyList_GET_ITEM(series_axes, 0) != PyList_GET_ITEM(frame_axes, 1)) {
    return 0;
  }
  const int plain = PlainMetadata(series_state);
  if (plain <= 0) return plain;
  // Nothing else may share the series' manager or block either (pandas
  // hands a block on to a new series in a few operations without a copy):
  // the manager is held by the series and the entry; the block by the
  // entry, the manager's blocks and, once read, the manager's `_block`.
  PyObject* block = PyTuple_GET_ITEM(entry, kSeriesBlock);
  const int cached = CachesBlock(manager_state.get(), block);
  if (cached < 0) return -1;
  return Py_REFCNT(series_manager) == 2 && Py_REFCNT(block) == 2 + cached ? 1 : 0;
}

// What the last full check of a kept series found, so that the next read of
// the same series can tell that nothing it read has changed from a version
// number per dictionary (py_dict_versions.h) instead of fifteen lookups.
// The objects below are reached only through dictionaries found unchanged
// (which hold them), starting from the series the caller holds, so none can
// be gone or different. What is no dictionary entry (the axes list's items,
// reference counts) is read again at every call.
struct SeriesCheck {
  PyObject* series = nullptr;  // compared only
  PyObject* name = nullptr;    // compared only
  DictState series_state;      // holds attrs, flags, manager and the name
  PyObject* attrs = nullptr;
  PyObject* flags = nullptr;
  DictState flags_state;
  PyObject* manager = nullptr;
  DictState manager_state;  // holds axes, blocks, the cache and external_values
  PyObject* axes = nullptr;
  PyObject* blocks = nullptr;
  PyObject* cache = nullptr;
  DictState cache_state;
  bool block_cached = false;
  bool own_values = false;  // the manager's external_values is ManagerValues
};

// A few series are read in a strategy's rounds; a slot per address.
SeriesCheck series_checks[64];

SeriesCheck& SeriesCheckSlot(PyObject* series) {
  return series_checks[(reinterpret_cast<std::uintptr_t>(series) >> 4) % std::size(series_checks)];
}

PyObject* InstanceDict(PyObject* object) {
  PyObject* state = PyObject_GenericGetDict(object, nullptr);
  if (state == nullptr) PyErr_Clear();  // then no check is taken as valid
  return state;
}

// The check of `series` (whose dictionary is `series_state`) when the series,
// its manager and their dictionaries are unchanged since it was recorded;
// with `metadata`, also its attrs, flags and cache. Else null.
const SeriesCheck* UnchangedSeries(PyObject* series, PyObject* series_state, bool metadata) {
  if (!kDictVersions) return nullptr;
  const SeriesCheck& check = SeriesCheckSlot(series);
  if (check.series != series || !check.series_state.Same(series_state)) return nullptr;
  // (a class can be swapped under an unchanged dictionary)
  if (Py_TYPE(check.manager) != reinterpret_cast<PyTypeObject*>(series_classes.manager)) return nullptr;
  Owned manager_state(InstanceDict(check.manager));
  if (!manager_state || !check.manager_state.Same(manager_state.get())) return nullptr;
  if (!metadata) return &check;
  if (Py_TYPE(check.flags) != reinterpret_cast<PyTypeObject*>(series_classes.flags)) return nullptr;
  if (!PyDict_CheckExact(check.attrs) || PyDict_GET_SIZE(check.attrs) != 0) return nullptr;
  Owned flags_state(InstanceDict(check.flags));
  if (!flags_state || !check.flags_state.Same(flags_state.get())) return nullptr;
  if (!check.cache_state.Same(check.cache)) return nullptr;
  return &check;
}

// Records what a full check found for `series`, just handed out again as
// column `name`: nothing is recorded when any part is not as that check
// requires.
void RecordSeriesCheck(PyObject* series, PyObject* name, PyObject* block) {
  if (!kDictVersions) return;
  SeriesCheck& check = SeriesCheckSlot(series);
  check.series = nullptr;
  Owned series_state(InstanceDict(series));
  if (!series_state) return;
  PyObject* attrs = Entry(series_state.get(), names.attrs);
  PyObject* flags = Entry(series_state.get(), names.flags);
  PyObject* manager = Entry(series_state.get(), names.manager);
  if (attrs == nullptr || flags == nullptr || manager == nullptr ||
      Py_TYPE(flags) != reinterpret_cast<PyTypeObject*>(series_classes.flags) ||
      Py_TYPE(manager) != reinterpret_cast<PyTypeObject*>(series_classes.manager)) {
    PyErr_Clear();
    return;
  }
  Owned flags_state(InstanceDict(flags));
  Owned manager_state(InstanceDict(manager));
  if (!flags_state || !manager_state) return;
  PyObject* axes = nullptr;
  PyObject* blocks = nullptr;
  if (!SeriesManagerParts(manager_state.get(), axes, blocks)) {
    PyErr_Clear();
    return;
  }
  PyObject* cache = Entry(manager_state.get(), names.cache);
  if (cache != nullptr && !PyDict_CheckExact(cache)) return;
  const int cached = cache == nullptr ? 0 : CachesBlock(manager_state.get(), block);
  PyObject* values = Entry(manager_state.get(), names.external_values);
  if (PyErr_Occurred() || cached < 0) {
    PyErr_Clear();
    return;
  }
  check.name = name;
  check.series_state.Take(series_state.get());
  check.attrs = attrs;
  check.flags = flags;
  check.flags_state.Take(flags_state.get());
  check.manager = manager;
  check.manager_state.Take(manager_state.get());
  check.axes = axes;
  check.blocks = blocks;
  check.cache = cache;
  check.cache_state.Take(cache);
  check.block_cached = cached == 1;
  check.own_values = values != nullptr && PyCFunction_CheckExact(values) &&
                     PyCFunction_GET_FUNCTION(values) == &ManagerValues;
  check.series = series;
}

// What the last full check of a frame's metadata and kept columns' table
// found for column `name`, as SeriesCheck for a series: the frame's
// dictionary holds its kept columns, manager, attrs and flags, the table
// (a slot of the kept columns, read again) holds the entry.
struct FrameCheck {
  PyObject* frame = nullptr;  // compared only
  PyObject* name = nullptr;   // compared only
  DictState frame_state;
  PyObject* kept = nullptr;
  PyObject* by_name = nullptr;
  DictState by_name_state;
  PyObject* entry = nullptr;
  PyObject* manager = nullptr;
  PyObject* attrs = nullptr;
  PyObject* flags = nullptr;
  DictState flags_state;
};

FrameCheck frame_checks[64];

FrameCheck& FrameCheckSlot(PyObject* frame, PyObject* name) {
  const auto key = (reinterpret_cast<std::uintptr_t>(frame) >> 4) ^ (reinterpret_cast<std::uintptr_t>(name) >> 4);
  return frame_checks[key % std::size(frame_checks)];
}

const FrameCheck* UnchangedFrame(PyObject* frame, PyObject* name, PyObject* frame_state) {
  if (!kDictVersions) return nullptr;
  const FrameCheck& check = FrameCheckSlot(frame, name);
  if (check.frame != frame || check.name != name || !check.frame_state.Same(frame_state)) return nullptr;
  if (Py_TYPE(check.kept) != kept_columns_by_name.Type()) return nullptr;
  Owned by_name(kept_columns_by_name.Get(check.kept));
  if (!by_name) {
    PyErr_Clear();
    return nullptr;
  }
  if (!check.by_name_state.Same(by_name.get())) return nullptr;
  if (!PyDict_CheckExact(check.attrs) || PyDict_GET_SIZE(check.attrs) != 0) return nullptr;
  if (Py_TYPE(check.flags) != reinterpret_cast<PyTypeObject*>(series_classes.flags)) return nullptr;
  Owned flags_state(InstanceDict(check.flags));
  if (!flags_state || !check.flags_state.Same(flags_state.get())) return nullptr;
  return &check;
}

// Records the frame's checks, just passed in full for column `name`.
void RecordFrameCheck(PyObject* frame, PyObject* name, PyObject* frame_state, PyObject* kept, PyObject* by_name,
                      PyObject* entry, PyObject* manager) {
  if (!kDictVersions) return;
  FrameCheck& check = FrameCheckSlot(frame, name);
  check.frame = nullptr;
  PyObject* attrs = Entry(frame_state, names.attrs);
  PyObject* flags = Entry(frame_state, names.flags);
  if (attrs == nullptr || flags == nullptr || Py_TYPE(kept) != kept_columns_by_name.Type() ||
      Py_TYPE(flags) != reinterpret_cast<PyTypeObject*>(series_classes.flags)) {
    PyErr_Clear();
    return;
  }
  Owned flags_state(InstanceDict(flags));
  if (!flags_state) return;
  check.name = name;
  check.frame_state.Take(frame_state);
  check.kept = kept;
  check.by_name = by_name;
  check.by_name_state.Take(by_name);
  check.entry = entry;
  check.manager = manager;
  check.attrs = attrs;
  check.flags = flags;
  check.flags_state.Take(flags_state.get());
  check.frame = frame;
}

// Points `block` at a view of row `row` of `source` that nothing can tell
// from a new one, when the view it holds (`replaced`) is held or watched
// elsewhere: a strategy keeps the last round's values until it reads the
// new ones, so the block's own view is seldom free, and making a view was
// most of a column read. The view replaced the round before, kept in
// `holder` (the entry's one-item list), is free by then as a rule, and is
// re-pointed and used when RepointRowView finds it indistinguishable from a
// new view; else a new view is made. `replaced` is kept in its place.
// False with an error on failure.
bool SetFreshRowView(PyObject* block, PyObject* replaced, PyObject* holder, PyObject* source, Py_ssize_t row) {
  const bool has_holder = PyList_CheckExact(holder) && PyList_GET_SIZE(holder) == 1;
  PyObject* spare = has_holder ? PyList_GET_ITEM(holder, 0) : nullptr;
  // Held by the list alone: nobody else can see it.
  const bool reuse = spare != nullptr && RepointRowView(spare, 0, source, row);
  Owned view(reuse ? Py_NewRef(spare) : RowView(source, row));
  if (!view) return false;
  if (block_values.Set(block, view.get()) < 0) return false;
  if (has_holder && PyList_SetItem(holder, 0, Py_NewRef(replaced)) < 0) return false;
  return true;
}

// The body of _kept_column: new reference, or null without an error for
// "none to hand out", or null with one. With `make_new`, a series that may
// not be handed out again is replaced by a new one made here.
// The kept columns' table of a frame and its entry for column `name`, and
// the frame's manager (new references), when the frame's metadata allow
// handing out a kept series: as the last full check found them when the
// frame's dictionaries are unchanged since (FrameCheck), else checked in
// full and recorded. False, with or without an error, when there is none.
bool FrameEntry(PyObject* frame, PyObject* frame_state, PyObject* name, PyObject*& by_name, PyObject*& entry,
                PyObject*& frame_manager) {
  if (const FrameCheck* unchanged = UnchangedFrame(frame, name, frame_state)) {
    by_name = Py_NewRef(unchanged->by_name);
    entry = Py_NewRef(unchanged->entry);
    frame_manager = Py_NewRef(unchanged->manager);
    return true;
  }
  PyObject* kept = Entry(frame_state, names.kept_columns);
  if (kept == nullptr || kept == Py_None) return false;
  Owned table(kept_columns_by_name.Get(kept));
  if (!table || !PyDict_CheckExact(table.get())) return false;
  PyObject* found = Entry(table.get(), name);
  if (found == nullptr) return false;
  if (!PyTuple_CheckExact(found) || PyTuple_GET_SIZE(found) != kKeptFieldCount) return false;
  PyObject* manager = Entry(frame_state, names.manager);
  if (manager == nullptr || PlainMetadata(frame_state) <= 0) return false;
  RecordFrameCheck(frame, name, frame_state, kept, table.get(), found, manager);
  by_name = Py_NewRef(table.get());
  entry = Py_NewRef(found);
  frame_manager = Py_NewRef(manager);
  return true;
}

PyObject* ReuseKeptColumn(PyObject* frame, PyObject* name, bool make_new) {
  Owned frame_state(PyObject_GenericGetDict(frame, nullptr));
  if (!frame_state) return nullptr;
  PyObject* by_name_found = nullptr;
  PyObject* entry = nullptr;  // the entry may be replaced below: held here
  PyObject* frame_manager_found = nullptr;
  if (!FrameEntry(frame, frame_state.get(), name, by_name_found, entry, frame_manager_found)) return nullptr;
  Owned by_name(by_name_found);
  Owned entry_reference(entry);
  Owned frame_manager_reference(frame_manager_found);

  // The frame is still the one the entry was made for.
  PyObject* frame_manager = frame_manager_found;
  if (frame_manager != PyTuple_GET_ITEM(entry, kFrameManager)) return nullptr;
  PyObject* frame_axes = nullptr;
  PyObject* frame_blocks = nullptr;
  if (!ManagerParts(frame_manager, frame_axes, frame_blocks)) return nullptr;
  if (PyList_GET_SIZE(frame_axes) != 2 || PyList_GET_ITEM(frame_axes, 0) != PyTuple_GET_ITEM(entry, kFrameColumns) ||
      frame_blocks != PyTuple_GET_ITEM(entry, kFrameBlocks)) {
    return nullptr;
  }

  PyObject* series = PyTuple_GET_ITEM(entry, kSeries);
  // Held by the entry alone: nobody outside the frame can see what follows.
  Owned series_state(Py_REFCNT(series) == 1 ? PyObject_GenericGetDict(series, nullptr) : nullptr);
  if (!series_state && PyErr_Occurred()) return nullptr;
  const SeriesCheck* unchanged =
      series_state ? UnchangedSeries(series, series_state.get(), true) : nullptr;
  int reusable = 0;
  if (unchanged != nullptr && unchanged->name == name &&
      unchanged->manager == PyTuple_GET_ITEM(entry, kSeriesManager) &&
      PyTuple_GET_ITEM(unchanged->blocks, 0) == PyTuple_GET_ITEM(entry, kSeriesBlock)) {
    // What CanHandOutAgain reads that no dictionary holds.
    PyObject* block = PyTuple_GET_ITEM(entry, kSeriesBlock);
    reusable = PyList_GET_SIZE(unchanged->axes) >= 1 &&
               PyList_GET_ITEM(unchanged->axes, 0) == PyList_GET_ITEM(frame_axes, 1) &&
               Py_REFCNT(unchanged->manager) == 2 && Py_REFCNT(block) == 2 + (unchanged->block_cached ? 1 : 0);
  } else {
    unchanged = nullptr;
    reusable = series_state ? CanHandOutAgain(entry, frame_axes, series_state.get()) : 0;
  }
  if (reusable < 0) return nullptr;
  if (reusable == 0) {
    return make_new ? NewKeptColumn(by_name.get(), name, entry, PyList_GET_ITEM(frame_axes, 1)) : nullptr;
  }

  PyObject* block = PyTuple_GET_ITEM(entry, kSeriesBlock);
  // The column's rows now: a view of the row of the block's array, as
  // `source.values[row]` makes it (the view the block holds, re-pointed,
  // when nobody else can see it, or the one it held before).
  Owned source_values(block_values.Get(PyTuple_GET_ITEM(entry, kSourceBlock)));
  if (!source_values) return nullptr;
  const Py_ssize_t row = PyLong_AsSsize_t(PyTuple_GET_ITEM(entry, kSourceRow));
  if (row == -1 && PyErr_Occurred()) return nullptr;
  Owned current(block_values.Get(block));
  if (!current) return nullptr;
  if (!RepointRowView(current.get(), 1, source_values.get(), row) &&
      !SetFreshRowView(block, current.get(), PyTuple_GET_ITEM(entry, kSpareView), source_values.get(), row)) {
    return nullptr;
  }
  if (unchanged == nullptr) {
    // A rename of the series while it was held out is undone.
    PyObject* current_name = Entry(series_state.get(), names.name);
    if (current_name != name && PyObject_GenericSetAttr(series, names.name, name) < 0) return nullptr;
    RecordSeriesCheck(series, name, block);
  }
  Py_INCREF(series);
  return series;
}

PyObject* KeptColumn(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "_kept_column takes a frame and a column name");
    return nullptr;
  }
  if (!PyUnicode_CheckExact(args[1])) Py_RETURN_NONE;
  PyObject* column = ReuseKeptColumn(args[0], args[1], false);
  if (column != nullptr || PyErr_Occurred()) return column;
  Py_RETURN_NONE;
}

PyObject* KeptColumnGetItem(PyObject* self, PyObject* key) {
  if (PyUnicode_CheckExact(key)) {
    PyObject* column = ReuseKeptColumn(self, key, true);
    if (column != nullptr || PyErr_Occurred()) return column;
  }
  PyObject* args[] = {self, key};
  return PyObject_Vectorcall(fallback_getitem, args, 2, nullptr);
}

// How pandas' options say a block's values are handed out.
enum class ValuesForm { kArray, kReadOnlyView };

// The form pandas' options ask for (copy-on-write with the block manager:
// a read-only view), read from the option store `global_config`; nullopt
// with the Python error set when the store lacks the "mode" options.
std::optional<ValuesForm> ReadValuesForm() {
  PyObject* mode = Entry(global_config, names.mode);
  if (mode == nullptr || !PyDict_Check(mode)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, "mode");
    return std::nullopt;
  }
  PyObject* copy_on_write = Entry(mode, names.copy_on_write);
  if (copy_on_write != Py_True) {
    if (PyErr_Occurred()) return std::nullopt;
    return ValuesForm::kArray;
  }
  PyObject* data_manager = Entry(mode, names.data_manager);
  const int block_manager =
      data_manager == nullptr ? -1 : PyObject_RichCompareBool(data_manager, names.block, Py_EQ);
  if (block_manager <= 0) {
    if (block_manager < 0 && PyErr_Occurred()) return std::nullopt;
    return ValuesForm::kArray;
  }
  return ValuesForm::kReadOnlyView;
}

// The form last read, with the option store and its "mode" options as they
// were then: a column's values are read in every round, and the two
// lookups in the option store were most of the read. While neither
// dictionary changed, their entries are the objects the answer came from.
// Only an answer from a text data manager (or none) is kept, since
// comparing anything else may run code of its own.
struct RememberedValuesForm {
  DictState store;
  PyObject* mode = nullptr;  // alive while `store` is unchanged, which holds it
  DictState mode_options;
  ValuesForm form = ValuesForm::kArray;
};
RememberedValuesForm remembered_values_form;

std::optional<ValuesForm> CurrentValuesForm() {
  RememberedValuesForm& remembered = remembered_values_form;
  if (remembered.store.Same(global_config) && remembered.mode_options.Same(remembered.mode)) {
    return remembered.form;
  }
  remembered.store.Take(nullptr);  // nothing is valid until the read succeeds
  const std::optional<ValuesForm> form = ReadValuesForm();
  if (!form) return form;
  PyObject* mode = Entry(global_config, names.mode);  // a dict: the read found it
  PyObject* data_manager = Entry(mode, names.data_manager);
  if (PyErr_Occurred()) return std::nullopt;
  if (data_manager == nullptr || PyUnicode_CheckExact(data_manager)) {
    remembered.store.Take(global_config);
    remembered.mode = mode;
    remembered.mode_options.Take(mode);
    remembered.form = *form;
  }
  return form;
}

// What NumpyBlock.external_values gives for a numpy array, as lxkit2._df's
// _ColumnBlock does it.
PyObject* ColumnValues(PyObject* self, PyObject*) {
  PyObject* values = block_values.Get(self);
  if (values == nullptr) return nullptr;
  const std::optional<ValuesForm> form = CurrentValuesForm();
  if (!form) {
    Py_DECREF(values);
    return nullptr;
  }
  if (*form == ValuesForm::kArray) return values;
  if (!PyArray_Check(values)) {
    Py_DECREF(values);
    PyErr_SetString(PyExc_TypeError, "a column block holds a numpy array");
    return nullptr;
  }
  PyObject* view = PyArray_View(reinterpret_cast<PyArrayObject*>(values), nullptr, nullptr);
  Py_DECREF(values);
  if (view == nullptr) return nullptr;
  PyArray_CLEARFLAGS(reinterpret_cast<PyArrayObject*>(view), NPY_ARRAY_WRITEABLE);
  return view;
}

// `series.values` of a kept column series: what the manager's own
// external_values does (its block's external_values), without the
// interpreter frame and the `_block` lookup. Bound to the manager by a weak
// reference, since the manager holds it.
// The values of a series manager's `blocks`; null `blocks` for a manager
// without them.
PyObject* ValuesOfBlocks(PyObject* blocks) {
  if (blocks == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "blocks");
    return nullptr;
  }
  if (!PyTuple_Check(blocks) || PyTuple_GET_SIZE(blocks) != 1) {
    PyErr_SetString(PyExc_ValueError, "a series holds one block");
    return nullptr;
  }
  PyObject* block = PyTuple_GET_ITEM(blocks, 0);
  // A block pandas put in its place (a copy under copy-on-write) answers itself.
  if (reinterpret_cast<PyObject*>(Py_TYPE(block)) == column_block_class) return ColumnValues(block, nullptr);
  return PyObject_CallMethodNoArgs(block, names.external_values);
}

PyObject* ManagerValues(PyObject* manager_reference, PyObject*) {
  PyObject* manager = PyWeakref_GetObject(manager_reference);  // borrowed
  if (manager == nullptr) return nullptr;
  if (manager == Py_None) {
    PyErr_SetString(PyExc_ReferenceError, "the series of these values is gone");
    return nullptr;
  }
  Owned blocks(Py_TYPE(manager) == reinterpret_cast<PyTypeObject*>(series_classes.manager)
                    ? InstanceEntry(manager, names.blocks)
                    : PyObject_GetAttr(manager, names.blocks));
  return ValuesOfBlocks(blocks.get());
}

// The manager of a plain series, from its dictionary (new reference), or
// null, with an error set on failure. `values` is set instead when the
// series is a kept one read again.
PyObject* PlainSeriesManager(PyObject* series, PyObject*& values) {
  Owned series_state(PyObject_GenericGetDict(series, nullptr));
  if (!series_state) return nullptr;
  // A kept series read again: its manager and blocks as last checked.
  const SeriesCheck* unchanged = UnchangedSeries(series, series_state.get(), false);
  if (unchanged != nullptr && unchanged->own_values) {
    Owned blocks(Py_NewRef(unchanged->blocks));
    values = ValuesOfBlocks(blocks.get());
    return nullptr;
  }
  return Py_XNewRef(Entry(series_state.get(), names.manager));
}

// The getter of Series.values: `self._mgr.external_values()`, pandas' own
// body, without its interpreter frame. A kept series' manager holds
// ManagerValues itself, which is called directly.
PyObject* SeriesValues(PyObject*, PyObject* series) {
  PyObject* values = nullptr;
  Owned manager(Py_TYPE(series) == reinterpret_cast<PyTypeObject*>(series_classes.series)
                    ? PlainSeriesManager(series, values)
                    : nullptr);
  if (values != nullptr) return values;
  if (!manager) {
    if (PyErr_Occurred()) return nullptr;
    // Not a plain series, or one without a manager yet: as pandas reads it.
    PyObject* looked_up = PyObject_GetAttr(series, names.manager);
    if (looked_up == nullptr) return nullptr;
    Owned owned(looked_up);
    return PyObject_CallMethodNoArgs(looked_up, names.external_values);
  }
  if (Py_TYPE(manager.get()) == reinterpret_cast<PyTypeObject*>(series_classes.manager)) {
    Owned state(PyObject_GenericGetDict(manager.get(), nullptr));
    if (!state) return nullptr;
    PyObject* function = Entry(state.get(), names.external_values);
    if (function != nullptr && PyCFunction_CheckExact(function) &&
        PyCFunction_GET_FUNCTION(function) == &ManagerValues) {
      // The module's function, bound to this very manager (SeriesValuesOf).
      Owned blocks(Py_XNewRef(Entry(state.get(), names.blocks)));
      return ValuesOfBlocks(blocks.get());
    }
    if (PyErr_Occurred()) return nullptr;
  }
  return PyObject_CallMethodNoArgs(manager.get(), names.external_values);
}

// A method descriptor of `definition` for `type`, which checks the instance's
// type itself at every call.
py::object MethodOf(const py::handle& type, PyMethodDef& definition) {
  if (!PyType_Check(type.ptr())) throw py::type_error("expected a class");
  PyObject* descriptor = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
  if (descriptor == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(descriptor);
}

PyObject* Intern(const char* text) {
  PyObject* interned = PyUnicode_InternFromString(text);
  if (interned == nullptr) throw py::error_already_set();
  return interned;
}

// `frame.close` and the other column names of the module's frames, as class
// attributes of the frame class: a non-data descriptor that hands out the
// kept column series, or raises AttributeError (the read then goes on to the
// class's __getattr__ as for a name no attribute has).
struct ColumnAttribute {
  PyObject_HEAD
  PyObject* name;  // an exact str
};

PyObject* ColumnAttributeGet(PyObject* self, PyObject* frame, PyObject*) {
  PyObject* name = reinterpret_cast<ColumnAttribute*>(self)->name;
  if (frame == nullptr || frame == Py_None) {
    Py_INCREF(self);
    return self;
  }
  PyObject* column = ReuseKeptColumn(frame, name, true);
  if (column != nullptr || PyErr_Occurred()) return column;
  PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(frame)->tp_name, name);
  return nullptr;
}

void ColumnAttributeDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Py_XDECREF(reinterpret_cast<ColumnAttribute*>(self)->name);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* ColumnAttributeRepr(PyObject* self) {
  return PyUnicode_FromFormat("<column attribute '%U'>", reinterpret_cast<ColumnAttribute*>(self)->name);
}

PyType_Slot column_attribute_slots[] = {
    {Py_tp_descr_get, reinterpret_cast<void*>(&ColumnAttributeGet)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&ColumnAttributeDealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&ColumnAttributeRepr)},
    {Py_tp_doc, const_cast<char*>("A column of a live frame read by attribute.")},
    {0, nullptr},
};

PyType_Spec column_attribute_spec{"lxkit2._ColumnAttribute", sizeof(ColumnAttribute), 0, Py_TPFLAGS_DEFAULT,
                                  column_attribute_slots};

PyMethodDef kept_column_definition{"_kept_column", reinterpret_cast<PyCFunction>(
                                                      reinterpret_cast<void (*)()>(&KeptColumn)),
                                   METH_FASTCALL, nullptr};
PyMethodDef getitem_definition{"__getitem__", &KeptColumnGetItem, METH_O, "The column `key`, or what pandas selects."};
PyMethodDef values_definition{"external_values", &ColumnValues, METH_NOARGS, "The array that Series.values returns."};
PyMethodDef series_values_definition{"values", &SeriesValues, METH_O, "Series.values"};

}  // namespace

void RegisterColumnReads(py::module_& module) {
  if (PyArray_ImportNumPyAPI() < 0) throw py::error_already_set();
  ImportRowViews();
  names = Names{Intern("_mgr"),       Intern("_attrs"),          Intern("_flags"),
                Intern("_allows_duplicate_labels"), Intern("_kept_columns"), Intern("columns_by_name"),
                Intern("axes"),       Intern("blocks"),          Intern("values"),
                Intern("_name"),      Intern("mode"),            Intern("copy_on_write"),
                Intern("data_manager"), Intern("block"),         Intern("_cache"),
                Intern("_block"),     Intern("external_values"), Intern("refs"),
                Intern("_is_copy"),   Intern("_item_cache"),     Intern("placement"),
                Intern("ndim"),       Intern("_obj")};
  placement_ndim_refs = PyTuple_Pack(3, names.placement, names.ndim, names.refs);
  zero = PyLong_FromLong(0);
  one = PyLong_FromLong(1);
  no_args = PyTuple_New(0);
  if (placement_ndim_refs == nullptr || zero == nullptr || one == nullptr || no_args == nullptr) {
    throw py::error_already_set();
  }
  PyObject* function = PyCFunction_New(&kept_column_definition, nullptr);
  if (function == nullptr) throw py::error_already_set();
  module.attr("_kept_column") = py::reinterpret_steal<py::object>(function);
  module.def("_kept_column_getitem", [](const py::handle& frame_class, const py::object& fallback) {
    if (!PyCallable_Check(fallback.ptr())) throw py::type_error("the fallback must be callable");
    Py_XSETREF(fallback_getitem, fallback.inc_ref().ptr());
    return MethodOf(frame_class, getitem_definition);
  });
  module.def("_subscript_directly", [](const py::handle& frame_class) {
    // `frame[key]` reaches a `__getitem__` set on a Python class through the
    // interpreter's generic slot, which looks the name up along the class
    // hierarchy at every call (nine classes for a frame, each a dictionary
    // lookup once the method cache has lost the entry after an engine
    // round). When the class's `__getitem__` is the module's own, the slot
    // calls it directly; assigning `__getitem__` again resets the slot.
    if (!PyType_Check(frame_class.ptr()) ||
        !PyType_HasFeature(reinterpret_cast<PyTypeObject*>(frame_class.ptr()), Py_TPFLAGS_HEAPTYPE)) {
      throw py::type_error("expected a class made in Python");
    }
    auto* type = reinterpret_cast<PyTypeObject*>(frame_class.ptr());
    PyObject* own = PyDict_GetItemString(type->tp_dict, "__getitem__");  // borrowed
    if (own == nullptr || !PyObject_TypeCheck(own, &PyMethodDescr_Type) ||
        reinterpret_cast<PyMethodDescrObject*>(own)->d_method != &getitem_definition ||
        type->tp_as_mapping == nullptr) {
      throw py::type_error("the class's __getitem__ is not the module's");
    }
    type->tp_as_mapping->mp_subscript = &KeptColumnGetItem;
  });
  module.def("_new_column_classes", [](const py::object& series, const py::object& manager,
                                       const py::object& placement, const py::object& flags,
                                       const py::object& frame_manager, const py::object& kept_columns) {
    for (const py::object* cls : {&series, &manager, &placement, &flags, &frame_manager, &kept_columns}) {
      if (!PyType_Check(cls->ptr())) throw py::type_error("expected a class");
    }
    // These are read from the instances' dictionaries (InstanceEntry).
    const std::pair<const py::object*, PyObject*> instance_entries[] = {
        {&series, names.manager}, {&manager, names.axes}, {&manager, names.blocks},
        {&manager, names.external_values}, {&flags, names.allows_duplicate_labels}};
    for (const auto& [cls, name] : instance_entries) {
      Owned found(PyObject_GetAttr(cls->ptr(), name));
      if (!found) {
        PyErr_Clear();
      } else if (PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(found.get())), "__set__")) {
        throw py::type_error("a pandas class defines an attribute its instances were expected to hold");
      }
    }
    frame_manager_axes.Take(frame_manager.ptr(), names.axes);
    frame_manager_blocks.Take(frame_manager.ptr(), names.blocks);
    kept_columns_by_name.Take(kept_columns.ptr(), names.columns_by_name);
    // Series, managers and flags are made as bare instances (BareInstance).
    for (const py::object* cls : {&series, &manager, &flags}) {
      if (reinterpret_cast<PyTypeObject*>(cls->ptr())->tp_new != PyBaseObject_Type.tp_new) {
        throw py::type_error("expected a class made by object.__new__");
      }
    }
    Py_XSETREF(series_classes.series, series.inc_ref().ptr());
    Py_XSETREF(series_classes.manager, manager.inc_ref().ptr());
    Py_XSETREF(series_classes.placement, placement.inc_ref().ptr());
    Py_XSETREF(series_classes.flags, flags.inc_ref().ptr());
  });
  module.def("_column_values", [](const py::handle& block_class, const py::object& config) {
    if (!PyDict_Check(config.ptr())) throw py::type_error("the option store must be a dict");
    block_values.Take(block_class.ptr(), names.values);
    Py_XSETREF(global_config, config.inc_ref().ptr());
    Py_XSETREF(column_block_class, block_class.inc_ref().ptr());
    return MethodOf(block_class, values_definition);
  });
  PyObject* attribute_type = PyType_FromSpec(&column_attribute_spec);
  if (attribute_type == nullptr) throw py::error_already_set();
  const py::object attribute_class = py::reinterpret_steal<py::object>(attribute_type);
  module.def("_column_attribute", [attribute_class](const py::str& name) {
    if (!PyUnicode_CheckExact(name.ptr())) throw py::type_error("a column name is a str");
    auto* type = reinterpret_cast<PyTypeObject*>(attribute_class.ptr());
    PyObject* attribute = type->tp_alloc(type, 0);
    if (attribute == nullptr) throw py::error_already_set();
    reinterpret_cast<ColumnAttribute*>(attribute)->name = name.inc_ref().ptr();
    return py::reinterpret_steal<py::object>(attribute);
  });
  PyObject* series_values = PyCFunction_New(&series_values_definition, nullptr);
  if (series_values == nullptr) throw py::error_already_set();
  module.attr("_series_values_getter") = py::reinterpret_steal<py::object>(series_values);
  module.def("_series_values", [](const py::handle& manager) {
    PyObject* function = SeriesValuesOf(manager.ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
  });
}

}  // namespace LxKit2

// What lxkit2._kept_columns and lxkit2._df do for a column read, without the
// interpreter frames: a strategy reads a column or two in every round, and the
// frames, attribute lookups through pandas' __getattr__ and bound method
// objects cost more than the checks themselves. Every check of the Python
// version is made here too, in the same order; whatever this does not take
// goes back to the Python code.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include "api/py_column_reads.h"

#include <Python.h>
#include <numpy/arrayobject.h>

#include <initializer_list>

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

// Whether a frame's or a series' attrs are empty and its flags allow
// duplicate labels, read from its instance dictionary. -1 on error.
int PlainMetadata(PyObject* state) {
  PyObject* attrs = Entry(state, names.attrs);
  if (attrs == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!PyDict_CheckExact(attrs) || PyDict_GET_SIZE(attrs) != 0) return 0;
  PyObject* flags = Entry(state, names.flags);
  if (flags == nullptr) return PyErr_Occurred() ? -1 : 0;
  Owned allows(PyObject_GetAttr(flags, names.allows_duplicate_labels));
  if (!allows) return -1;
  return allows.get() == Py_True ? 1 : 0;
}

// `manager.axes` and `manager.blocks`, kept alive by the manager. False with
// an error set on failure, false without one when they are not the list and
// tuple a manager holds.
bool ManagerParts(PyObject* manager, PyObject*& axes, PyObject*& blocks) {
  Owned owned_axes(PyObject_GetAttr(manager, names.axes));
  if (!owned_axes) return false;
  Owned owned_blocks(PyObject_GetAttr(manager, names.blocks));
  if (!owned_blocks) return false;
  if (!PyList_Check(owned_axes.get()) || PyList_GET_SIZE(owned_axes.get()) < 1) return false;
  if (!PyTuple_Check(owned_blocks.get()) || PyTuple_GET_SIZE(owned_blocks.get()) < 1) return false;
  axes = owned_axes.get();
  blocks = owned_blocks.get();
  return true;
}

// 1 when the manager's cache holds `block` as its `_block`, 0 when not, -1
// on error.
int CachesBlock(PyObject* manager, PyObject* block) {
  Owned state(PyObject_GenericGetDict(manager, nullptr));
  if (!state) return -1;
  PyObject* cache = Entry(state.get(), names.cache);
  if (cache == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!PyDict_Check(cache)) return 0;
  PyObject* cached_block = Entry(cache, names.cached_block);
  if (cached_block == nullptr) return PyErr_Occurred() ? -1 : 0;
  return cached_block == block ? 1 : 0;
}

// Row `row` of the 2-D array `source` as a 1-D view, what `source[row]`
// gives, made directly: numpy's indexing machinery was a good part of a read.
PyObject* RowView(PyObject* source, Py_ssize_t row) {
  auto* array = reinterpret_cast<PyArrayObject*>(source);
  if (!PyArray_CheckExact(source) || PyArray_NDIM(array) != 2 || row < 0 || row >= PyArray_DIM(array, 0)) {
    return PySequence_GetItem(source, row);
  }
  npy_intp length = PyArray_DIM(array, 1);
  npy_intp stride = PyArray_STRIDE(array, 1);
  PyArray_Descr* descr = PyArray_DESCR(array);
  Py_INCREF(descr);  // stolen by the call
  PyObject* view = PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, &stride,
                                        PyArray_BYTES(array) + row * PyArray_STRIDE(array, 0),
                                        PyArray_FLAGS(array) & NPY_ARRAY_WRITEABLE, nullptr);
  if (view == nullptr) return nullptr;
  // numpy moves the base on to the first owner of the memory, as for any view.
  Py_INCREF(source);
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(view), source) < 0) {
    Py_DECREF(view);
    return nullptr;
  }
  return view;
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
  Owned source_values(PyObject_GetAttr(source, names.values));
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
int CanHandOutAgain(PyObject* entry, PyObject* frame_axes) {
  PyObject* series = PyTuple_GET_ITEM(entry, kSeries);
  // Held by the entry alone: nobody outside the frame can see what follows.
  if (Py_REFCNT(series) != 1) return 0;
  Owned series_state(PyObject_GenericGetDict(series, nullptr));
  if (!series_state) return -1;
  PyObject* series_manager = Entry(series_state.get(), names.manager);
  if (series_manager != PyTuple_GET_ITEM(entry, kSeriesManager)) return PyErr_Occurred() ? -1 : 0;
  PyObject* series_axes = nullptr;
  PyObject* series_blocks = nullptr;
  if (!ManagerParts(series_manager, series_axes, series_blocks)) return PyErr_Occurred() ? -1 : 0;
  if (PyTuple_GET_ITEM(series_blocks, 0) != PyTuple_GET_ITEM(entry, kSeriesBlock) ||
      PyList_GET_ITEM(series_axes, 0) != PyList_GET_ITEM(frame_axes, 1)) {
    return 0;
  }
  const int plain = PlainMetadata(series_state.get());
  if (plain <= 0) return plain;
  // Nothing else may share the series' manager or block either (pandas
  // hands a block on to a new series in a few operations without a copy):
  // the manager is held by the series and the entry; the block by the
  // entry, the manager's blocks and, once read, the manager's `_block`.
  PyObject* block = PyTuple_GET_ITEM(entry, kSeriesBlock);
  const int cached = CachesBlock(series_manager, block);
  if (cached < 0) return -1;
  return Py_REFCNT(series_manager) == 2 && Py_REFCNT(block) == 2 + cached ? 1 : 0;
}

// The body of _kept_column: new reference, or null without an error for
// "none to hand out", or null with one. With `make_new`, a series that may
// not be handed out again is replaced by a new one made here.
PyObject* ReuseKeptColumn(PyObject* frame, PyObject* name, bool make_new) {
  Owned frame_state(PyObject_GenericGetDict(frame, nullptr));
  if (!frame_state) return nullptr;
  PyObject* kept = Entry(frame_state.get(), names.kept_columns);
  if (kept == nullptr || kept == Py_None) return nullptr;
  Owned by_name(PyObject_GetAttr(kept, names.columns_by_name));
  if (!by_name) return nullptr;
  if (!PyDict_CheckExact(by_name.get())) return nullptr;
  PyObject* entry = Entry(by_name.get(), name);
  if (entry == nullptr) return nullptr;
  if (!PyTuple_CheckExact(entry) || PyTuple_GET_SIZE(entry) != kKeptFieldCount) return nullptr;
  Py_INCREF(entry);  // the entry may be replaced below
  Owned entry_reference(entry);

  // The frame is still the one the entry was made for.
  PyObject* frame_manager = Entry(frame_state.get(), names.manager);
  if (frame_manager != PyTuple_GET_ITEM(entry, kFrameManager)) return nullptr;
  PyObject* frame_axes = nullptr;
  PyObject* frame_blocks = nullptr;
  if (!ManagerParts(frame_manager, frame_axes, frame_blocks)) return nullptr;
  if (PyList_GET_SIZE(frame_axes) != 2 || PyList_GET_ITEM(frame_axes, 0) != PyTuple_GET_ITEM(entry, kFrameColumns) ||
      frame_blocks != PyTuple_GET_ITEM(entry, kFrameBlocks)) {
    return nullptr;
  }
  if (PlainMetadata(frame_state.get()) <= 0) return nullptr;

  const int reusable = CanHandOutAgain(entry, frame_axes);
  if (reusable < 0) return nullptr;
  if (reusable == 0) {
    return make_new ? NewKeptColumn(by_name.get(), name, entry, PyList_GET_ITEM(frame_axes, 1)) : nullptr;
  }

  PyObject* series = PyTuple_GET_ITEM(entry, kSeries);
  PyObject* block = PyTuple_GET_ITEM(entry, kSeriesBlock);
  // The column's rows now: a view of the row of the block's array, as
  // `source.values[row]` makes it.
  Owned source_values(PyObject_GetAttr(PyTuple_GET_ITEM(entry, kSourceBlock), names.values));
  if (!source_values) return nullptr;
  const Py_ssize_t row = PyLong_AsSsize_t(PyTuple_GET_ITEM(entry, kSourceRow));
  if (row == -1 && PyErr_Occurred()) return nullptr;
  Owned view(RowView(source_values.get(), row));
  if (!view) return nullptr;
  if (PyObject_SetAttr(block, names.values, view.get()) < 0) return nullptr;
  // A rename of the series while it was held out is undone.
  Owned series_state(PyObject_GenericGetDict(series, nullptr));
  if (!series_state) return nullptr;
  PyObject* current_name = Entry(series_state.get(), names.name);
  if (current_name != name && PyObject_GenericSetAttr(series, names.name, name) < 0) return nullptr;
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

// What NumpyBlock.external_values gives for a numpy array, as lxkit2._df's
// _ColumnBlock does it.
PyObject* ColumnValues(PyObject* self, PyObject*) {
  PyObject* values = PyObject_GetAttr(self, names.values);
  if (values == nullptr) return nullptr;
  PyObject* mode = Entry(global_config, names.mode);
  if (mode == nullptr || !PyDict_Check(mode)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, "mode");
    Py_DECREF(values);
    return nullptr;
  }
  PyObject* copy_on_write = Entry(mode, names.copy_on_write);
  if (copy_on_write != Py_True) {
    if (PyErr_Occurred()) {
      Py_DECREF(values);
      return nullptr;
    }
    return values;
  }
  PyObject* data_manager = Entry(mode, names.data_manager);
  const int block_manager =
      data_manager == nullptr ? -1 : PyObject_RichCompareBool(data_manager, names.block, Py_EQ);
  if (block_manager <= 0) {
    if (block_manager < 0 && PyErr_Occurred()) {
      Py_DECREF(values);
      return nullptr;
    }
    return values;
  }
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
PyObject* ManagerValues(PyObject* manager_reference, PyObject*) {
  PyObject* manager = PyWeakref_GetObject(manager_reference);  // borrowed
  if (manager == nullptr) return nullptr;
  if (manager == Py_None) {
    PyErr_SetString(PyExc_ReferenceError, "the series of these values is gone");
    return nullptr;
  }
  Owned blocks(PyObject_GetAttr(manager, names.blocks));
  if (!blocks) return nullptr;
  if (!PyTuple_Check(blocks.get()) || PyTuple_GET_SIZE(blocks.get()) != 1) {
    PyErr_SetString(PyExc_ValueError, "a series holds one block");
    return nullptr;
  }
  PyObject* block = PyTuple_GET_ITEM(blocks.get(), 0);
  // A block pandas put in its place (a copy under copy-on-write) answers itself.
  if (reinterpret_cast<PyObject*>(Py_TYPE(block)) == column_block_class) return ColumnValues(block, nullptr);
  return PyObject_CallMethodNoArgs(block, names.external_values);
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

}  // namespace

void RegisterColumnReads(py::module_& module) {
  if (PyArray_ImportNumPyAPI() < 0) throw py::error_already_set();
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
  module.def("_new_column_classes", [](const py::object& series, const py::object& manager,
                                       const py::object& placement, const py::object& flags) {
    for (const py::object* cls : {&series, &manager, &placement, &flags}) {
      if (!PyType_Check(cls->ptr())) throw py::type_error("expected a class");
    }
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
  module.def("_series_values", [](const py::handle& manager) {
    PyObject* function = SeriesValuesOf(manager.ptr());
    if (function == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(function);
  });
}

}  // namespace LxKit2

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include "api/py_row_views.h"

#include <numpy/arrayobject.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace LxKit2 {

void ImportRowViews() {
  if (PyArray_ImportNumPyAPI() < 0) throw pybind11::error_already_set();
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

namespace {

// numpy keeps a flag of its own in the flags word (warn on a write, set on
// arrays it will make read-only) and hands it on to views.
constexpr int kWarnOnWriteFlag = static_cast<int>(1u << 31);

// The base and the inherited flag numpy gives a new view of `source`, as its
// PyArray_SetBaseObject does: it skips arrays that only view the memory of
// their own base, so a view keeps the first owner of the memory, not
// `source`, and takes the warn-on-write flag of every array it skips.
PyObject* BaseOfViewOf(PyObject* source, int& inherited_flags) {
  PyObject* base = source;
  inherited_flags = 0;
  while (PyArray_Check(base)) {
    auto* array = reinterpret_cast<PyArrayObject*>(base);
    inherited_flags |= PyArray_FLAGS(array) & kWarnOnWriteFlag;
    if (PyArray_CHKFLAGS(array, NPY_ARRAY_OWNDATA)) break;
    PyObject* next = PyArray_BASE(array);
    if (next == nullptr || Py_TYPE(next) != &PyArray_Type) break;
    base = next;
  }
  return base;
}

}  // namespace

// A tick series moves every round, and a new row view for each column read
// was a fair part of the read (an array made and another freed). `view`,
// the row view a kept series' block holds, is pointed at row `row` of
// `source` in place instead when nothing can tell the difference from a new
// view: the block holds the only reference to it (`held` counts the
// caller's), nobody watches it by a weak reference, and its type, shape,
// strides, dtype, base and flags are those a new view would get. True when
// it was re-pointed.
bool RepointRowView(PyObject* view, Py_ssize_t held, PyObject* source, Py_ssize_t row) {
  if (!PyArray_CheckExact(view) || !PyArray_CheckExact(source) || Py_REFCNT(view) != 1 + held) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(source);
  auto* fields = reinterpret_cast<PyArrayObject_fields*>(view);
  if (PyArray_NDIM(array) != 2 || row < 0 || row >= PyArray_DIM(array, 0)) return false;
  if (fields->weakreflist != nullptr || fields->nd != 1 || fields->dimensions[0] != PyArray_DIM(array, 1) ||
      fields->strides[0] != PyArray_STRIDE(array, 1) || fields->descr != PyArray_DESCR(array)) {
    return false;
  }
  int inherited_flags = 0;
  if (fields->base != BaseOfViewOf(source, inherited_flags)) return false;
  inherited_flags |= PyArray_FLAGS(array) & NPY_ARRAY_WRITEABLE;
  if ((fields->flags & (NPY_ARRAY_WRITEABLE | kWarnOnWriteFlag)) != inherited_flags ||
      (fields->flags & (NPY_ARRAY_OWNDATA | NPY_ARRAY_WRITEBACKIFCOPY)) != 0) {
    return false;
  }
  char* data = PyArray_BYTES(array) + row * PyArray_STRIDE(array, 0);
  // Alignment depends on the address; a view whose flag would change is made anew.
  const auto alignment = static_cast<std::uintptr_t>(PyDataType_ALIGNMENT(fields->descr));
  const bool aligned = alignment <= 1 || reinterpret_cast<std::uintptr_t>(data) % alignment == 0;
  if (aligned != ((fields->flags & NPY_ARRAY_ALIGNED) != 0)) return false;
  fields->data = data;
  return true;
}

}  // namespace LxKit2

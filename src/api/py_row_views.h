#pragma once
// Row views of a live series' 2-D column store, made and moved with numpy's
// C API: a column read hands out one row of the store as a 1-D array in
// every round, and numpy's indexing machinery was a good part of the read.
#include <Python.h>

namespace LxKit2 {

// Loads numpy's C API for the functions below; raises the Python error
// (as pybind11::error_already_set) when numpy cannot be imported.
void ImportRowViews();

// Row `row` of the 2-D array `source` as a 1-D view, what `source[row]`
// gives; anything but an exact 2-D array and a row inside it goes through
// `source[row]` itself. A new reference, or null with the error set.
PyObject* RowView(PyObject* source, Py_ssize_t row);

// Points `view`, a row view only its holder holds (`held` references of
// the caller's besides the holder's), at row `row` of `source` in place, when
// nothing could tell it from a new view. True when it was re-pointed.
bool RepointRowView(PyObject* view, Py_ssize_t held, PyObject* source, Py_ssize_t row);

}  // namespace LxKit2

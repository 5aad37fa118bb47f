#pragma once
// LxApi methods that a strategy calls several times per update, put in front
// of their pybind11 bindings as plain CPython method descriptors.
//
// pybind11's general dispatcher walks the overload chain, runs an argument
// loader per parameter and makes a bound method object at every call; for
// wait_update and is_changing that costs as much as the work of an update
// without news. A fast path takes the common argument forms itself and leaves
// every other form to the binding it stands in front of, which keeps its
// conversions, its overloads and its error texts. Exceptions are translated
// as the binding's dispatcher would translate them.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cxxabi.h>

#include <memory>
#include <optional>

#include "api/py_unconstructed_guard.h"
#include "api/python_api.h"

namespace LxKit2 {

using ApiClass = pybind11::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>;

// The answer of a call in a form the fast path takes, or nullopt to leave the
// call to the binding. Runs with the GIL held, like the binding.
using FastPath = std::optional<bool> (*)(LxPythonApi& api, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames);

namespace fast_method_detail {

// Calls `binding` (the replaced class attribute) with self and the arguments.
PyObject* CallBinding(PyObject* binding, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Puts a descriptor of `definition` on the class under its name, after
// taking the binding that was there and its docstring.
void Install(ApiClass& api, PyMethodDef& definition, PyObject*& binding);

template <FastPath Path>
PyObject*& Binding() {
  static PyObject* binding = nullptr;  // held for the life of the process
  return binding;
}

template <FastPath Path>
PyObject* Method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // An instance made by __new__ alone has no API object to call.
  if (!RequireConstructed(self)) return nullptr;
  try {
    // The descriptor has checked that self is an LxApi (or a subclass), whose
    // instances hold one C++ object, first in their layout: read it there
    // instead of looking the type up at every call as the generic cast does.
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
    LxPythonApi& api = *static_cast<LxPythonApi*>(instance->get_value_and_holder().value_ptr());
    if (const std::optional<bool> answer = Path(api, args, nargs, kwnames)) return PyBool_FromLong(*answer);
  } catch (pybind11::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    pybind11::detail::try_translate_exceptions();
    return nullptr;
  }
  return CallBinding(Binding<Path>(), self, args, nargs, kwnames);
}

}  // namespace fast_method_detail

// Call after the binding of `name` is defined on the class.
template <FastPath Path>
void PutInFront(ApiClass& api, const char* name) {
  static PyMethodDef definition{name,
                                reinterpret_cast<PyCFunction>(
                                    reinterpret_cast<void (*)()>(&fast_method_detail::Method<Path>)),
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
  fast_method_detail::Install(api, definition, fast_method_detail::Binding<Path>());
}

}  // namespace LxKit2

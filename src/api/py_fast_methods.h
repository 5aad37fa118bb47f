#pragma once
// Methods that a strategy calls once or more per update (LxApi's, a target
// task's), put in front of their pybind11 bindings as plain CPython method
// descriptors.
//
// pybind11's general dispatcher walks the overload chain, runs an argument
// loader per parameter and makes a bound method object at every call; for
// wait_update and is_changing that costs as much as the work of an update
// without news, and set_target_volume's own work is storing one number. A
// fast path takes the common argument forms itself and leaves every other
// form to the binding it stands in front of, which keeps its conversions,
// its overloads and its error texts. Exceptions are translated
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

// What a fast path of a method that returns None answers once it took the call.
struct NoAnswer {};

// The answer of a call in a form the fast path takes, or nullopt to leave the
// call to the binding. Runs with the GIL held, like the binding. `Object` is
// the C++ object of the bound class the method belongs to.
template <class Object, class Answer>
using FastPathOf = std::optional<Answer> (*)(Object& object, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames);

// The form of LxApi's fast paths.
using FastPath = FastPathOf<LxPythonApi, bool>;

namespace fast_method_detail {

// Calls `binding` (the replaced class attribute) with self and the arguments.
PyObject* CallBinding(PyObject* binding, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Puts a descriptor of `definition` on the class under its name, after
// taking the binding that was there and its docstring.
void Install(pybind11::handle bound_class, PyMethodDef& definition, PyObject*& binding);

inline PyObject* ToPython(bool answer) { return PyBool_FromLong(answer); }
inline PyObject* ToPython(NoAnswer) { Py_RETURN_NONE; }

template <class Path>
struct PathTypes;
template <class Object_, class Answer_>
struct PathTypes<std::optional<Answer_> (*)(Object_&, PyObject* const*, Py_ssize_t, PyObject*)> {
  using Object = Object_;
  using Answer = Answer_;
};

template <auto Path>
PyObject*& Binding() {
  static PyObject* binding = nullptr;  // held for the life of the process
  return binding;
}

template <auto Path>
PyObject* Method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Types = PathTypes<decltype(Path)>;
  // The descriptor has checked that self is an instance of the class (or a
  // subclass), whose instances hold one C++ object, first in their layout:
  // read it there instead of looking the type up at every call as the
  // generic cast does.
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  void* value = instance->get_value_and_holder().value_ptr();
  // An instance made by __new__ alone has no C++ object to call.
  if (value == nullptr) {
    RequireConstructed(self);  // raises the error it gives such an instance
    return nullptr;
  }
  try {
    auto& object = *static_cast<typename Types::Object*>(value);
    if (const std::optional<typename Types::Answer> answer = Path(object, args, nargs, kwnames)) {
      return ToPython(*answer);
    }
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
template <auto Path>
void PutInFront(pybind11::handle bound_class, const char* name) {
  static PyMethodDef definition{name,
                                reinterpret_cast<PyCFunction>(
                                    reinterpret_cast<void (*)()>(&fast_method_detail::Method<Path>)),
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
  fast_method_detail::Install(bound_class, definition, fast_method_detail::Binding<Path>());
}

}  // namespace LxKit2

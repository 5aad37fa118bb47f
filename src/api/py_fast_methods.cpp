/*
 * Installs plain method descriptors in front of existing bindings. Each keeps the replaced binding
 * and its docstring, so a fast path can fall back to that binding.
 */
#include "api/py_fast_methods.h"

#include <deque>
#include <string>
#include <vector>

namespace py = pybind11;

namespace LxKit2::fast_method_detail {

// Keyword values follow the positional ones in args. With self prepended, 2 positional and 1
// keyword argument give a vector of 4 and a positional count of 3.
PyObject* CallBinding(PyObject* binding, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  std::vector<PyObject*> all;
  all.reserve(static_cast<std::size_t>(1 + nargs + keywords));
  all.push_back(self);
  all.insert(all.end(), args, args + nargs + keywords);
  return PyObject_Vectorcall(binding, all.data(), static_cast<std::size_t>(1 + nargs), kwnames);
}

void Install(py::handle bound_class, PyMethodDef& definition, PyObject*& binding) {
  // The docstrings outlive every descriptor that points at them.
  static std::deque<std::string> docstrings;
  // Raises KeyError unless the binding is already defined on the class itself.
  const py::object replaced = bound_class.attr("__dict__")[definition.ml_name];
  docstrings.push_back(py::str(replaced.attr("__doc__")).cast<std::string>());
  definition.ml_doc = docstrings.back().c_str();
  // The extra reference keeps the binding alive once the descriptor replaces it on the class.
  binding = replaced.inc_ref().ptr();
  const py::object descriptor =
      py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(bound_class.ptr()), &definition));
  if (!descriptor) throw py::error_already_set();
  py::setattr(bound_class, definition.ml_name, descriptor);
}

}  // namespace LxKit2::fast_method_detail

#include "api/py_instance_base.h"

#include <exception>
#include <new>
#include <string>

#include "api/py_copy_refusal.h"
#include "api/py_type_names.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

newfunc binding_new = nullptr;  // the binding library's own slot

PyObject* NewOnBoundBase(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Nothing may leave a slot as a C++ exception.
  try {
    if (!py::detail::all_type_info(type).empty()) return binding_new(type, args, kwargs);
  } catch (py::error_already_set& error) {
    error.restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nullptr;
  }
  if (RefuseRebuild(type, args, kwargs)) return nullptr;
  PyErr_SetString(PyExc_TypeError,
                  (ShortTypeName(type) + " 对象不能创建: 它的类不是 lxkit2 的类, 也不由它们派生.").c_str());
  return nullptr;
}

// X.__new__(X) finds the base's entry, and the interpreter calls it only
// when X's slot is the base's: every class that inherited the binding's
// slot (the bound classes, and Python subclasses made before) takes the new
// one. Classes made later inherit it. The binding library also takes the
// slot for a sign that a class is its own, only to find the conduit method
// of an object it could not convert; it then looks the method up as an
// attribute, as it already did for the classes whose __new__ refuses.
void ReplaceInheritedSlot(PyTypeObject* type) {
  if (type->tp_new == binding_new) type->tp_new = NewOnBoundBase;
  const py::list subclasses = py::handle(reinterpret_cast<PyObject*>(type)).attr("__subclasses__")();
  for (const py::handle subclass : subclasses) {
    ReplaceInheritedSlot(reinterpret_cast<PyTypeObject*>(subclass.ptr()));
  }
}

}  // namespace

void CloseInstanceBase() {
  auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
  if (base->tp_new == NewOnBoundBase) return;
  binding_new = base->tp_new;
  ReplaceInheritedSlot(base);
}

}  // namespace LxKit2

/*
 * Makes every bound class of the module answer __reduce__, __reduce_ex__, __copy__ and
 * __deepcopy__ with a TypeError naming the object's type. It does this by putting method
 * descriptors over one static table straight into each class's dictionary. RefusesCopies
 * recognises such a class by the descriptor it finds for __reduce_ex__, and RefuseRebuild uses
 * that test to refuse a rebuild call.
 */
#include "api/py_copy_refusal.h"

#include <array>
#include <string>

#include "api/py_type_names.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// Ignores whatever the hook was given and always returns null with the error set, so each hook
// raises.
PyObject* RefuseCopy(PyObject* self, PyObject* /*args*/) {
  const std::string name = ShortTypeName(Py_TYPE(self));
  PyErr_SetString(PyExc_TypeError, (name + " 对象不能用 pickle 序列化, 也不能用 copy/deepcopy 复制: 它代表本进程中"
                                           "的对象, 只在本进程中有效; 请读取并保存需要的字段.")
                                       .c_str());
  return nullptr;
}

// Every hook takes what its caller passes (a protocol, a memo) and refuses.
PyMethodDef Hook(const char* name) {
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(&RefuseCopy), METH_VARARGS, nullptr};
}

// Each descriptor keeps a pointer into this table, so it must outlive them all. The address of
// hooks[1] is what RefusesCopies compares, so the order of entries matters.
std::array<PyMethodDef, 4> hooks{Hook("__reduce__"), Hook("__reduce_ex__"), Hook("__copy__"), Hook("__deepcopy__")};

// True only when the binding library registered exactly this type, not a Python class derived from
// one.
bool IsBoundClass(PyTypeObject* type) {
  const auto* info = py::detail::get_type_info(type);
  return info != nullptr && info->type == type;
}

void RefuseCopiesOf(PyTypeObject* type) {
  for (PyMethodDef& hook : hooks) {
    const py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewMethod(type, &hook));
    if (!descriptor) throw py::error_already_set();
    if (PyDict_SetItemString(type->tp_dict, hook.ml_name, descriptor.ptr()) != 0) throw py::error_already_set();
  }
  // The dictionary was written directly, so the type's attribute cache must be invalidated for
  // lookups to see the new hooks.
  PyType_Modified(type);
}

bool RefusesCopies(PyTypeObject* type) {
  // The name is interned once for the process; if that fails, the error is cleared and no class
  // counts as refusing.
  static PyObject* const name = PyUnicode_InternFromString("__reduce_ex__");
  if (name == nullptr) {
    PyErr_Clear();
    return false;
  }
  // Borrowed, and sets no error when nothing is found.
  PyObject* hook = _PyType_Lookup(type, name);
  return hook != nullptr && PyObject_TypeCheck(hook, &PyMethodDescr_Type) &&
         reinterpret_cast<PyMethodDescrObject*>(hook)->d_method == &hooks[1];
}

}  // namespace

bool RefuseRebuild(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Only a call with exactly one positional argument and no keywords has the rebuild form; any
  // other call is left to the slot.
  if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) return false;
  if (args == nullptr || !PyTuple_Check(args) || PyTuple_GET_SIZE(args) != 1) return false;
  PyObject* object = PyTuple_GET_ITEM(args, 0);
  if (!PyObject_TypeCheck(object, type) || !RefusesCopies(Py_TYPE(object))) return false;
  RefuseCopy(object, nullptr);
  return true;
}

void RefuseCopies(py::module_& module) {
  for (const auto& [name, value] : module.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    // An exception class of the module pickles as exceptions do.
    if (IsBoundClass(type)) RefuseCopiesOf(type);
  }
  // Classes the module holds without a name in it: the record maps'
  // iterators.
  for (const auto& entry : py::detail::get_local_internals().registered_types_cpp) {
    RefuseCopiesOf(entry.second->type);
  }
}

}  // namespace LxKit2

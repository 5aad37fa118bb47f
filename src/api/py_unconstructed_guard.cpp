#include "api/py_unconstructed_guard.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "api/py_copy_refusal.h"
#include "api/py_type_names.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kGuardCapsuleName = "lxkit2.unconstructed_guard";

// X(...): the binding library's own text for a class without a constructor,
// but for an object of the module being rebuilt through its base account.
PyObject* RefuseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (RefuseRebuild(type, args, kwargs)) return nullptr;
  PyErr_SetString(PyExc_TypeError, (TypeName(type) + ": No constructor defined!").c_str());
  return nullptr;
}

bool IsBoundClass(PyTypeObject* type) {
  return type != nullptr && py::detail::get_type_info(type) != nullptr &&
         py::detail::get_type_info(type)->type == type;
}

// The slot that makes an instance of `requested`: that of the nearest bound
// class in its order. A Python subclass's own slot would look __new__ up
// again and find the entry below once more.
newfunc BoundNew(PyTypeObject* requested) {
  const py::tuple order = py::reinterpret_borrow<py::tuple>(requested->tp_mro);
  for (const py::handle entry : order) {
    auto* base = reinterpret_cast<PyTypeObject*>(entry.ptr());
    if (IsBoundClass(base)) return base->tp_new;
  }
  return nullptr;
}

// X.__new__(X) finds __new__ in the class dictionaries, not the slot: the
// inherited entry would only complain that it is "not safe". A subclass
// that has a constructor (an account class below the base account, or a
// Python subclass of one) finds this entry too, and is handed on to the
// slot of its nearest bound class.
PyObject* RefuseNewCall(PyObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* subtype = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : type;
  const newfunc make = PyType_Check(subtype) ? BoundNew(reinterpret_cast<PyTypeObject*>(subtype)) : nullptr;
  if (make != nullptr && make != RefuseNew &&
      PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(subtype), reinterpret_cast<PyTypeObject*>(type))) {
    auto* requested = reinterpret_cast<PyTypeObject*>(subtype);
    const py::object rest =
        py::reinterpret_steal<py::object>(PyTuple_GetSlice(args, 1, PyTuple_GET_SIZE(args)));
    if (!rest) return nullptr;
    return make(requested, rest.ptr(), kwargs);
  }
  const std::string name = ShortTypeName(PyType_Check(subtype) ? reinterpret_cast<PyTypeObject*>(subtype)
                                                               : reinterpret_cast<PyTypeObject*>(type));
  PyErr_SetString(PyExc_TypeError, (name + " 对象由 LxApi 的方法给出, 不能直接创建.").c_str());
  return nullptr;
}

void CloseNew(PyTypeObject* type) {
  static PyMethodDef definition{"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&RefuseNewCall)),
                                METH_VARARGS | METH_KEYWORDS, nullptr};
  type->tp_new = RefuseNew;
  const py::object function =
      py::reinterpret_steal<py::object>(PyCFunction_New(&definition, reinterpret_cast<PyObject*>(type)));
  if (!function) throw py::error_already_set();
  const py::object entry = py::reinterpret_steal<py::object>(PyStaticMethod_New(function.ptr()));
  if (!entry) throw py::error_already_set();
  // Written into the dictionary directly: an assignment would re-derive the
  // slot from it.
  if (PyDict_SetItemString(type->tp_dict, "__new__", entry.ptr()) != 0) throw py::error_already_set();
}

// What a guarded method, accessor or constructor calls once its arguments
// passed the check.
struct Guarded {
  PyObject* original;  // held for the life of the process
  Py_ssize_t unchecked;  // leading arguments not checked: a constructor's self
};

// Every instance of a bound class has the binding's metaclass (a Python
// subclass of a bound class too): one comparison tells the arguments that
// need a look from texts, numbers and the like.
bool IsBoundInstance(PyObject* object) {
  static PyTypeObject* const metaclass = py::detail::get_internals().default_metaclass;
  return Py_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(object))) == metaclass;
}

bool ArgumentsConstructed(PyObject* const* args, Py_ssize_t count, Py_ssize_t from) {
  for (Py_ssize_t i = from; i < count; ++i) {
    if (IsBoundInstance(args[i]) && !RequireConstructed(args[i])) return false;
  }
  return true;
}

PyObject* CallGuarded(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto* guarded = static_cast<const Guarded*>(PyCapsule_GetPointer(capsule, kGuardCapsuleName));
  if (guarded == nullptr) return nullptr;
  // An argument of a bound class that was never constructed would reach the
  // binding's conversion, which allocates an unconstructed value for it;
  // anything else is left to the binding's own argument check.
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  if (!ArgumentsConstructed(args, nargs + keywords, guarded->unchecked)) return nullptr;
  return PyObject_Vectorcall(guarded->original, args, static_cast<size_t>(nargs), kwnames);
}

// A function with the original's name and docstring that checks its
// arguments (but the first `unchecked`) before calling the original.
// Definitions and their texts live for the process, as the class that holds
// the function does.
py::object GuardFunction(const py::handle& original, Py_ssize_t unchecked = 0) {
  static std::deque<std::string> texts;
  static std::deque<PyMethodDef> definitions;
  const std::string& name = texts.emplace_back(py::str(original.attr("__name__")));
  const py::object doc = original.attr("__doc__");
  const char* doc_text = doc.is_none() ? nullptr : texts.emplace_back(py::str(doc)).c_str();
  PyMethodDef& definition = definitions.emplace_back(PyMethodDef{
      name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&CallGuarded)),
      METH_FASTCALL | METH_KEYWORDS, doc_text});
  auto* guarded = new Guarded{original.inc_ref().ptr(), unchecked};
  const py::capsule capsule(guarded, kGuardCapsuleName);
  PyObject* function = PyCFunction_New(&definition, capsule.ptr());
  if (function == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(function);
}

py::object GuardProperty(const py::handle& property) {
  const auto guard_or_none = [](const py::object& accessor) {
    return accessor.is_none() ? py::none() : GuardFunction(accessor);
  };
  const py::object property_type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyProperty_Type));
  return property_type(guard_or_none(property.attr("fget")), guard_or_none(property.attr("fset")),
                       guard_or_none(property.attr("fdel")), property.attr("__doc__"));
}

// Names whose entries must stay as they are: the binding library's own
// hooks. The constructor is guarded for its arguments only.
bool KeptAsIs(const std::string& name) { return name == "__new__" || name == "_pybind11_conduit_v1_"; }

void GuardEntries(PyTypeObject* type) {
  const py::dict entries = py::reinterpret_borrow<py::dict>(type->tp_dict);
  std::vector<std::pair<py::object, py::object>> replacements;
  for (const auto& [key, value] : entries) {
    const std::string name = py::str(key);
    if (KeptAsIs(name)) continue;
    if (PyInstanceMethod_Check(value.ptr())) {
      const py::handle function = PyInstanceMethod_GET_FUNCTION(value.ptr());
      // A constructor's self is unconstructed by nature.
      const Py_ssize_t unchecked = name == "__init__" ? 1 : 0;
      replacements.emplace_back(
          py::reinterpret_borrow<py::object>(key),
          py::reinterpret_steal<py::object>(PyInstanceMethod_New(GuardFunction(function, unchecked).ptr())));
    } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
      replacements.emplace_back(py::reinterpret_borrow<py::object>(key), GuardProperty(value));
    }
  }
  for (const auto& [key, replacement] : replacements) {
    if (PyObject_SetAttr(reinterpret_cast<PyObject*>(type), key.ptr(), replacement.ptr()) != 0) {
      throw py::error_already_set();
    }
  }
}

// The methods and properties a constructible class has, its own and those of
// its bound bases (an account's come from the base account class).
void GuardConstructibleClass(PyTypeObject* type, std::set<PyTypeObject*>& guarded) {
  const py::tuple order = py::reinterpret_borrow<py::tuple>(type->tp_mro);
  for (const py::handle entry : order) {
    auto* base = reinterpret_cast<PyTypeObject*>(entry.ptr());
    if (!IsBoundClass(base) || !guarded.insert(base).second) continue;
    GuardEntries(base);
    PyType_Modified(base);
  }
}

bool HoldsValue(PyObject* self) {
  // Not the holder: an object handed out by reference (a record map) has a
  // value and no holder. The value pointer stays empty until the binding
  // library's argument conversion would allocate one, which the guard
  // keeps from happening.
  return reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder().value_ptr() != nullptr;
}

std::string UnconstructedText(PyObject* self) {
  const std::string name = ShortTypeName(Py_TYPE(self));
  return name + " 实例未经构造 (只调用了 __new__), 不能使用; 请通过 " + name + "(...) 创建.";
}

}  // namespace

bool RequireConstructed(PyObject* self) {
  if (HoldsValue(self)) return true;
  PyErr_SetString(PyExc_TypeError, UnconstructedText(self).c_str());
  return false;
}

void RequireConstructedArgument(const py::handle& object) {
  // Thrown as the TypeError it is, also where a caller turns the errors of
  // the interpreter into texts.
  if (IsBoundInstance(object.ptr()) && !HoldsValue(object.ptr())) throw py::type_error(UnconstructedText(object.ptr()));
}

void GuardUnconstructedInstances(py::module_& module) {
  std::set<PyTypeObject*> guarded;
  for (const auto& [name, value] : module.attr("__dict__").cast<py::dict>()) {
    if (!PyType_Check(value.ptr())) continue;
    auto* type = reinterpret_cast<PyTypeObject*>(value.ptr());
    if (!IsBoundClass(type)) continue;  // not a bound class (an exception)
    // A Python constructor is a bound function; without one the class
    // keeps the binding library's slot, which only refuses.
    PyObject* constructor = PyDict_GetItemString(type->tp_dict, "__init__");
    if (constructor != nullptr && PyInstanceMethod_Check(constructor)) {
      GuardConstructibleClass(type, guarded);
    } else {
      CloseNew(type);
    }
    PyType_Modified(type);
  }
}

}  // namespace LxKit2

#pragma once
// Names of a Python type as the module's messages write them.
#include <Python.h>

#include <string>

namespace LxKit2 {

// The type's full name ("lxkit2.lxkit2.Orders"), or "?" for a type without one.
inline std::string TypeName(PyTypeObject* type) { return type->tp_name != nullptr ? type->tp_name : "?"; }

// The name without its module ("Orders").
inline std::string ShortTypeName(PyTypeObject* type) {
  const std::string name = TypeName(type);
  return name.substr(name.rfind('.') + 1);
}

}  // namespace LxKit2

#pragma once
// Read-only Quote properties as plain C-level descriptors. A strategy reads
// prices in its hottest loop; the binding library's generic dispatch costs
// several times a plain attribute read, a getset descriptor close to one.
// The descriptor checks the instance's type itself, so a foreign object never
// reaches the cast below.
#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>

#include "market/quote_object.h"

namespace LxKit2 {

template <class Value>
PyObject* ToPython(const Value& value) {
  if constexpr (std::is_same_v<Value, bool>) {
    return PyBool_FromLong(value ? 1 : 0);
  } else if constexpr (std::is_floating_point_v<Value>) {
    return PyFloat_FromDouble(value);
  } else if constexpr (std::is_integral_v<Value>) {
    return PyLong_FromLongLong(static_cast<long long>(value));
  } else {
    // Strict decoding: a text that is not UTF-8 raises the interpreter's error.
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr);
  }
}

// The latest record's field, or `fallback` when the node has none.
template <class Value, class Read>
struct LatestFieldReader {
  Value fallback;
  Read read;

  static PyObject* Get(PyObject* self, void* closure) {
    const auto* reader = static_cast<const LatestFieldReader*>(closure);
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
    const QuoteNode* node = instance->get_value_and_holder().template value_ptr<QuoteNode>();
    const QuoteRecordPtr record = node != nullptr ? node->latest : nullptr;
    return record ? ToPython(static_cast<Value>(reader->read(*record))) : ToPython(reader->fallback);
  }
};

// Adds the read-only property `name` to `type`. Descriptor tables live for
// the process, as the type that points at them does.
template <class Value, class Read>
void AddLatestFieldProperty(pybind11::handle type, const std::string& name, const char* docstring, Value fallback,
                            Read read) {
  static std::deque<std::string> names;
  static std::deque<PyGetSetDef> definitions;
  auto* reader = new LatestFieldReader<Value, Read>{std::move(fallback), std::move(read)};
  const std::string& stored_name = names.emplace_back(name);
  PyGetSetDef& definition = definitions.emplace_back(
      PyGetSetDef{stored_name.c_str(), &LatestFieldReader<Value, Read>::Get, nullptr, docstring, reader});
  PyObject* descriptor = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
  if (descriptor == nullptr) throw pybind11::error_already_set();
  type.attr(stored_name.c_str()) = pybind11::reinterpret_steal<pybind11::object>(descriptor);
}

}  // namespace LxKit2

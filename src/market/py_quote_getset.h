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

#include "foundation/utilities.h"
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

// The text object of a field's latest read: a strategy reads the same text
// round after round (and the instruments of a round share one datetime), so
// a read that finds the same key hands out the same str, which is immutable,
// instead of decoding or formatting it again. One per field, for the process.
template <class Key>
struct TextCache {
  Key key{};
  PyObject* text = nullptr;  // owned

  template <class MakeText>
  PyObject* Get(const Key& current, MakeText make_text) {
    if (text == nullptr || !(current == key)) {
      PyObject* fresh = ToPython(make_text());
      if (fresh == nullptr) return nullptr;
      Py_XDECREF(text);
      text = fresh;
      key = current;
    }
    Py_INCREF(text);
    return text;
  }
};

inline const QuoteNode* QuoteNodeOf(PyObject* self) {
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  return instance->get_value_and_holder().template value_ptr<QuoteNode>();
}

// The latest record's field, or `fallback` when the node has none.
template <class Value, class Read>
struct LatestFieldReader {
  Value fallback;
  Read read;
  TextCache<std::string> texts;  // for text fields only

  static PyObject* Get(PyObject* self, void* closure) {
    auto* reader = static_cast<LatestFieldReader*>(closure);
    const QuoteNode* node = QuoteNodeOf(self);
    const QuoteRecordPtr record = node != nullptr ? node->latest : nullptr;
    if constexpr (std::is_same_v<Value, std::string>) {
      const std::string value = record ? static_cast<std::string>(reader->read(*record)) : reader->fallback;
      return reader->texts.Get(value, [&value] { return value; });
    } else {
      return record ? ToPython(static_cast<Value>(reader->read(*record))) : ToPython(reader->fallback);
    }
  }
};

// The latest record's datetime as text ("%Y-%m-%d %H:%M:%S.%f" at UTC+8),
// the epoch's without a record; formatted once per instant.
struct LatestDatetimeReader {
  TextCache<std::int64_t> texts;

  static PyObject* Get(PyObject* self, void* closure) {
    auto* reader = static_cast<LatestDatetimeReader*>(closure);
    const QuoteNode* node = QuoteNodeOf(self);
    const QuoteRecordPtr record = node != nullptr ? node->latest : nullptr;
    const std::int64_t instant = record ? record->datetime : 0;
    return reader->texts.Get(instant, [instant] { return FormatEpochNanoDateTime(instant); });
  }
};

// Adds the read-only property `name` to `type`, read by `get` with `reader`
// as its closure. Descriptor tables and readers live for the process, as the
// type that points at them does.
inline void AddGetSetProperty(pybind11::handle type, const std::string& name, const char* docstring, getter get,
                              void* reader) {
  static std::deque<std::string> names;
  static std::deque<PyGetSetDef> definitions;
  const std::string& stored_name = names.emplace_back(name);
  PyGetSetDef& definition = definitions.emplace_back(PyGetSetDef{stored_name.c_str(), get, nullptr, docstring, reader});
  PyObject* descriptor = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(type.ptr()), &definition);
  if (descriptor == nullptr) throw pybind11::error_already_set();
  type.attr(stored_name.c_str()) = pybind11::reinterpret_steal<pybind11::object>(descriptor);
}

template <class Value, class Read>
void AddLatestFieldProperty(pybind11::handle type, const std::string& name, const char* docstring, Value fallback,
                            Read read) {
  auto* reader = new LatestFieldReader<Value, Read>{std::move(fallback), std::move(read), {}};
  AddGetSetProperty(type, name, docstring, &LatestFieldReader<Value, Read>::Get, reader);
}

inline void AddLatestDatetimeProperty(pybind11::handle type, const std::string& name, const char* docstring) {
  AddGetSetProperty(type, name, docstring, &LatestDatetimeReader::Get, new LatestDatetimeReader{});
}

}  // namespace LxKit2

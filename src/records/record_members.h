#pragma once
// Building blocks of the futures and securities record classes. A record
// object is its node and nothing else: every member reads the node's records
// at the moment of the call, so an object handed out once stays current
// across rounds. Each read copies the shared pointer of the record it reads,
// which keeps that record alive should the engine replace it meanwhile.
#include <pybind11/pybind11.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "foundation/content_node.h"
#include "foundation/field_serializer.h"

namespace LxKit2::record_members {

inline constexpr double kMissingFloat = std::numeric_limits<double>::quiet_NaN();
// What __repr__ gives when the record it writes is absent: nothing may read
// the absent record, and an empty object still parses as JSON.
inline constexpr const char* kAbsentRecordJson = "{}";

template <class Record>
using Node = gxlib::ContentNode<Record>;
template <class Record>
using NodeClass = pybind11::class_<Node<Record>, std::shared_ptr<Node<Record>>>;

// True: the previous-round snapshot; false: the current-round one.
template <class Record>
std::shared_ptr<const Record> Snapshot(const Node<Record>& node, bool prev) {
  return prev ? node.previous : node.current;
}

// Python values of what the readers give. Texts decode strictly, so a text
// that is not UTF-8 raises UnicodeDecodeError.
inline PyObject* ToPython(bool value) { return PyBool_FromLong(value ? 1 : 0); }
inline PyObject* ToPython(int32_t value) { return PyLong_FromLong(value); }
inline PyObject* ToPython(int64_t value) { return PyLong_FromLongLong(value); }
inline PyObject* ToPython(double value) { return PyFloat_FromDouble(value); }
inline PyObject* ToPython(const std::string& value) {
  return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr);
}

// What a getter descriptor needs for the life of the process; a deque never
// moves what it holds, so the descriptors may point into it.
template <class Kept>
Kept& KeepForProcess(Kept kept) {
  static std::deque<Kept> store;
  store.push_back(std::move(kept));
  return store.back();
}

// The C++ node of a record object. The getter descriptor only ever sees
// instances of its own class (the interpreter checks that before calling
// it), and those hold exactly one C++ value: the node the holder shares.
template <class Record>
const Node<Record>& NodeOfInstance(PyObject* self) {
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  const pybind11::detail::value_and_holder holder = instance->get_value_and_holder();
  return *static_cast<const Node<Record>*>(holder.value_ptr());
}

template <class Record, class Value, class Reader>
struct LatestReader {
  Reader reader;
  Value missing;

  static PyObject* Get(PyObject* self, void* closure) {
    const auto& self_reader = *static_cast<const LatestReader*>(closure);
    try {
      const std::shared_ptr<const Record> record = NodeOfInstance<Record>(self).latest;
      return record ? ToPython(static_cast<Value>(self_reader.reader(*record))) : ToPython(self_reader.missing);
    } catch (const std::exception& error) {
      PyErr_SetString(PyExc_RuntimeError, error.what());
      return nullptr;
    }
  }
};

// `reader` takes one record and gives what Python sees; `missing` stands in
// when the record read is absent. Properties are the reads a strategy makes
// in its loops, so they are plain getter descriptors that skip the binding
// library's call dispatch; assignment raises AttributeError.
template <class Record, class Value, class Reader>
void AddProperty(NodeClass<Record>& cls, const char* name, Reader reader, Value missing, const char* doc) {
  using Getter = LatestReader<Record, Value, Reader>;
  Getter& getter = KeepForProcess(Getter{std::move(reader), std::move(missing)});
  PyGetSetDef& definition = KeepForProcess(PyGetSetDef{name, &Getter::Get, nullptr, doc, &getter});
  PyObject* descriptor = PyDescr_NewGetSet(reinterpret_cast<PyTypeObject*>(cls.ptr()), &definition);
  if (descriptor == nullptr) throw pybind11::error_already_set();
  pybind11::setattr(cls, name, pybind11::reinterpret_steal<pybind11::object>(descriptor));
}

// The `_get_` twin: the same reading on a round snapshot. No keyword name,
// so the flag can only be given positionally.
template <class Record, class Value, class Reader>
void AddTwin(NodeClass<Record>& cls, const char* name, Reader reader, Value missing) {
  const std::string twin_name = std::string("_get_") + name;
  cls.def(twin_name.c_str(), [reader, missing](const Node<Record>& node, bool prev) -> Value {
    const std::shared_ptr<const Record> record = Snapshot(node, prev);
    return record ? static_cast<Value>(reader(*record)) : missing;
  });
}

template <class Record, class Value, class Reader>
void AddField(NodeClass<Record>& cls, const char* name, Reader reader, Value missing, const char* doc) {
  AddProperty<Record, Value>(cls, name, reader, missing, doc);
  AddTwin<Record, Value>(cls, name, reader, missing);
}

// Length 1 keeps an object true in a boolean context even when its record is gone.
template <class Record>
void AddLength(NodeClass<Record>& cls) {
  cls.def("__len__", [](const Node<Record>&) { return 1; });
}

// JSON of the record that `pick` chooses from the node, or "{}" without one.
template <class Record, class Pick>
void AddRepr(NodeClass<Record>& cls, Pick pick) {
  cls.def("__repr__", [pick](const Node<Record>& node) -> std::string {
    const std::shared_ptr<const Record> record = pick(node);
    return record ? RecordToJson(*record) : std::string(kAbsentRecordJson);
  });
}

// "user key|unit|tail", the way the engine keys the records it names.
template <class UserKey>
std::string JoinRecordIndex(const UserKey& user_key, int32_t unit_id, const std::string& tail) {
  return user_key + "|" + std::to_string(unit_id) + "|" + tail;
}

}  // namespace LxKit2::record_members

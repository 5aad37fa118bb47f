#pragma once
// The Python side of a live record map (an account's view or the engine's
// own table of one record type): the generic map binding, made read-only,
// with the members a strategy reads (_unit_id, _keys, _user_key, __str__).
// The futures and the securities maps are bound by this one template.
#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/field_serializer.h"
#include "foundation/node_db_view.h"
#include "records/record_members.h"

namespace LxKit2::record_maps {

template <class Record>
using RecordMap = gxlib::NodeMap<Record>;

// Text of the map with each record's JSON (of its latest record), keys as
// they are, in map order.
template <class Record>
std::string FormatRecordMap(const RecordMap<Record>& map) {
  std::string text = "{";
  bool first = true;
  for (const auto& [key, node] : map) {
    if (!first) text += ", ";
    first = false;
    text += "'";
    text.append(key.data(), key.size());
    text += "': ";
    const std::shared_ptr<const Record> record = node ? node->latest : nullptr;
    text += record ? RecordToJson(*record) : std::string(record_members::kAbsentRecordJson);
  }
  text += "}";
  return text;
}

// The map's owner (a view or the record store) owns the texts its keys
// point into and keeps its other indexes in step with the map: Python may
// read the map, never change it.
template <class Record>
void MakeReadOnly(pybind11::class_<RecordMap<Record>, std::unique_ptr<RecordMap<Record>>>& cls, const char* name) {
  namespace py = pybind11;
  const std::string assignment_text = std::string("'") + name + "' object does not support item assignment";
  const std::string deletion_text = std::string("'") + name + "' object does not support item deletion";
  py::delattr(cls, "__setitem__");
  py::delattr(cls, "__delitem__");
  cls.def("__setitem__", [assignment_text](RecordMap<Record>&, const py::object&, const py::object&) {
    throw py::type_error(assignment_text);
  });
  cls.def("__delitem__", [deletion_text](RecordMap<Record>&, const py::object&) { throw py::type_error(deletion_text); });
}

// The binding library makes a map's iterator classes at its first
// iteration. Made here, once, over an empty map, they exist when the module
// closes its classes to copies and pickles (py_copy_refusal.h).
template <class Record>
void MakeIteratorClasses() {
  namespace py = pybind11;
  RecordMap<Record> empty;
  const py::object map = py::cast(&empty, py::return_value_policy::reference);
  py::iter(map);
  for (const char* view : {"keys", "values", "items"}) py::iter(map.attr(view)());
}

template <class Record>
void RegisterRecordMap(pybind11::module_& module, const char* name) {
  namespace py = pybind11;
  auto cls = py::bind_map<RecordMap<Record>>(module, name);
  MakeReadOnly<Record>(cls, name);
  cls.def_property_readonly("_unit_id", [](const RecordMap<Record>& map) -> int32_t {
    if (map.empty()) return 0;
    const auto& node = map.begin()->second;
    const std::shared_ptr<const Record> record = node ? node->latest : nullptr;
    if (!record) return 0;
    // -1 marks records that belong to no unit; callers treat them as the book without one.
    return record->unit_id == -1 ? 0 : record->unit_id;
  });
  cls.def_property_readonly("_keys", [](const RecordMap<Record>& map) {
    py::list keys;
    for (const auto& entry : map) keys.append(py::str(entry.first.data(), entry.first.size()));
    return keys;
  });
  cls.def_property_readonly(
      "_user_key",
      [](const RecordMap<Record>& map) -> std::string {
        if (map.empty()) return "";
        const auto& node = map.begin()->second;
        const std::shared_ptr<const Record> snapshot = node ? node->current : nullptr;
        return snapshot ? snapshot->UserKey() : std::string();
      },
      "多账户中用于区分用户");
  cls.def("__str__", FormatRecordMap<Record>);
  MakeIteratorClasses<Record>();
}

}  // namespace LxKit2::record_maps

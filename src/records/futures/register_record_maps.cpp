// Python classes Orders, Trades and Positions: an account's live key maps of
// one record type. The maps belong to the account's views, which the engine
// keeps in step inside its polls, so a map object handed out once shows every
// later round without being fetched again.
#include "records/futures/record_map_types.h"

#include <pybind11/stl_bind.h>

#include <string>

#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/futures/record_members.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using namespace record_members;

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
    text += record ? RecordToJson(*record) : std::string(kAbsentRecordJson);
  }
  text += "}";
  return text;
}

// The view owns the texts its keys point into and keeps its other indexes in
// step with the map: Python may read the map, never change it.
template <class Record>
void MakeReadOnly(py::class_<RecordMap<Record>, std::unique_ptr<RecordMap<Record>>>& cls, const char* name) {
  const std::string assignment_text = std::string("'") + name + "' object does not support item assignment";
  const std::string deletion_text = std::string("'") + name + "' object does not support item deletion";
  py::delattr(cls, "__setitem__");
  py::delattr(cls, "__delitem__");
  cls.def("__setitem__", [assignment_text](RecordMap<Record>&, const py::object&, const py::object&) {
    throw py::type_error(assignment_text);
  });
  cls.def("__delitem__", [deletion_text](RecordMap<Record>&, const py::object&) { throw py::type_error(deletion_text); });
}

template <class Record>
void RegisterRecordMap(py::module_& module, const char* name) {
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
}

}  // namespace

void RegisterOrdersMap(py::module_& module) { RegisterRecordMap<gxlib::future::Order>(module, "Orders"); }
void RegisterTradesMap(py::module_& module) { RegisterRecordMap<gxlib::future::Trade>(module, "Trades"); }
void RegisterPositionsMap(py::module_& module) { RegisterRecordMap<gxlib::future::Position>(module, "Positions"); }

}  // namespace LxKit2

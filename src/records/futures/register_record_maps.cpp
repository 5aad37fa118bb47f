// Python classes Orders, Trades and Positions: an account's live key maps of
// one record type. The maps belong to the account's views, which the engine
// keeps in step inside its polls, so a map object handed out once shows every
// later round without being fetched again.
#include "records/futures/record_map_types.h"

#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/record_map_binding.h"

namespace py = pybind11;

namespace LxKit2 {

void RegisterOrdersMap(py::module_& module) { record_maps::RegisterRecordMap<gxlib::future::Order>(module, "Orders"); }
void RegisterTradesMap(py::module_& module) { record_maps::RegisterRecordMap<gxlib::future::Trade>(module, "Trades"); }
void RegisterPositionsMap(py::module_& module) {
  record_maps::RegisterRecordMap<gxlib::future::Position>(module, "Positions");
}

}  // namespace LxKit2

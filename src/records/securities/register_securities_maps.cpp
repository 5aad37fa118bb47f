// Python classes SecurityPositions, SecuritiesOrders and SecuritiesTrades:
// the engine's own tables of securities positions, orders and trades, of
// every account. The engine keeps them in step inside its polls, so a map
// object handed out once shows every later round without being fetched again.
#include "records/securities/securities_map_types.h"

#include "gxlib/records/security.h"
#include "records/record_map_binding.h"
#include "records/securities/securities_record_classes.h"

namespace py = pybind11;

namespace LxKit2 {

void RegisterSecurityPositionsMap(py::module_& module) {
  record_maps::RegisterRecordMap<gxlib::security::Position>(module, "SecurityPositions");
}
void RegisterSecuritiesOrdersMap(py::module_& module) {
  record_maps::RegisterRecordMap<gxlib::security::Order>(module, "SecuritiesOrders");
}
void RegisterSecuritiesTradesMap(py::module_& module) {
  record_maps::RegisterRecordMap<gxlib::security::Trade>(module, "SecuritiesTrades");
}

}  // namespace LxKit2

#include "api/registration.h"
#include "records/securities/securities_record_classes.h"

namespace LxKit2 {

// A map follows the class of its values, whose type it names in its signatures.
void RegisterSecuritiesRecordClasses(pybind11::module_& module) {
  RegisterSecurityAccountClass(module);
  RegisterSecurityPositionClass(module);
  RegisterSecurityPositionsMap(module);
  RegisterSecuritiesOrderClass(module);
  RegisterSecuritiesOrdersMap(module);
  RegisterSecuritiesTradeClass(module);
  RegisterSecuritiesTradesMap(module);
}

}  // namespace LxKit2

#include "api/registration.h"
#include "records/futures/futures_record_classes.h"

namespace LxKit2 {

// A map follows the class of its values, whose type it names in its signatures.
void RegisterFuturesRecordClasses(pybind11::module_& module) {
  RegisterOrderClass(module);
  RegisterOrdersMap(module);
  RegisterTradeClass(module);
  RegisterTradesMap(module);
  RegisterAccountClass(module);
  RegisterPositionClass(module);
  RegisterPositionsMap(module);
}

}  // namespace LxKit2

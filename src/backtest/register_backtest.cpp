#include "api/registration.h"

namespace LxKit2 {

// Classes of this subsystem are added here as they are built.
void RegisterMarketMaker(pybind11::module_& /*module*/) {}

// Classes of this subsystem are added here as they are built.
void RegisterTargetPosTask(pybind11::module_& /*module*/) {}

}  // namespace LxKit2

#include "api/registration.h"

namespace LxKit2 {

// Classes of this subsystem are added here as they are built.
void RegisterAccountClasses(pybind11::module_& /*module*/) {}

}  // namespace LxKit2

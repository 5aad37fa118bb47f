#include "foundation/py_mac_address.h"

#include <pybind11/pybind11.h>

namespace LxKit2 {

std::string GetMacAddress() {
  namespace py = pybind11;
  // Imported on every call: the helper is plain Python that users may patch.
  const py::object address = py::module_::import("lxkit2._utils").attr("get_mac_address")();
  if (py::isinstance<py::str>(address)) return address.cast<std::string>();
  return py::str(address).cast<std::string>();
}

}  // namespace LxKit2

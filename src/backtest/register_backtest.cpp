#include "api/registration.h"
#include "backtest/py_target_pos_task.h"
#include "backtest/target_pos_task_docs.h"

namespace LxKit2 {

// Classes of this subsystem are added here as they are built.
void RegisterMarketMaker(pybind11::module_& /*module*/) {}

void RegisterTargetPosTask(pybind11::module_& module) {
  namespace py = pybind11;
  py::class_<LxTargetPosTask>(module, "TargetPosTask", kTargetPosTaskDocstring)
      .def(py::init<const py::object&, const std::string&, const py::object&, const std::string&, const py::object&,
                    int32_t>(),
           py::arg("api"), py::arg("symbol"), py::arg("price") = "ACTIVE", py::arg("offset_priority") = "今昨,开",
           py::arg("account") = py::none(), py::arg("trading_unit") = 0)
      .def("set_target_volume", &LxTargetPosTask::SetTargetVolume, kSetTargetVolumeDocstring);
}

}  // namespace LxKit2

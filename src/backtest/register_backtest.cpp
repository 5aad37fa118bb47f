#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

#include "api/py_fast_methods.h"
#include "api/registration.h"
#include "backtest/market_maker_docs.h"
#include "backtest/py_market_maker.h"
#include "backtest/py_target_pos_task.h"
#include "backtest/target_pos_task_docs.h"

namespace LxKit2 {
namespace {

// set_target_volume(n) with n a plain int that fits the volume, the form of
// a strategy's loop; every other form (keywords, an int subclass such as
// bool, numpy integers, numbers out of range) goes through the binding and
// its conversions and error texts.
std::optional<NoAnswer> SetTargetVolumeFastPath(LxTargetPosTask& task, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  if (kwnames != nullptr || nargs != 1 || !PyLong_CheckExact(args[0])) return std::nullopt;
  int overflow = 0;
  const long volume = PyLong_AsLongAndOverflow(args[0], &overflow);
  if (overflow != 0 || volume < INT32_MIN || volume > INT32_MAX) return std::nullopt;
  task.SetTargetVolume(static_cast<int32_t>(volume));
  return NoAnswer{};
}

}  // namespace

void RegisterMarketMaker(pybind11::module_& module) {
  namespace py = pybind11;
  py::class_<LxMarketMaker>(module, "LxMarketMaker", kMarketMakerDocstring)
      .def(py::init<const py::object&, const std::string&>(), kMarketMakerDocstring, py::arg("api"),
           py::arg("symbol"))
      .def_property_readonly("status", &LxMarketMaker::GetStatus, kStatusDocstring)
      .def_property_readonly("status_msg", &LxMarketMaker::GetStatusMsg, kStatusMsgDocstring)
      .def("cancel", &LxMarketMaker::Cancel, kCancelDocstring, py::arg("reason") = "")
      .def("set_market_maker", &LxMarketMaker::SetMarketMaker, kSetMarketMakerDocstring)
      // For inspection: the settings the next step works with, and whether
      // an order of the strategy may still work.
      .def_property_readonly("_settings", &LxMarketMaker::GetSettings)
      .def("_has_alive_order", &LxMarketMaker::HasAliveOrder)
      .def_property_readonly("_sent", &LxMarketMaker::GetSent);
}

void RegisterTargetPosTask(pybind11::module_& module) {
  namespace py = pybind11;
  py::class_<LxTargetPosTask> task(module, "TargetPosTask", kTargetPosTaskDocstring);
  task
      .def(py::init<const py::object&, const std::string&, const py::object&, const std::string&, const py::object&,
                    int32_t>(),
           py::arg("api"), py::arg("symbol"), py::arg("price") = "ACTIVE", py::arg("offset_priority") = "今昨,开",
           py::arg("account") = py::none(), py::arg("trading_unit") = 0)
      .def("set_target_volume", &LxTargetPosTask::SetTargetVolume, kSetTargetVolumeDocstring);
  PutInFront<SetTargetVolumeFastPath>(task, "set_target_volume");
}

}  // namespace LxKit2

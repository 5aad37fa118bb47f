// The Python class LxBacktest and the exception BacktestFinished.
#include <pybind11/pybind11.h>
// After the binding library, which brings in Python.h first.
#include <datetime.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "api/backtest_finished.h"
#include "api/registration.h"
#include "backtest/backtest_settings.h"

namespace py = pybind11;

namespace LxKit2 {
// A datetime, date or time argument, its fields as given, and the UTC
// offset of an aware datetime.
struct DateTimeArgument {
  HostLocalTime fields;
  std::optional<int64_t> utc_offset_us;
};
}  // namespace LxKit2

namespace pybind11::detail {

// Accepts datetime.datetime (and subclasses), datetime.date (local midnight)
// and datetime.time (that time on 1 January 1970); any other object makes the
// call fail with the binding's TypeError for incompatible arguments. An aware
// datetime brings its UTC offset (utcoffset(), so a zone's daylight saving
// and fold are the zone's own); a naive one is read in the host's time zone.
template <>
struct type_caster<LxKit2::DateTimeArgument> {
  PYBIND11_TYPE_CASTER(LxKit2::DateTimeArgument, const_name("datetime.datetime"));

  // Nothing for a naive datetime; errors of a tzinfo's utcoffset pass on.
  static std::optional<int64_t> UtcOffsetMicroseconds(handle datetime) {
    const object offset = datetime.attr("utcoffset")();
    if (offset.is_none()) return std::nullopt;
    PyObject* delta = offset.ptr();
    if (!PyDelta_Check(delta)) throw type_error("utcoffset() did not return a timedelta");
    return (static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(delta)) * 86'400 + PyDateTime_DELTA_GET_SECONDS(delta)) *
               1'000'000 +
           PyDateTime_DELTA_GET_MICROSECONDS(delta);
  }

  bool load(handle source, bool /*convert*/) {
    if (!PyDateTimeAPI) {
      PyDateTime_IMPORT;
      if (!PyDateTimeAPI) throw error_already_set();
    }
    LxKit2::HostLocalTime& fields = value.fields;
    PyObject* object = source.ptr();
    value.utc_offset_us.reset();
    if (PyDateTime_Check(object)) {
      fields = {PyDateTime_GET_YEAR(object),         PyDateTime_GET_MONTH(object),
                PyDateTime_GET_DAY(object),          PyDateTime_DATE_GET_HOUR(object),
                PyDateTime_DATE_GET_MINUTE(object),  PyDateTime_DATE_GET_SECOND(object),
                PyDateTime_DATE_GET_MICROSECOND(object)};
      value.utc_offset_us = UtcOffsetMicroseconds(source);
      return true;
    }
    if (PyDate_Check(object)) {
      fields = {PyDateTime_GET_YEAR(object), PyDateTime_GET_MONTH(object), PyDateTime_GET_DAY(object), 0, 0, 0, 0};
      return true;
    }
    if (PyTime_Check(object)) {
      fields = {1970,
                1,
                1,
                PyDateTime_TIME_GET_HOUR(object),
                PyDateTime_TIME_GET_MINUTE(object),
                PyDateTime_TIME_GET_SECOND(object),
                PyDateTime_TIME_GET_MICROSECOND(object)};
      return true;
    }
    return false;
  }
};

}  // namespace pybind11::detail

namespace LxKit2 {
namespace {

constexpr const char* kBacktestDoc = R"(创建回测设置. 将其作为 backtest 参数传入 LxApi, 策略即进入回测模式.

Args:
    start_dt (datetime.datetime | datetime.date): 回测起始时间; date 表示交易日, datetime 表示精确时间点.
    end_dt (datetime.datetime | datetime.date): 回测结束时间; date 表示交易日, datetime 表示精确时间点.
    bar_steps (bool): [可选] 为 True 时, 图表只有短于一天的 K 线的合约按 K 线逐根推进: 每根 K 线只推送其第一个,
        最高价, 最低价和最后一个 tick (按发生顺序), 行情与撮合只见这些 tick, K 线与逐 tick 回放相同;
        每根 K 线在其第一个 tick 到达时 wait_update 返回一次; 订阅了 Tick 序列的合约仍逐 tick 回放.
        默认为 False.

带时区的 datetime 按其自身时区换算; 不带时区的 datetime 与 date 按本机时区解读.
)";

int64_t EpochNanoOf(const DateTimeArgument& argument, const std::string& argument_name) {
  if (argument.utc_offset_us) return ZonedTimeToEpochNano(argument.fields, *argument.utc_offset_us, argument_name);
  return HostLocalTimeToEpochNano(argument.fields, argument_name);
}

std::unique_ptr<BackTest> MakeBackTest(const DateTimeArgument& start_dt, const DateTimeArgument& end_dt,
                                       bool bar_steps) {
  // In argument order, so a refusal names the first bad argument.
  const int64_t start_ns = EpochNanoOf(start_dt, "start_dt");
  const int64_t end_ns = EpochNanoOf(end_dt, "end_dt");
  auto backtest = std::make_unique<BackTest>(start_ns, end_ns);
  backtest->Service()->SetBarSteps(bar_steps);
  return backtest;
}

}  // namespace

void RegisterBacktest(py::module_& module) {
  py::class_<BackTest>(module, "LxBacktest")
      .def(py::init(&MakeBackTest), kBacktestDoc, py::arg("start_dt"), py::arg("end_dt"), py::kw_only(),
           py::arg("bar_steps") = false)
      .def_property_readonly("bar_steps", [](const BackTest& backtest) { return backtest.Service()->BarSteps(); });
  // Creates the exception class once (module init runs once per process)
  // and turns a thrown BacktestFinished into it, with its text.
  py::register_exception<BacktestFinished>(module, "BacktestFinished", PyExc_Exception);
}

}  // namespace LxKit2

// The Python TradingStatus class: a read-through window on a status record
// that the trading-status worker keeps current. No constructor, no setters.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "api/registration.h"
#include "trading_status/trading_status.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kSymbolDocstring = "合约代码";
constexpr const char* kTradeStatusDocstring =
    "交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.\n"
    "\n"
    "      * AUCTIONORDERING : 集合竞价报单, 允许用户报单, 报单不会立即成交, 而是等到集合竞价撮合阶段成交\n"
    "\n"
    "      * CONTINOUS : 连续交易. 主要的交易时段\n"
    "\n"
    "      * NOTRADING : 非交易时段, 例如午休时间、收盘时间、集合竞价撮合. 不允许用户报单\n"
    "\n"
    " ";

// A new str each time; a text that is not UTF-8 raises the decoding error.
py::str TextOf(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

void RegisterTradingStatus(py::module_& module) {
  py::class_<TradingStatus, std::shared_ptr<TradingStatus>>(module, "TradingStatus")
      .def_property_readonly(
          "symbol", [](const TradingStatus& record) { return TextOf(record.symbol); }, kSymbolDocstring)
      .def_property_readonly(
          "trade_status", [](const TradingStatus& record) { return TextOf(record.trade_status); },
          kTradeStatusDocstring);
}

}  // namespace LxKit2

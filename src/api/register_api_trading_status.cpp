/*
 * Registers get_trading_status on the LxApi class, passing the symbol straight to GetTradingStatus
 * and attaching the Chinese docstring as its Python help.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "api/python_api.h"
#include "api/registration.h"
#include "api/trading_status_requests.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

constexpr const char* kGetTradingStatusDocstring = R"(获取合约的交易状态.

交易状态对象随 wait_update 更新; 同一合约多次调用返回同一个对象.

Args:
    symbol (str): 合约代码.

Returns:
    TradingStatus: 合约的交易状态, 其 trade_status 为 "AUCTIONORDERING", "CONTINOUS" 或 "NOTRADING".

Example::

    ts = api.get_trading_status("SHFE.rb2405")
    while api.wait_update():
        if ts.trade_status == "CONTINOUS":
            print("连续交易中")
)";

}  // namespace

void BindTradingStatusMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& api) {
  // The symbol has no default, so a call without it fails in pybind11's argument matching before
  // GetTradingStatus runs.
  api.def("get_trading_status", &GetTradingStatus, py::arg("symbol"), kGetTradingStatusDocstring);
}

}  // namespace LxKit2

// LxApi methods of a securities account: its order entry and record
// accessors. A lone securities account gets them under the ordinary names
// (insert_order, get_account, ...); the bodies live in securities_forms.
#include "records/securities/securities_map_types.h"

#include <memory>
#include <optional>
#include <string>

#include "api/registration.h"
#include "api/securities_forms.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// CancelStockOrderBinding compares against this text to tell an order object from an order id;
// only the class name is checked, so any object whose class is named SecuritiesOrder is read
// through its order_id attribute.
constexpr const char* kSecuritiesOrderClassName = "SecuritiesOrder";
// pybind11's reference_internal returns a reference that Python does not own and keeps the API
// object alive for as long as the returned record or table is held.
constexpr auto kOwnedByApi = py::return_value_policy::reference_internal;

constexpr const char* kInsertStockOrderDocstring = R"(发送证券下单指令.

Args:
    symbol (str): 证券代码, 格式为 "交易所代码.证券代码", 如 "SSE.510300".
    direction (str): 下单方向, "BUY" 或 "SELL".
    volume (int): 下单股数; 买入须为 100 股的整数倍, 当日买入的股份下一交易日方可卖出.
    limit_price (float | None): [可选] 委托价格; 不填为市价单, 以对手价成交, 未成交部分撤单.

Returns:
    SecuritiesOrder: 委托单对象, 随 wait_update 更新; 被柜台拒绝的委托单状态为 "FINISHED",
    拒绝原因见 status_msg.

Raises:
    ValueError: 参数错误, 如证券代码不存在, 股数, 方向或价格非法.

Example::

    order = api.insert_order("SSE.510300", "BUY", 100, limit_price=4.0)
    while order.status != "FINISHED":
        api.wait_update()
)";

// None becomes nullopt, which CancelStockOrder refuses; any other object must cast to str, so
// "abc" stays "abc" while an int raises pybind11's cast error before anything is sent.
void CancelStockOrderBinding(LxPythonApi& api, const py::object& order_or_order_id) {
  std::optional<std::string> order_id;
  if (!order_or_order_id.is_none()) {
    const std::string class_name = py::cast<std::string>(order_or_order_id.attr("__class__").attr("__name__"));
    order_id = class_name == kSecuritiesOrderClassName ? py::cast<std::string>(order_or_order_id.attr("order_id"))
                                                       : py::cast<std::string>(order_or_order_id);
  }
  CancelStockOrder(api, order_id);
}

}  // namespace

void BindSecuritiesMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& cls) {
  cls.def(
      "_insert_stock_order",
      [](LxPythonApi& api, const std::string& symbol, const std::string& direction, int32_t volume,
         const py::object& limit_price) {
        // The limit price starts as an empty function, which InsertStockOrder treats as a market
        // order.
        StockOrderRequest request{symbol, direction, volume, {}};
        // The lambda holds the Python object and casts it only when InsertStockOrder calls it, so
        // volume 0 with limit_price="x" reports the volume error, not a cast error.
        if (!limit_price.is_none()) request.limit_price = [limit_price] { return py::cast<double>(limit_price); };
        return InsertStockOrder(api, request);
      },
      py::arg("symbol") = "", py::arg("direction") = "", py::arg("volume") = 0, py::arg("limit_price") = py::none(),
      kInsertStockOrderDocstring);
  cls.def("_cancel_stock_order", &CancelStockOrderBinding, py::arg("order_or_order_id") = py::none());
  cls.def("_get_stock_account", &GetStockAccount, kOwnedByApi);
  // Two definitions under one name form a pybind11 overload set tried in order: a call with a
  // symbol gets the single position, a call with none falls through to the whole table.
  cls.def("_get_stock_position", &GetStockPosition, py::arg("symbol"), kOwnedByApi);
  cls.def("_get_stock_position", &GetStockPositionTable, kOwnedByApi);
  cls.def("_get_stock_order", &GetStockOrder, py::arg("order_id"), kOwnedByApi);
  cls.def("_get_stock_order", &GetStockOrderTable, kOwnedByApi);
  cls.def("_get_stock_trade", &GetStockTrade, py::arg("trade_id"), kOwnedByApi);
  cls.def("_get_stock_trade", &GetStockTradeTable, kOwnedByApi);
}

}  // namespace LxKit2

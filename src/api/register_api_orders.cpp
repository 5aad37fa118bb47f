// LxApi methods of order entry and the futures record accessors. The
// bindings convert the Python arguments and forward; the bodies live in
// order_entry and record_accessors.
#include "records/futures/record_map_types.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "api/order_entry.h"
#include "api/record_accessors.h"
#include "api/registration.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// CancelOrderBinding compares a Python object's class name with this to tell an Order object from
// an order id.
constexpr const char* kOrderClassName = "Order";
// DeleteTradingUnitBinding maps this exact text to unit 0.
constexpr const char* kAllUnitsText = "ALL";
// Each returned reference is wrapped without Python taking ownership, and the LxApi instance is
// kept alive for as long as the returned object lives.
constexpr auto kOwnedByApi = py::return_value_policy::reference_internal;

constexpr const char* kInsertOrderDocstring = R"(发送下单指令.

Args:
    symbol (str): 合约代码, 格式为 "交易所代码.合约代码", 如 "SHFE.rb2105".
    direction (str): 下单方向, "BUY" 或 "SELL".
    offset (str): 开平标志, "OPEN", "CLOSE" 或 "CLOSETODAY" (上期所与上期能源区分平今/平昨).
    volume (int): 下单手数, 至少为 1.
    limit_price (float | None): [可选] 委托价格; 不填为市价单 (中金所, 上期所, 上期能源不支持市价单).
    account (LxBaseAccount | None): [可选] 多账户模式下指定下单的账户实例.
    advanced (str | None): [可选] "FAK" 或 "FOK"; 不填时限价单当日有效.
    trading_unit (int): [可选] 交易单元, 1 - 99; 默认为 0.

Returns:
    Order: 委托单对象, 随 wait_update 更新.

Raises:
    ValueError: 参数错误, 如合约不存在, 手数或价格非法.

Example::

    order = api.insert_order("SHFE.rb2105", "BUY", "OPEN", 1, limit_price=3800.0)
    while order.status != "FINISHED":
        api.wait_update()
)";

constexpr const char* kCancelOrderDocstring = R"(发送撤单指令; 撤单结果随 wait_update 体现在委托单对象中.

Args:
    order_or_order_id (Order | str): 委托单对象或委托单号.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.

Example::

    api.cancel_order(order)
)";

constexpr const char* kGetAccountDocstring = R"(获取账户资金对象, 随 wait_update 更新.

Args:
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.
    trading_unit (int): [可选] 交易单元; 默认为 0.

Returns:
    Account: 账户资金对象.

Example::

    print(api.get_account().available)
)";

// Attached only to the second get_position overload; the first overload carries no text, so this
// one docstring describes both forms.
constexpr const char* kGetPositionsDocstring = R"(获取持仓: 给出合约代码时返回该合约的持仓对象, 否则返回全部持仓 (以合约代码为键).

Args:
    symbol (str): [可选] 合约代码.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.
    trading_unit (int): [可选] 交易单元; 默认为 0.

Returns:
    Position | Positions: 持仓对象, 或持仓集合; 均随 wait_update 更新.

Example::

    print(api.get_position("SHFE.rb2105").pos_long)
)";

// As with get_position, only the map overload of get_order carries this docstring.
constexpr const char* kGetOrdersDocstring = R"(获取委托单: 给出委托单号时返回该委托单对象 (不存在时为 None), 否则返回全部委托单.

Args:
    order_id (str): [可选] 委托单号.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.
    trading_unit (int): [可选] 交易单元; 默认为 0, 表示全部交易单元.

Returns:
    Order | Orders: 委托单对象, 或委托单集合; 均随 wait_update 更新.

Example::

    for order_id, order in api.get_order().items():
        print(order_id, order.status)
)";

// As with get_position, only the map overload of get_trade carries this docstring.
constexpr const char* kGetTradesDocstring = R"(获取成交: 给出成交编号时返回该成交对象 (不存在时为 None), 否则返回全部成交.

Args:
    trade_id (str): [可选] 成交编号.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.
    trading_unit (int): [可选] 交易单元; 默认为 0, 表示全部交易单元.

Returns:
    Trade | Trades: 成交对象, 或成交集合; 均随 wait_update 更新.

Example::

    for trade in api.get_trade().values():
        print(trade.price, trade.volume)
)";

constexpr const char* kGetTradingUnitDocstring = R"(获取持有持仓的交易单元列表 (升序).

Returns:
    list[int]: 交易单元编号.

Example::

    print(api.get_trading_unit())
)";

constexpr const char* kDeleteTradingUnitDocstring = R"(删除交易单元.

Args:
    trading_unit (int | str): 交易单元 1 - 99; 0 或 "ALL" 表示全部交易单元.

Example::

    api._delete_trading_unit("ALL")
)";

constexpr const char* kGetMarginRatesDocstring = R"(查询合约的保证金率 (仅支持直连 CTP 柜台).

Args:
    symbol (str): 合约代码.
    account (LxBaseAccount | None): [可选] 多账户模式下指定账户实例.

Returns:
    list[float]: [多头保证金率, 空头保证金率].

Example::

    long_rate, short_rate = api.get_margin_rates("SHFE.rb2105")
)";

// The key is read from the object only when several accounts make it matter.
AccountSelector SelectorOf(const py::object& account) {
  // None gives an empty selector, which the record functions receive when no account is named.
  if (account.is_none()) return {};
  // The captured py::object holds a reference to the account for as long as the selector lives;
  // the cast raises only when the selector is asked, for example if _account_key is missing or not
  // a text.
  return {[account] { return py::cast<std::string>(account.attr("_account_key")); }};
}

gxlib::ContentNodePtr<gxlib::future::Order> InsertOrderBinding(LxPythonApi& api, const std::string& symbol,
                                                              const std::string& direction, const std::string& offset,
                                                              int32_t volume, const py::object& limit_price,
                                                              const py::object& account, const py::object& advanced,
                                                              int32_t trading_unit) {
  // limit_price and advanced start empty and are set below only for non-None arguments; by the
  // docstring, an absent price means a market order.
  OrderRequest request{symbol, direction, offset, volume, {}, {}, trading_unit};
  // The cast is deferred into the callable, so a price like "abc" raises when InsertOrder asks for
  // it. An int such as 3800 converts to 3800.0.
  if (!limit_price.is_none()) request.limit_price = [limit_price] { return py::cast<double>(limit_price); };
  if (!advanced.is_none()) request.advanced = [advanced] { return py::cast<std::string>(advanced); };
  return InsertOrder(api, request, SelectorOf(account));
}

void CancelOrderBinding(LxPythonApi& api, const py::object& order_or_order_id, const py::object& account) {
  // Stays nullopt when the argument is None, and CancelOrder receives that empty value.
  std::optional<std::string> order_id;
  if (!order_or_order_id.is_none()) {
    // The test is by class name alone, so any object whose class is called Order gives its
    // order_id attribute; anything else must cast to a text or the call raises.
    const std::string class_name = py::cast<std::string>(order_or_order_id.attr("__class__").attr("__name__"));
    order_id = class_name == kOrderClassName ? py::cast<std::string>(order_or_order_id.attr("order_id"))
                                             : py::cast<std::string>(order_or_order_id);
  }
  CancelOrder(api, order_id, SelectorOf(account));
}

void DeleteTradingUnitBinding(LxPythonApi& api, const py::object& trading_unit) {
  // The isinstance check comes first so that an int argument never reaches the text cast.
  if (py::isinstance<py::str>(trading_unit) && py::cast<std::string>(trading_unit) == kAllUnitsText) {
    DeleteTradingUnit(api, 0);
    return;
  }
  // A text other than "ALL", such as "3", does not convert to int32_t and raises here.
  DeleteTradingUnit(api, py::cast<int32_t>(trading_unit));
}

}  // namespace

// For overloads of one name, pybind11 tries each in registration order.
// get_position("SHFE.rb2105") matches the form that takes a symbol. get_position() and
// get_position(account=a) fail that form because symbol is required, and fall to the map form.
void BindOrderMethods(py::class_<LxPythonApi, std::shared_ptr<LxPythonApi>>& cls) {
  // Every argument has a default, such as an empty symbol or a volume of 0, so pybind11 never
  // rejects a missing one; what counts as invalid is up to InsertOrder.
  cls.def("insert_order", &InsertOrderBinding, py::arg("symbol") = "", py::arg("direction") = "",
          py::arg("offset") = "", py::arg("volume") = 0, py::arg("limit_price") = py::none(),
          py::arg("account") = py::none(), py::arg("advanced") = py::none(), py::arg("trading_unit") = 0,
          kInsertOrderDocstring);
  cls.def("cancel_order", &CancelOrderBinding, py::arg("order_or_order_id") = py::none(),
          py::arg("account") = py::none(), kCancelOrderDocstring);
  cls.def(
      "get_account",
      [](LxPythonApi& api, const py::object& account, int32_t unit) {
        return GetAccountRecord(api, SelectorOf(account), unit);
      },
      py::arg("account") = py::none(), py::arg("trading_unit") = 0, kGetAccountDocstring);
  cls.def(
      "get_position",
      [](LxPythonApi& api, const std::string& symbol, const py::object& account, int32_t unit) {
        return GetPositionRecord(api, symbol, SelectorOf(account), unit);
      },
      py::arg("symbol"), py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi);
  cls.def(
      "get_position",
      [](LxPythonApi& api, const py::object& account, int32_t unit) -> const gxlib::NodeMap<gxlib::future::Position>& {
        return GetPositionMap(api, SelectorOf(account), unit);
      },
      py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi, kGetPositionsDocstring);
  cls.def(
      "get_order",
      [](LxPythonApi& api, const std::string& order_id, const py::object& account, int32_t /*unit*/) {
        return GetOrderRecord(api, order_id, SelectorOf(account));
      },
      py::arg("order_id"), py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi);
  cls.def(
      "get_order",
      [](LxPythonApi& api, const py::object& account, int32_t unit) -> const gxlib::NodeMap<gxlib::future::Order>& {
        return GetOrderMap(api, SelectorOf(account), unit);
      },
      py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi, kGetOrdersDocstring);
  cls.def(
      "get_trade",
      [](LxPythonApi& api, const std::string& trade_id, const py::object& account, int32_t /*unit*/) {
        return GetTradeRecord(api, trade_id, SelectorOf(account));
      },
      py::arg("trade_id"), py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi);
  cls.def(
      "get_trade",
      [](LxPythonApi& api, const py::object& account, int32_t unit) -> const gxlib::NodeMap<gxlib::future::Trade>& {
        return GetTradeMap(api, SelectorOf(account), unit);
      },
      py::arg("account") = py::none(), py::arg("trading_unit") = 0, kOwnedByApi, kGetTradesDocstring);
  // Bound with no arguments besides the API object.
  cls.def("get_trading_unit", &GetTradingUnits, kGetTradingUnitDocstring);
  cls.def("_delete_trading_unit", &DeleteTradingUnitBinding, py::arg("trading_unit") = 0,
          kDeleteTradingUnitDocstring);
  cls.def(
      "get_margin_rates",
      [](LxPythonApi& api, const std::string& symbol, const py::object& account) {
        return GetMarginRates(api, symbol, SelectorOf(account));
      },
      py::arg("symbol"), py::arg("account") = py::none(), kGetMarginRatesDocstring);
}

}  // namespace LxKit2

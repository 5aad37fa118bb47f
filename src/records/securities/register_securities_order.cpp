// Python class SecuritiesOrder: one order of a securities account.
#include <cstdint>
#include <string>

#include "gxlib/records/security.h"
#include "records/record_members.h"
#include "records/securities/securities_record_classes.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::security::Order;
using namespace record_members;

constexpr const char* kAliveText = "ALIVE";
constexpr const char* kUnknownStatusText = "Unknown ORDER_STATUS_TYPE";

// The securities codes count from 0. Direction and price type have one
// named exception each, so every other code reads as the other name; an
// unknown status says so.
std::string DirectionText(const Order& order) {
  return order.direction == gxlib::security::kDirectionBuy ? "BUY" : "SELL";
}
std::string PriceTypeText(const Order& order) {
  return order.price_type == gxlib::security::kPriceTypeAny ? "ANY" : "LIMIT";
}
std::string StatusText(const Order& order) {
  switch (order.status) {
    case gxlib::security::kOrderStatusAlive:
      return kAliveText;
    case gxlib::security::kOrderStatusFinished:
      return "FINISHED";
    default:
      return kUnknownStatusText;
  }
}

void AddStatusMembers(NodeClass<Order>& cls) {
  AddProperty<Order, std::string>(cls, "status", StatusText, std::string(), nullptr);
  // False reads the latest record, so it always gives the status the
  // property gives; True reads the previous round, and an order new in this
  // round was alive before it.
  cls.def("_get_status", [](const Node<Order>& node, bool prev) -> std::string {
    const std::shared_ptr<const Order> order = prev ? node.previous : node.latest;
    if (!order) return prev ? kAliveText : "";
    return StatusText(*order);
  });
}

}  // namespace

void RegisterSecuritiesOrderClass(py::module_& module) {
  NodeClass<Order> cls(module, "SecuritiesOrder");
  AddField<Order, std::string>(cls, "user_id", [](const Order& o) { return o.UserID(); }, "", "资金账户");
  AddField<Order, std::string>(cls, "exchange_id", [](const Order& o) { return o.ExchangeID(); }, "", "交易所");
  AddField<Order, std::string>(cls, "instrument_id", [](const Order& o) { return o.InstrumentID(); }, "",
                               "证券代码");
  AddField<Order, std::string>(cls, "order_id", [](const Order& o) { return o.order_id; }, "", "委托单号");
  AddField<Order, int32_t>(cls, "volume_orign", [](const Order& o) { return o.volume_orign; }, 0, "委托手数.");
  AddField<Order, int32_t>(cls, "volume_left", [](const Order& o) { return o.volume_left; }, 0, "未成交手数.");
  AddField<Order, double>(cls, "limit_price", [](const Order& o) { return o.limit_price; }, kMissingFloat,
                          "委托价格.");
  AddField<Order, int64_t>(cls, "insert_date_time", [](const Order& o) { return o.insert_date_time; }, 0,
                           "下单时间.");
  AddField<Order, std::string>(cls, "status_msg", [](const Order& o) { return o.status_msg; }, "",
                               "委托单状态信息.");
  AddProperty<Order, std::string>(cls, "direction", DirectionText, std::string(), "下单方向, BUY=买, SELL=卖.");
  AddProperty<Order, std::string>(cls, "price_type", PriceTypeText, std::string(),
                                  "价格类型, ANY=市价, LIMIT=限价.");
  AddStatusMembers(cls);
  AddLength(cls);
  AddRepr(cls, [](const Node<Order>& node) { return node.latest; });
}

}  // namespace LxKit2

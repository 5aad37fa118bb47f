// Python class Order: one futures order as the engine keeps it.
#include <string>

#include "foundation/enum_tables.h"
#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/record_members.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::future::Order;
using namespace record_members;

// Shown when the OrderStatus table has no name for a code.
constexpr const char* kUnknownStatusText = "Unknown ORDER_STATUS_TYPE";
constexpr const char* kAliveText = "ALIVE";

constexpr const char* kOrderIdDoc = R"(委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的.

不同账户类型的委托单ID格式不同:
    LxSim: 从 "0" 开始递增的序号;
    LxNz, LxAccount: 连接的会话编号, 递增序号与交易单元, 以 "." 连接;
    LxCtp, LxRohon: 报单引用类型, 会话编号与前置编号, 以 "|" 连接.)";

// An empty name from the table means the code has none, and the fixed unknown text is returned
// instead.
std::string StatusName(std::uint8_t code) {
  const std::string& name = EnumName(OrderStatus, code);
  return name.empty() ? kUnknownStatusText : name;
}

// Narrows the status enum to the byte that EnumName takes.
std::uint8_t StatusCode(const Order& order) { return static_cast<std::uint8_t>(order.status); }
// Only Finished counts: every other status, unknown codes included, reads as not finished.
bool IsFinished(const Order& order) { return order.status == gxlib::future::OrderStatus::Finished; }

// An order whose fills are not all matched by trade records still reads as
// alive, so a strategy never sees it finished before its trades.
std::string StatusText(const Order& order) {
  return order.IsTradeReady() ? StatusName(StatusCode(order)) : std::string(kAliveText);
}

// Binds a string property that names one enum field of the order; the table is captured by
// reference, so it must outlive the class.
template <class Enum>
void AddEnumProperty(NodeClass<Order>& cls, const char* name, Enum Order::*field, const EnumNameTable& table,
                     const char* doc) {
  AddProperty<Order, std::string>(
      cls, name, [field, &table](const Order& order) { return EnumName(table, static_cast<std::uint8_t>(order.*field)); },
      std::string(), doc);
}

void AddStatusMembers(NodeClass<Order>& cls) {
  // Goes through StatusText, so status keeps reading ALIVE until IsTradeReady holds, even when the
  // raw status is already Finished.
  AddProperty<Order, std::string>(cls, "status", StatusText, std::string(), nullptr);
  // The twin reads the latest record for False and takes a node new in this
  // round as alive for True; it ignores trade readiness.
  cls.def("_get_status", [](const Node<Order>& node, bool prev) -> std::string {
    const std::shared_ptr<const Order> order = prev ? node.previous : node.latest;
    // With no latest record the result is an empty string, not the unknown-status text.
    if (!order) return prev ? kAliveText : "";
    return StatusName(StatusCode(*order));
  });
}

}  // namespace

// Each member is given a fallback of its type: empty text, 0, false or kMissingFloat.
void RegisterOrderClass(py::module_& module) {
  NodeClass<Order> cls(module, "Order");
  AddField<Order, std::string>(cls, "order_id", [](const Order& o) { return o.order_id; }, "", kOrderIdDoc);
  AddField<Order, std::string>(cls, "exchange_order_id", [](const Order& o) { return o.exchange_order_id; }, "",
                               "交易所单号.");
  AddField<Order, std::string>(cls, "exchange_id", [](const Order& o) { return o.ExchangeID(); }, "", "交易所.");
  AddField<Order, std::string>(cls, "instrument_id", [](const Order& o) { return o.InstrumentID(); }, "",
                               "委托合约代码.");
  AddField<Order, int32_t>(cls, "volume_orign", [](const Order& o) { return o.volume_orign; }, 0, "总报单手数.");
  AddField<Order, int32_t>(cls, "volume_left", [](const Order& o) { return o.volume_left; }, 0, "未成交手数.");
  AddField<Order, double>(cls, "limit_price", [](const Order& o) { return o.limit_price; }, kMissingFloat,
                          "委托价格.");
  AddField<Order, int64_t>(cls, "insert_date_time", [](const Order& o) { return o.insert_date_time; }, 0,
                           "下单时间.");
  AddField<Order, std::string>(cls, "last_msg", [](const Order& o) { return o.last_msg; }, "", "委托单状态信息.");
  AddField<Order, std::string>(cls, "investor_id", [](const Order& o) { return o.InvestorID(); }, "", "投资者帐号.");
  AddField<Order, int32_t>(cls, "unit_id", [](const Order& o) { return o.unit_id; }, 0, "交易单元.");
  AddField<Order, std::string>(cls, "_user_key", [](const Order& o) { return o.UserKey(); }, "",
                               "多账户中用于区分用户.");
  // Joins user key, unit id and order id with JoinRecordIndex, the scheme Account and Position
  // also use with their own last part.
  AddProperty<Order, std::string>(
      cls, "_key", [](const Order& o) { return JoinRecordIndex(o.user_key, o.unit_id, o.order_id); }, "",
      "委托单在 LxKit2 内部的唯一索引");
  // All five enum properties share one helper and differ only in field pointer and name table.
  AddEnumProperty(cls, "direction", &Order::direction, Direction, "下单方向, BUY=买, SELL=卖.");
  AddEnumProperty(cls, "offset", &Order::offset, Offset, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.");
  AddEnumProperty(cls, "price_type", &Order::price_type, PriceType, "价格类型, ANY=市价, LIMIT=限价.");
  AddEnumProperty(cls, "volume_condition", &Order::volume_condition, VolumeCondition,
                  "手数条件, ANY=任何数量, MIN=最小数量, ALL=全部数量.");
  AddEnumProperty(cls, "time_condition", &Order::time_condition, TimeCondition,
                  "时间条件, IOC=立即完成，否则撤销, GFS=本节有效, GFD=当日有效, GTC=撤销前有效, GFA=集合竞价有效.");
  AddStatusMembers(cls);
  // Reads the raw status, so is_dead can be True while status still reads ALIVE for lack of trade
  // records.
  AddProperty<Order, bool>(cls, "is_dead", IsFinished, false,
                           "委托单是否确定已死亡（以后一定不会再产生成交）(注意，False "
                           "不代表委托单还存活，有可能交易所回来的信息还在路上或者丢掉了)");
  // Needs both an Alive status and an assigned exchange order id; an Alive order without one reads
  // False.
  AddProperty<Order, bool>(
      cls, "is_online",
      [](const Order& o) { return o.status == gxlib::future::OrderStatus::Alive && !o.exchange_order_id.empty(); },
      false,
      "委托单是否确定已报入交易所并等待成交 (注意，返回 False "
      "不代表确定未报入交易所，有可能交易所回来的信息还在路上或者丢掉了)");
  // True only for a finished order that never got an exchange order id; a finished order with one
  // reads False.
  AddProperty<Order, bool>(
      cls, "is_error", [](const Order& o) { return IsFinished(o) && o.exchange_order_id.empty(); }, false,
      "委托单是否确定是错单（即下单失败，一定不会有成交）(注意，返回 False "
      "不代表确定不是错单，有可能交易所回来的信息还在路上或者丢掉了)");
  AddProperty<Order, double>(cls, "trade_price", [](const Order& o) { return o.trade_price; }, kMissingFloat,
                             "平均成交价");
  AddLength(cls);
  // The repr prints the current-round record, whereas Account and Position print the latest one.
  AddRepr(cls, [](const Node<Order>& node) { return node.current; });
}

}  // namespace LxKit2

// Python class Trade: one fill of a futures order as the engine keeps it.
#include <stdexcept>
#include <string>

#include "foundation/enum_tables.h"
#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/record_members.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::future::Trade;
using namespace record_members;

// Message of the error raised for a name the item table lacks.
constexpr const char* kUnknownFieldText = "field not existed.";

using TextReader = std::string (*)(const Trade&);

// Readers shared by the attributes and by the item table, so trade.order_id and trade['order_id']
// give the same text.
std::string OrderIdOf(const Trade& trade) { return trade.order_id; }
// Both trade_id and exchange_trade_id read this one field.
std::string TradeIdOf(const Trade& trade) { return trade.exchange_trade_id; }
std::string ExchangeIdOf(const Trade& trade) { return trade.ExchangeID(); }
std::string InstrumentIdOf(const Trade& trade) { return trade.InstrumentID(); }

// The text fields a trade answers by name; the key is checked before the
// record, so an unknown name fails also on an erased trade.
struct ItemRow {
  const char* name;
  TextReader reader;
};
// TradeItem scans in this order and returns on the first match, so a repeated name would leave its
// later row unreachable.
constexpr ItemRow kItemRows[] = {
    {"order_id", OrderIdOf},       {"trade_id", TradeIdOf},           {"exchange_trade_id", TradeIdOf},
    {"exchange_id", ExchangeIdOf}, {"instrument_id", InstrumentIdOf},
};

// trade['trade_id'] on a node without a latest record gives an empty string; trade['price']
// throws, as price is not in the table.
std::string TradeItem(const Node<Trade>& node, const std::string& key) {
  for (const ItemRow& row : kItemRows) {
    if (key != row.name) continue;
    const std::shared_ptr<const Trade> trade = node.latest;
    return trade ? row.reader(*trade) : std::string();
  }
  // pybind11 turns std::invalid_argument into a Python ValueError.
  throw std::invalid_argument(kUnknownFieldText);
}

// Binds a string property that names one enum field through a name table captured by reference,
// which must outlive the class.
template <class Enum>
void AddEnumProperty(NodeClass<Trade>& cls, const char* name, Enum Trade::*field, const EnumNameTable& table,
                     const char* doc) {
  AddProperty<Trade, std::string>(
      cls, name, [field, &table](const Trade& trade) { return EnumName(table, static_cast<std::uint8_t>(trade.*field)); },
      std::string(), doc);
}

}  // namespace

void RegisterTradeClass(py::module_& module) {
  NodeClass<Trade> cls(module, "Trade");
  AddField<Trade, std::string>(cls, "order_id", OrderIdOf, "",
                               "委托单ID, 对于一个用户的所有委托单，这个ID都是不重复的.");
  AddField<Trade, std::string>(cls, "trade_id", TradeIdOf, "", "成交ID.");
  AddField<Trade, std::string>(cls, "exchange_trade_id", TradeIdOf, "", "交易所成交编号.");
  AddField<Trade, std::string>(cls, "exchange_id", ExchangeIdOf, "", "交易所.");
  AddField<Trade, std::string>(cls, "instrument_id", InstrumentIdOf, "", "交易所内的合约代码.");
  AddField<Trade, double>(cls, "price", [](const Trade& t) { return t.price; }, kMissingFloat, "成交价格.");
  AddField<Trade, int32_t>(cls, "volume", [](const Trade& t) { return t.volume; }, 0, "成交手数.");
  AddField<Trade, std::string>(cls, "_user_key", [](const Trade& t) { return t.UserKey(); }, "",
                               "多账户中用于区分用户.");
  // The nanosecond count passes through as stored, with 0 as its fallback.
  AddProperty<Trade, int64_t>(cls, "trade_date_time", [](const Trade& t) { return t.trade_date_time; }, 0,
                              "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.");
  AddEnumProperty(cls, "direction", &Trade::direction, Direction, "下单方向, BUY=买, SELL=卖.");
  AddEnumProperty(cls, "offset", &Trade::offset, Offset, "开平标志, OPEN=开仓, CLOSE=平仓, CLOSETODAY=平今.");
  AddLength(cls);
  // Bound straight to TradeItem, so it receives the node and checks the latest record itself.
  cls.def("__getitem__", TradeItem);
  // The repr shows the current-round record, as Order's does.
  AddRepr(cls, [](const Node<Trade>& node) { return node.current; });
}

}  // namespace LxKit2

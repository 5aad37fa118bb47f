// Python class SecuritiesTrade: one fill of a securities order.
#include <cstdint>
#include <string>

#include "gxlib/records/security.h"
#include "records/record_members.h"
#include "records/securities/securities_record_classes.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::security::Trade;
using namespace record_members;

// A trade with no record has cost nothing and moved no money.
constexpr double kMissingMoney = 0.0;

// The number a strategy sees is the exchange's; the counter's own number
// reaches the JSON text only.
std::string TradeIdOf(const Trade& trade) { return trade.exchange_trade_id; }

}  // namespace

// Every AddField below adds a property that reads the latest record, plus a `_get_` twin whose
// positional flag picks the previous round's snapshot (True) or the current one (False); direction
// and trade_date_time get the property only.
void RegisterSecuritiesTradeClass(py::module_& module) {
  NodeClass<Trade> cls(module, "SecuritiesTrade");
  AddField<Trade, std::string>(cls, "user_id", [](const Trade& t) { return t.UserID(); }, "", "资金账户");
  // trade_id and exchange_trade_id both read through TradeIdOf, so both give the exchange's
  // number.
  AddField<Trade, std::string>(cls, "trade_id", TradeIdOf, "", "成交合同编号");
  AddField<Trade, std::string>(cls, "exchange_id", [](const Trade& t) { return t.ExchangeID(); }, "", "交易所");
  AddField<Trade, std::string>(cls, "instrument_id", [](const Trade& t) { return t.InstrumentID(); }, "",
                               "证券代码");
  AddField<Trade, std::string>(cls, "order_id", [](const Trade& t) { return t.order_id; }, "",
                               "委托单号, 对应委托单的 order_id");
  AddField<Trade, std::string>(cls, "exchange_trade_id", TradeIdOf, "", "交易所成交编号");
  AddField<Trade, double>(cls, "price", [](const Trade& t) { return t.price; }, kMissingFloat, "成交价格");
  AddField<Trade, int32_t>(cls, "volume", [](const Trade& t) { return t.volume; }, 0, "成交手数");
  // Computed by the record's balance() rather than read from a field; when the record is absent it
  // reads 0.0, like fee, while price reads NaN.
  AddField<Trade, double>(cls, "balance", [](const Trade& t) { return t.balance(); }, kMissingMoney,
                          "成交发生金额");
  AddField<Trade, double>(cls, "fee", [](const Trade& t) { return t.fee; }, kMissingMoney, "成交手续费");
  // Any direction code other than the buy code reads as SELL; an absent record reads as the empty
  // text.
  AddProperty<Trade, std::string>(
      cls, "direction",
      [](const Trade& t) { return std::string(t.direction == gxlib::security::kDirectionBuy ? "BUY" : "SELL"); },
      std::string(), "下单方向, BUY=买, SELL=卖.");
  // Property only, with no `_get_` twin; an absent record reads 0.
  AddProperty<Trade, int64_t>(cls, "trade_date_time", [](const Trade& t) { return t.trade_date_time; }, 0,
                              "成交时间，自unix epoch(1970-01-01 00:00:00 GMT)以来的纳秒数.");
  AddLength(cls);
  AddRepr(cls, [](const Node<Trade>& node) { return node.latest; });
}

}  // namespace LxKit2

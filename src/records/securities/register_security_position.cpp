// Python class SecurityPosition: what a securities account holds of one security.
#include <cstdint>
#include <string>

#include "gxlib/records/security.h"
#include "records/record_members.h"
#include "records/securities/securities_record_classes.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::security::Position;
using namespace record_members;

// Each member is a property on the latest record and its `_get_` twin. An
// absent record reads as the empty text, no shares and no known amount.
class PositionMembers {
 public:
  // Keeps a reference to the class being built, so the builder must not outlive it; here it lives
  // only for the one chained expression in RegisterSecurityPositionClass.
  explicit PositionMembers(NodeClass<Position>& cls) : cls_(cls) {}

  // The reader may be any callable on a Position whose result converts to std::string; an absent
  // record reads as the empty text.
  template <class Reader>
  PositionMembers& Text(const char* name, Reader reader, const char* doc) {
    AddField<Position, std::string>(cls_, name, reader, std::string(), doc);
    // Returning *this lets the registration calls chain one after another, registering in the
    // order they are written.
    return *this;
  }
  // Takes a pointer to an int32_t member; the lambda copies that pointer, so it stays valid after
  // this call returns; absent records read 0 shares.
  PositionMembers& Volume(const char* name, int32_t Position::*field, const char* doc) {
    AddField<Position, int32_t>(cls_, name, [field](const Position& p) { return p.*field; }, 0, doc);
    return *this;
  }
  // Absent records read NaN rather than 0.0, unlike the securities account's amounts, so a missing
  // position cannot pass for a zero amount.
  PositionMembers& Amount(const char* name, double Position::*field, const char* doc) {
    AddField<Position, double>(cls_, name, [field](const Position& p) { return p.*field; }, kMissingFloat, doc);
    return *this;
  }

 private:
  // A reference member leaves the builder non-assignable; it wraps the one class for its whole
  // life.
  NodeClass<Position>& cls_;
};

}  // namespace

// Each chained call below registers both the property and its `_get_` twin, whose positional flag
// picks the previous round (True) or the current one (False).
void RegisterSecurityPositionClass(py::module_& module) {
  // Instances hold their node through a shared_ptr holder, so a position object handed to Python
  // keeps its node alive.
  NodeClass<Position> cls(module, "SecurityPosition");
  // The record's declared order, with the symbol after the instrument id.
  // "devidend" is the record's own spelling, kept in the attribute and the JSON key.
  PositionMembers(cls)
      .Text("user_id", [](const Position& p) { return p.UserID(); }, "资金账号.")
      .Text("exchange_id", [](const Position& p) { return p.ExchangeID(); }, "交易所代码")
      .Text("instrument_id", [](const Position& p) { return p.InstrumentID(); }, "证券代码")
      .Text("symbol", [](const Position& p) { return p.Symbol(); }, "证券代码")
      .Text("create_date", [](const Position& p) { return p.create_date; }, "建仓日期")
      .Volume("volume_his", &Position::volume_his, "期初持仓数量")
      .Volume("volume", &Position::volume, "当前数量")
      .Amount("last_price", &Position::last_price, "最新价")
      .Volume("buy_volume_today", &Position::buy_volume_today, "今买数量")
      .Amount("buy_balance_today", &Position::buy_balance_today, "今买金额")
      .Amount("buy_fee_today", &Position::buy_fee_today, "今买费用")
      .Volume("sell_volume_today", &Position::sell_volume_today, "今卖数量")
      .Amount("sell_balance_today", &Position::sell_balance_today, "今卖金额")
      .Amount("sell_fee_today", &Position::sell_fee_today, "今卖费用")
      .Volume("shared_volume_today", &Position::shared_volume_today, "今送股数量")
      .Amount("devidend_balance_today", &Position::devidend_balance_today, "今红利金额")
      .Volume("buy_volume_his", &Position::buy_volume_his, "前买数量")
      .Amount("buy_balance_his", &Position::buy_balance_his, "前买金额")
      .Amount("buy_fee_his", &Position::buy_fee_his, "前买费用")
      .Volume("sell_volume_his", &Position::sell_volume_his, "前卖数量")
      .Amount("sell_balance_his", &Position::sell_balance_his, "前卖金额")
      .Amount("sell_fee_his", &Position::sell_fee_his, "前卖费用")
      .Amount("cost_his", &Position::cost_his, "前买入成本")
      .Amount("cost", &Position::cost, "当前成本")
      .Amount("market_value_his", &Position::market_value_his, "期初市值")
      .Amount("market_value", &Position::market_value, "持仓市值")
      .Amount("float_profit_today", &Position::float_profit_today, "当日浮动盈亏")
      .Amount("real_profit_today", &Position::real_profit_today, "当日实现盈亏")
      .Amount("profit_today", &Position::profit_today, "当日盈亏")
      .Amount("profit_rate_today", &Position::profit_rate_today, "当日收益率")
      .Amount("hold_profit", &Position::hold_profit, "持仓盈亏")
      .Amount("real_profit_total", &Position::real_profit_total, "累计实现盈亏")
      .Amount("real_profit_total_his", &Position::real_profit_total_his, "期初累计实现盈亏")
      .Amount("profit_total", &Position::profit_total, "总盈亏")
      .Amount("profit_rate_total", &Position::profit_rate_total, "累计收益率");
  AddLength(cls);
  // Writes the latest record's JSON, or "{}" when there is none, so it shows the record the
  // properties read, not either round snapshot.
  AddRepr(cls, [](const Node<Position>& node) { return node.latest; });
}

}  // namespace LxKit2

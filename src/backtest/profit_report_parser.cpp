/*
 * Reads a history record's named fields into an engine Trade or AccountBase through the serializer
 * base's Process calls. Direction and offset are read as 8-bit codes against tables that pair each
 * enum value with the name the history writes for it, and the result is cast back to the enum.
 * Trade fields are read in a fixed order, owner first, and the trade is marked confirmed after the
 * last one.
 */
#include "backtest/profit_report_parser.h"

#include <cstdint>

namespace LxKit2 {
namespace {

using gxlib::future::Direction;
using gxlib::future::Offset;

// Each call builds a fresh table; only Buy and Sell have a history name here.
ProfitReportParser::Code8Table HistoryDirections() {
  return {{static_cast<std::uint8_t>(Direction::Buy), "kBuy"}, {static_cast<std::uint8_t>(Direction::Sell), "kSell"}};
}

// Three offsets are named; an offset code outside these has no history name in this table.
ProfitReportParser::Code8Table HistoryOffsets() {
  return {{static_cast<std::uint8_t>(Offset::Open), "kOpen"},
          {static_cast<std::uint8_t>(Offset::Close), "kClose"},
          {static_cast<std::uint8_t>(Offset::CloseToday), "kCloseToday"}};
}

}  // namespace

void ProfitReportParser::DefineStruct(gxlib::future::Trade& trade) {
  // The owner first: a trade whose later fields do not load still belongs
  // to its account.
  Process(trade.user_key, "user_key");
  Process(trade.seqno, "seqno");
  Process(trade.user_id, "user_id");
  Process(trade.exchange_id, "exchange_id");
  Process(trade.instrument_id, "instrument_id");
  Process(trade.order_id, "order_id");
  Process(trade.exchange_trade_id, "exchange_trade_id");
  Process(trade.exchange_order_id, "order_id");
  // A name that is not in the table ends the load here, leaving the field
  // (and every later one) as it was.
  auto direction = static_cast<std::uint8_t>(trade.direction);
  // ProcessDirection works on the 8-bit code rather than the enum, so the value is read into this
  // copy and cast back on the next line.
  ProcessDirection(direction, HistoryDirections());
  trade.direction = static_cast<Direction>(direction);
  auto offset = static_cast<std::uint8_t>(trade.offset);
  // Same round trip as direction: 8-bit copy in, named through the offset table, cast back to
  // Offset.
  ProcessOffset(offset, HistoryOffsets());
  trade.offset = static_cast<Offset>(offset);
  Process(trade.volume, "volume");
  Process(trade.price, "price");
  Process(trade.trade_date_time, "trade_date_time");
  Process(trade.commission, "commission");
  trade.confirmed = true;
}

// Reads the account part of a snapshot field by field under the history's names; market_value is
// read from the history key option_market_value.
void ProfitReportParser::DefineStruct(gxlib::future::AccountBase& account) {
  Process(account.user_id, "user_id");
  Process(account.currency, "currency");
  Process(account.pre_balance, "pre_balance");
  Process(account.deposit, "deposit");
  Process(account.withdraw, "withdraw");
  Process(account.close_profit, "close_profit");
  Process(account.commission, "commission");
  Process(account.premium, "premium");
  Process(account.position_profit, "position_profit");
  Process(account.float_profit, "float_profit");
  Process(account.balance, "balance");
  Process(account.margin, "margin");
  Process(account.frozen_margin, "frozen_margin");
  Process(account.frozen_commission, "frozen_commission");
  Process(account.frozen_premium, "frozen_premium");
  Process(account.available, "available");
  Process(account.risk_ratio, "risk_ratio");
  Process(account.market_value, "option_market_value");
}

}  // namespace LxKit2

/*
 * Turns the simulated counter's fills and account snapshots into the JSON records the profit
 * report reads from the history store. A trade record holds the shared trade and makes its JSON
 * only when HistoryJson asks for it. A snapshot record carries JSON made when it is built,
 * covering every account passed in under its key. Both kinds share the writer helpers: the
 * direction and offset names the report knows, strings with explicit lengths, and null for numbers
 * that are not finite.
 */
#include "futures_history.h"

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace gxlib::futures_counter {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The report reads only these names; a close of older lots is a plain close
// to it, since it knows no close-yesterday.
const char* DirectionName(future::Direction direction) {
  // Any direction other than Buy is written as kSell.
  return direction == future::Direction::Buy ? "kBuy" : "kSell";
}

const char* OffsetName(future::Offset offset) {
  switch (offset) {
    case future::Offset::Open:
      return "kOpen";
    case future::Offset::CloseToday:
      return "kCloseToday";
    default:
      return "kClose";
  }
}

void Text(JsonWriter& writer, const char* name, const std::string& value) {
  writer.Key(name);
  // Passing the length makes the writer take exactly the string's bytes, without looking for a
  // terminating zero.
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// A number that is not finite has no JSON form; the report reads null as NaN.
void Number(JsonWriter& writer, const char* name, double value) {
  writer.Key(name);
  if (std::isfinite(value)) {
    writer.Double(value);
  } else {
    writer.Null();
  }
}

}  // namespace

std::string TradeHistoryJson(const future::Trade& trade) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  // The fill sits under a single "trade" key, as {"trade": {"user_key": ..., ..., "commission":
  // ...}}, with fields in the order written below.
  writer.StartObject();
  writer.Key("trade");
  writer.StartObject();
  // The owner's key: a backtest may trade several accounts, and each
  // account's report counts only its own fills.
  Text(writer, "user_key", trade.user_key.str());
  writer.Key("seqno");
  writer.Int(trade.seqno);
  Text(writer, "user_id", trade.user_id.str());
  Text(writer, "exchange_id", trade.exchange_id.str());
  Text(writer, "instrument_id", trade.instrument_id.str());
  Text(writer, "order_id", trade.order_id);
  Text(writer, "exchange_trade_id", trade.exchange_trade_id);
  Text(writer, "direction", DirectionName(trade.direction));
  Text(writer, "offset", OffsetName(trade.offset));
  writer.Key("volume");
  writer.Int(trade.volume);
  Number(writer, "price", trade.price);
  writer.Key("trade_date_time");
  writer.Int64(trade.trade_date_time);
  Number(writer, "commission", trade.commission);
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SnapshotHistoryJson(int64_t datetime,
                                const std::vector<std::pair<std::string, future::AccountBase>>& accounts) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  // Each account nests under its key, as {"datetime": t, "snaps": {key: {"account": {...}}}}, in
  // the vector's order. With no accounts, snaps is an empty object.
  writer.StartObject();
  writer.Key("datetime");
  writer.Int64(datetime);
  writer.Key("snaps");
  writer.StartObject();
  for (const auto& [account_key, account] : accounts) {
    writer.Key(account_key.data(), static_cast<rapidjson::SizeType>(account_key.size()));
    writer.StartObject();
    writer.Key("account");
    writer.StartObject();
    Text(writer, "user_id", account.user_id.str());
    Text(writer, "currency", account.currency.str());
    Number(writer, "pre_balance", account.pre_balance);
    Number(writer, "deposit", account.deposit);
    Number(writer, "withdraw", account.withdraw);
    Number(writer, "close_profit", account.close_profit);
    Number(writer, "commission", account.commission);
    Number(writer, "premium", account.premium);
    Number(writer, "position_profit", account.position_profit);
    Number(writer, "float_profit", account.float_profit);
    Number(writer, "balance", account.balance);
    Number(writer, "margin", account.margin);
    Number(writer, "frozen_margin", account.frozen_margin);
    Number(writer, "frozen_commission", account.frozen_commission);
    Number(writer, "frozen_premium", account.frozen_premium);
    Number(writer, "available", account.available);
    Number(writer, "risk_ratio", account.risk_ratio);
    // The account's market_value goes out under the name option_market_value.
    Number(writer, "option_market_value", account.market_value);
    writer.EndObject();
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

AccountHisRecord TradeHistoryRecord(std::shared_ptr<const future::Trade> trade) {
  // The time is read before the pointer is moved into the record, since `trade` is empty after the
  // move.
  const int64_t time = trade->trade_date_time;
  return AccountHisRecord{AccountHisRecord::kKindTrade, std::string(), time, std::move(trade)};
}

std::string HistoryJson(const AccountHisRecord& record) {
  // A record with a trade is serialized from it on each call. Any other record returns its stored
  // JSON, so a snapshot's text is made only once.
  return record.trade ? TradeHistoryJson(*record.trade) : record.json;
}

AccountHisRecord SnapshotHistoryRecord(int64_t datetime,
                                       const std::vector<std::pair<std::string, future::AccountBase>>& accounts) {
  // The record is built with a null trade, which makes HistoryJson return this stored text.
  return AccountHisRecord{AccountHisRecord::kKindSnapshot, SnapshotHistoryJson(datetime, accounts), datetime,
                          nullptr};
}

}  // namespace gxlib::futures_counter

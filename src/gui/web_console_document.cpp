/*
 * Turns the data monitor's records into the console document, numbers each change to its order,
 * trade and position maps, and writes the document or one part of it as JSON. Console requests are
 * read back the same way. ConsoleDocumentBuilder copies record fields into ConsoleData and files
 * entries through ConsoleData::Put, which logs each change. ChangedSince then tells a peer's patch
 * which entries to look at. The serializers map numeric status, direction and offset codes to
 * names, so the JSON carries text such as BUY or PAUSED.
 */
#include "gui/web_console_document.h"

#include <algorithm>
#include <unordered_set>

#include "gxlib/records/extension.h"

namespace LxKit2 {
namespace {

// These are the names written for an order's or trade's direction. MakeConsoleOrder and
// MakeConsoleTrade store the engine's direction as its numeric value, which this table turns into
// text.
const tidy_marshal::Serializer<WebConsoleSerializer>::Code8Table& DirectionTable() {
  static const tidy_marshal::Serializer<WebConsoleSerializer>::Code8Table table{{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}};
  return table;
}

const tidy_marshal::Serializer<WebConsoleSerializer>::Code8Table& OffsetTable() {
  static const tidy_marshal::Serializer<WebConsoleSerializer>::Code8Table table{
      {0, "INVALID"}, {1, "OPEN"}, {2, "CLOSE"}, {3, "CLOSETODAY"}};
  return table;
}

// Yields zero when the instrument or its current record is absent, so an order without instrument
// data still gets an entry.
int32_t PriceDecsOf(const gxlib::md::InstrumentNodePtr& instrument) {
  return instrument && instrument->current ? instrument->current->PriceDecs() : 0;
}

}  // namespace

void WebConsoleSerializer::ProcessStrategyStatus(int32_t& status) {
  ProcessEnum(status, "status", {{1, "RUNNING"}, {2, "PAUSED"}, {3, "FINISHED"}, {0, "INVALID"}});
}

void WebConsoleSerializer::ProcessOrderStatus(uint8_t& status) {
  ProcessEnum(status, "status", {{1, "ALIVE"}, {2, "FINISHED"}, {0, "INVALID"}});
}

void WebConsoleSerializer::DefineStruct(ConsoleData& data) {
  Process(data.strategy, "strategy");
  // An empty map is left out, so the JSON has no orders, trades or positions member until its
  // first entry arrives.
  if (!data.orders.empty()) Process(data.orders, "orders");
  if (!data.trades.empty()) Process(data.trades, "trades");
  if (!data.positions.empty()) Process(data.positions, "positions");
}

void WebConsoleSerializer::DefineStruct(ConsoleStrategy& strategy) {
  ProcessStrategyStatus(strategy.status);
  Process(strategy.total_profit, "total_profit");
  Process(strategy.order_count, "order_count");
  Process(strategy.trade_count, "trade_count");
  Process(strategy.order_volume_all, "order_volume_all");
  Process(strategy.order_volume_cancel, "order_volume_cancel");
  Process(strategy.order_volume_error, "order_volume_error");
  Process(strategy.trade_volume, "trade_volume");
  Process(strategy.position_volume_long, "position_volume_long");
  Process(strategy.position_volume_short, "position_volume_short");
  Process(strategy.last_order_datetime, "last_order_datetime");
  Process(strategy.last_wait_update_datetime, "last_wait_update_datetime");
  Process(strategy.order_ins_count, "order_ins_count");
}

void WebConsoleSerializer::DefineStruct(ConsoleOrder& order) {
  Process(order.account_name, "account_name");
  Process(order.instrument_id, "instrument_id");
  Process(order.exchange_id, "exchange_id");
  Process(order.order_id, "order_id");
  ProcessDirection(order.direction, DirectionTable());
  ProcessOffset(order.offset, OffsetTable());
  ProcessOrderStatus(order.status);
  Process(order.limit_price, "limit_price");
  Process(order.trade_price, "trade_price");
  Process(order.volume_orign, "volume_orign");
  Process(order.volume_left, "volume_left");
  Process(order.insert_datetime, "insert_datetime");
  Process(order.last_msg, "last_msg");
  Process(order.exchange_order_id, "exchange_order_id");
  Process(order.price_decs, "price_decs");
}

void WebConsoleSerializer::DefineStruct(ConsoleTrade& trade) {
  Process(trade.account_name, "account_name");
  Process(trade.instrument_id, "instrument_id");
  Process(trade.exchange_id, "exchange_id");
  Process(trade.order_id, "order_id");
  ProcessDirection(trade.direction, DirectionTable());
  ProcessOffset(trade.offset, OffsetTable());
  Process(trade.price, "price");
  Process(trade.volume, "volume");
  Process(trade.trade_datetime, "trade_datetime");
  Process(trade.exchange_trade_id, "exchange_trade_id");
  Process(trade.price_decs, "price_decs");
}

void WebConsoleSerializer::DefineStruct(ConsolePosition& position) {
  Process(position.account_name, "account_name");
  Process(position.instrument_id, "instrument_id");
  Process(position.exchange_id, "exchange_id");
  Process(position.volume_long, "volume_long");
  Process(position.volume_short, "volume_short");
  Process(position.profit_long, "profit_long");
  Process(position.profit_short, "profit_short");
  Process(position.price_decs, "price_decs");
}

void WebConsoleReqSerializer::DefineStruct(ConsoleRequest& request) {
  Process(request.aid, "aid");
  // Only the two states a peer may ask for are named here. Any other text fails the enum match,
  // and ReadConsoleRequest handles that case.
  ProcessEnum(request.status, "status", {{1, "RUNNING"}, {2, "PAUSED"}});
}

ConsoleDocumentBuilder::ConsoleDocumentBuilder(std::string account_name, InstrumentLookup instrument_of)
    : account_name_(std::move(account_name)), instrument_of_(std::move(instrument_of)) {}

ConsoleOrder ConsoleDocumentBuilder::MakeConsoleOrder(const gxlib::future::Order& order) const {
  ConsoleOrder console;
  console.account_name = account_name_;
  console.instrument_id = order.InstrumentID();
  console.exchange_id = order.ExchangeID();
  console.order_id = order.order_id;
  // The engine's enum values are kept as raw codes, and the serializer's tables give them names
  // when the entry is written.
  console.direction = static_cast<uint8_t>(order.direction);
  console.offset = static_cast<uint8_t>(order.offset);
  console.status = static_cast<uint8_t>(order.status);
  console.limit_price = order.limit_price;
  console.trade_price = order.trade_price;
  console.volume_orign = order.volume_orign;
  console.volume_left = order.volume_left;
  console.insert_datetime = order.insert_date_time;
  console.last_msg = order.last_msg;
  console.exchange_order_id = order.exchange_order_id;
  console.price_decs = PriceDecsOf(order.instrument);
  return console;
}

ConsoleTrade ConsoleDocumentBuilder::MakeConsoleTrade(const gxlib::future::Trade& trade) const {
  ConsoleTrade console;
  console.account_name = account_name_;
  console.instrument_id = trade.InstrumentID();
  console.exchange_id = trade.ExchangeID();
  console.order_id = trade.order_id;
  console.direction = static_cast<uint8_t>(trade.direction);
  console.offset = static_cast<uint8_t>(trade.offset);
  console.volume = trade.volume;
  console.price = trade.price;
  console.trade_datetime = trade.trade_date_time;
  console.exchange_trade_id = trade.exchange_trade_id;
  console.price_decs = PriceDecsOf(trade.instrument);
  return console;
}

void ConsoleDocumentBuilder::ApplyMonitorData(ConsoleData& data, const gxlib::extension::MonitorData& record) const {
  // Counters are overwritten with the record's values. The status and last_wait_update_datetime
  // are not touched here.
  ConsoleStrategy& strategy = data.strategy;
  strategy.order_count = record.order_count;
  strategy.trade_count = record.trade_count;
  strategy.order_volume_all = record.order_volume_all;
  strategy.order_volume_cancel = record.order_volume_cancel;
  strategy.order_volume_error = record.order_volume_error;
  strategy.trade_volume = record.trade_volume;
  strategy.position_volume_long = record.position_volume_long;
  strategy.position_volume_short = record.position_volume_short;
  strategy.last_order_datetime = record.last_order_datetime;
  strategy.order_ins_count = record.order_ins_count;
  // While entries_complete is false, the record's orders and trades are dropped because they will
  // later be filled in whole. The counters above still move.
  if (!data.entries_complete) return;
  // The record carries the orders and trades of its round only.
  for (const auto& [key, order] : record.orders) PutOrder(data, *order);
  for (const auto& [key, trade] : record.trades) PutTrade(data, *trade);
}

void ConsoleDocumentBuilder::PutOrder(ConsoleData& data, const gxlib::future::Order& order) const {
  // The key joins the order's user key and order id with '|', so the same order reported twice
  // replaces its entry rather than adding a second one.
  data.Put(order.UserKey() + "|" + order.order_id, MakeConsoleOrder(order));
}

void ConsoleDocumentBuilder::PutTrade(ConsoleData& data, const gxlib::future::Trade& trade) const {
  // A trade is keyed by user key, exchange and exchange trade id, for example U|X|42. Each fill is
  // therefore its own entry, while a repeated report of the same fill replaces it.
  data.Put(trade.UserKey() + "|" + trade.ExchangeID() + "|" + trade.exchange_trade_id, MakeConsoleTrade(trade));
}

bool ConsoleDocumentBuilder::FillPosition(ConsolePosition& position, const std::string& symbol) const {
  // Without a lookup, or when the lookup yields null, the callers get false and leave the document
  // as it was, so no entry is ever put without a name.
  const auto instrument = instrument_of_ ? instrument_of_(symbol) : nullptr;
  if (!instrument) return false;
  position.account_name = account_name_;
  position.instrument_id = instrument->instrument_id.str();
  position.exchange_id = instrument->exchange_id.str();
  position.price_decs = instrument->PriceDecs();
  return true;
}

void ConsoleDocumentBuilder::ApplyPositionData(ConsoleData& data, const gxlib::extension::PositionData& record) const {
  const auto found = data.positions.find(record.symbol);
  // Starts from the stored entry, so profits set by ApplyPositionProfitData survive when only the
  // volumes change, and the reverse holds in that method.
  ConsolePosition position = found != data.positions.end() ? found->second : ConsolePosition{};
  if (!FillPosition(position, record.symbol)) return;
  position.volume_long = record.VolumeLongChange();
  position.volume_short = record.VolumeShortChange();
  data.Put(record.symbol, std::move(position));
}

void ConsoleDocumentBuilder::ApplyPositionProfitData(ConsoleData& data,
                                                     const gxlib::extension::PositionProfitData& record) const {
  const auto found = data.positions.find(record.symbol);
  ConsolePosition position = found != data.positions.end() ? found->second : ConsolePosition{};
  if (!FillPosition(position, record.symbol)) return;
  position.profit_long = record.profit_long;
  position.profit_short = record.profit_short;
  data.Put(record.symbol, std::move(position));
}

void ConsoleDocumentBuilder::ApplySumProfitData(ConsoleData& data, const gxlib::extension::SumProfitData& record) {
  // For example, a close profit of 120.5 and a position profit of -20.5 give a total_profit of
  // 100.
  data.strategy.total_profit = record.close_profit + record.position_profit;
}

void ConsoleData::Put(const std::string& key, ConsoleOrder order) {
  // insert_or_assign keeps the map's node, so the key's address stays valid for the change log
  // even when the entry is replaced.
  const auto entry = orders.insert_or_assign(key, std::move(order)).first;
  Mark(ConsoleMap::kOrders, entry->first);
}

void ConsoleData::Put(const std::string& key, ConsoleTrade trade) {
  const auto entry = trades.insert_or_assign(key, std::move(trade)).first;
  Mark(ConsoleMap::kTrades, entry->first);
}

void ConsoleData::Put(const std::string& key, ConsolePosition position) {
  const auto entry = positions.insert_or_assign(key, std::move(position)).first;
  Mark(ConsoleMap::kPositions, entry->first);
}

void ConsoleData::Mark(ConsoleMap map, const std::string& key) {
  // Change numbers start at 1 and only rise. This keeps changes_ sorted by number, which the
  // binary search in ChangedSince needs.
  changes_.push_back({++last_change_, map, &key});
  const std::size_t entries = orders.size() + trades.size() + positions.size();
  // For example, with 10 entries the log is compacted once it holds 1045 changes, which leaves at
  // most 10.
  if (changes_.size() > 2 * entries + 1024) Compact();
}

void ConsoleData::Compact() {
  // Keeps the latest change of each entry, in order: what any peer still
  // needs, since a peer asks for the entries changed after some number.
  std::unordered_set<const std::string*> later;
  std::vector<ConsoleChange> kept;
  // Walking from the newest change, the first change met for each key is its latest. The reversed
  // copy restores ascending numbers. A fresh peer asking after 0 still finds every entry, because
  // each entry keeps one change.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    if (later.insert(change->key).second) kept.push_back(*change);
  }
  changes_.assign(kept.rbegin(), kept.rend());
}

std::vector<ConsoleChange> ConsoleData::ChangedSince(std::uint64_t after) const {
  // upper_bound finds the first change numbered above `after`. With log 5(k1), 6(k2), 7(k1) and
  // after 5, the result is 6(k2), 7(k1).
  auto first = std::upper_bound(changes_.begin(), changes_.end(), after,
                                [](std::uint64_t number, const ConsoleChange& change) { return number < change.number; });
  std::unordered_set<const std::string*> seen;
  std::vector<ConsoleChange> changed;
  for (; first != changes_.end(); ++first) {
    // A key changed several times is reported once, at its earliest change in the range. Its
    // current entry is what the caller reads.
    if (seen.insert(first->key).second) changed.push_back(*first);
  }
  return changed;
}

// The serializer reads through non-const references in save mode too; it
// changes nothing there, so no copy of the (large) document is made.
void SerializeConsole(const ConsoleData& data, rapidjson::Document& out) {
  WebConsoleSerializer serializer(out);
  serializer.Save(const_cast<ConsoleData&>(data));
}

void SerializeConsolePart(const ConsoleStrategy& strategy, rapidjson::Document& out) {
  WebConsoleSerializer serializer(out);
  serializer.Save(const_cast<ConsoleStrategy&>(strategy));
}

void SerializeConsolePart(const ConsoleOrder& order, rapidjson::Document& out) {
  WebConsoleSerializer serializer(out);
  serializer.Save(const_cast<ConsoleOrder&>(order));
}

void SerializeConsolePart(const ConsoleTrade& trade, rapidjson::Document& out) {
  WebConsoleSerializer serializer(out);
  serializer.Save(const_cast<ConsoleTrade&>(trade));
}

void SerializeConsolePart(const ConsolePosition& position, rapidjson::Document& out) {
  WebConsoleSerializer serializer(out);
  serializer.Save(const_cast<ConsolePosition&>(position));
}

std::unique_ptr<ConsoleRequest> ReadConsoleRequest(const std::string& text) {
  WebConsoleReqSerializer serializer;
  if (!serializer.Load(std::string_view(text))) return nullptr;
  rapidjson::Document& document = serializer.JsonDocument();
  if (!document.IsObject()) return nullptr;
  // The aid is read straight from the document, so a request whose status fails the enum match
  // still comes back with its aid.
  const auto aid = document.FindMember("aid");
  if (aid == document.MemberEnd() || !aid->value.IsString()) return nullptr;
  auto request = std::make_unique<ConsoleRequest>();
  request->aid.assign(aid->value.GetString(), aid->value.GetStringLength());
  ConsoleRequest read;
  // A status that cannot be read ("enum match failed") leaves it invalid.
  if (serializer.ToVar(read) && request->aid == read.aid) request->status = read.status;
  return request;
}

}  // namespace LxKit2

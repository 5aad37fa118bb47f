#pragma once
// The web console's document: the strategy's counters, its monitored orders,
// trades and positions as the engine's data monitor reports them, and the
// running/paused state. Kept by the web GUI, sent to each console peer as
// patches; the requests that peers send are read here too.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/serializer.h"
#include "gxlib/records.h"

namespace LxKit2 {

inline constexpr int32_t kStrategyInvalid = 0;
inline constexpr int32_t kStrategyRunning = 1;
inline constexpr int32_t kStrategyPaused = 2;
// A backtest that has ended: its report is on the page, nothing runs any more.
inline constexpr int32_t kStrategyFinished = 3;

struct ConsoleStrategy {
  int32_t status = kStrategyRunning;
  double total_profit = 0.0;
  int32_t order_count = 0;
  int32_t trade_count = 0;
  int32_t order_volume_all = 0;
  int32_t order_volume_cancel = 0;
  int32_t order_volume_error = 0;
  int32_t trade_volume = 0;
  int32_t position_volume_long = 0;
  int32_t position_volume_short = 0;
  int64_t last_order_datetime = 0;        // epoch ns
  int64_t last_wait_update_datetime = 0;  // epoch ns
  int32_t order_ins_count = 0;
};

struct ConsoleOrder {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  std::string order_id;
  uint8_t direction = 0;
  uint8_t offset = 0;
  uint8_t status = 0;
  double limit_price = 0.0;
  double trade_price = 0.0;
  int32_t volume_orign = 0;
  int32_t volume_left = 0;
  int64_t insert_datetime = 0;
  std::string last_msg;
  std::string exchange_order_id;
  int32_t price_decs = 0;
};

struct ConsoleTrade {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  std::string order_id;
  uint8_t direction = 0;
  uint8_t offset = 0;
  double price = 0.0;
  int32_t volume = 0;
  int64_t trade_datetime = 0;
  std::string exchange_trade_id;
  int32_t price_decs = 0;
};

struct ConsolePosition {
  std::string account_name;
  std::string instrument_id;
  std::string exchange_id;
  int32_t volume_long = 0;
  int32_t volume_short = 0;
  double profit_long = 0.0;
  double profit_short = 0.0;
  int32_t price_decs = 0;
};

enum class ConsoleMap : std::uint8_t { kOrders, kTrades, kPositions };

// One entry put into a map of the console document: its map and its key
// (the map's own key text; entries are never removed, so it stays put).
struct ConsoleChange {
  std::uint64_t number = 0;
  ConsoleMap map = ConsoleMap::kOrders;
  const std::string* key = nullptr;
};

// The maps only grow: an entry of the same key is replaced, none removed.
// Entries are put through Put, which numbers each change, so that a peer's
// patch looks only at the entries changed since the change it last received.
// The changes are kept in a log, in order; once it is much longer than the
// maps it drops every change that a later one of the same entry follows.
// Not copyable: the log points at the maps' keys.
struct ConsoleData {
  ConsoleData() = default;
  ConsoleData(const ConsoleData&) = delete;
  ConsoleData& operator=(const ConsoleData&) = delete;

  ConsoleStrategy strategy;
  // False while the orders and trades are not kept (no peer could see
  // them): they are then filled in whole before any peer is answered, and
  // no patch is built meanwhile.
  bool entries_complete = true;
  std::map<std::string, ConsoleOrder> orders;
  std::map<std::string, ConsoleTrade> trades;
  std::map<std::string, ConsolePosition> positions;

  void Put(const std::string& key, ConsoleOrder order);
  void Put(const std::string& key, ConsoleTrade trade);
  void Put(const std::string& key, ConsolePosition position);

  // The number of the latest change (0 before any).
  std::uint64_t LastChange() const { return last_change_; }
  // The entries changed after change number `after`, each once.
  std::vector<ConsoleChange> ChangedSince(std::uint64_t after) const;
  std::size_t ChangeLogLength() const { return changes_.size(); }

 private:
  void Mark(ConsoleMap map, const std::string& key);
  void Compact();

  std::uint64_t last_change_ = 0;
  std::vector<ConsoleChange> changes_;  // by number
};

struct ConsoleRequest {
  std::string aid;
  int32_t status = kStrategyInvalid;  // stays invalid unless "RUNNING" or "PAUSED"
};

class WebConsoleSerializer : public tidy_marshal::Serializer<WebConsoleSerializer> {
 public:
  using Serializer::Serializer;
  void DefineStruct(ConsoleData& data);
  void DefineStruct(ConsoleStrategy& strategy);
  void DefineStruct(ConsoleOrder& order);
  void DefineStruct(ConsoleTrade& trade);
  void DefineStruct(ConsolePosition& position);
  void ProcessStrategyStatus(int32_t& status);
  void ProcessOrderStatus(uint8_t& status);
};

class WebConsoleReqSerializer : public tidy_marshal::Serializer<WebConsoleReqSerializer> {
 public:
  using Serializer::Serializer;
  void DefineStruct(ConsoleRequest& request);
};

// The console document fed from the data monitor's records. `price_decs_of`
// gives the price decimals of an instrument symbol; `instrument_of` the
// current instrument record of a symbol, or null.
class ConsoleDocumentBuilder {
 public:
  using InstrumentLookup = std::function<std::shared_ptr<const gxlib::md::Instrument>(const std::string& symbol)>;

  ConsoleDocumentBuilder(std::string account_name, InstrumentLookup instrument_of);

  // The counters always; the record's orders and trades only while the
  // document keeps its entries.
  void ApplyMonitorData(ConsoleData& data, const gxlib::extension::MonitorData& record) const;
  // An order or trade as the monitor reports it.
  void PutOrder(ConsoleData& data, const gxlib::future::Order& order) const;
  void PutTrade(ConsoleData& data, const gxlib::future::Trade& trade) const;
  void ApplyPositionData(ConsoleData& data, const gxlib::extension::PositionData& record) const;
  void ApplyPositionProfitData(ConsoleData& data, const gxlib::extension::PositionProfitData& record) const;
  static void ApplySumProfitData(ConsoleData& data, const gxlib::extension::SumProfitData& record);

  ConsoleOrder MakeConsoleOrder(const gxlib::future::Order& order) const;
  ConsoleTrade MakeConsoleTrade(const gxlib::future::Trade& trade) const;

 private:
  // The entry of `symbol` with its name filled from the instrument, or
  // nothing when the instrument cannot be read.
  bool FillPosition(ConsolePosition& position, const std::string& symbol) const;

  std::string account_name_;
  InstrumentLookup instrument_of_;
};

// The console document as a fresh JSON document with an object root.
void SerializeConsole(const ConsoleData& data, rapidjson::Document& out);
// One part of it as a fresh document: the strategy object alone, or one entry.
void SerializeConsolePart(const ConsoleStrategy& strategy, rapidjson::Document& out);
void SerializeConsolePart(const ConsoleOrder& order, rapidjson::Document& out);
void SerializeConsolePart(const ConsoleTrade& trade, rapidjson::Document& out);
void SerializeConsolePart(const ConsolePosition& position, rapidjson::Document& out);

// Reads a request text (a leading UTF-8 byte-order mark skipped). Null when
// it is no JSON or its "aid" is no string; the status stays invalid unless
// readable.
std::unique_ptr<ConsoleRequest> ReadConsoleRequest(const std::string& text);

}  // namespace LxKit2

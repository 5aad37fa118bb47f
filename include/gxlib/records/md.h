#pragma once
// Market-data records of the record store: exchanges, products, instruments
// with their quotes, the market-data session and the chart descriptions.
//
// Every record of the engine is a plain value, held by
// std::shared_ptr<const T> and replaced whole when it changes; nothing edits
// a record in place. Each record type names its node key with a static
// GetKey, so that the store can file any record without knowing its type.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/content_node.h"
#include "gxlib/nstring.h"

namespace gxlib {

// A price or amount the engine has not received yet. NaN rather than 0, so
// that a missing price can never pass for a real one in arithmetic.
inline constexpr double kNoPrice = std::numeric_limits<double>::quiet_NaN();

// Record keys join their parts with "|"; every record header builds its keys
// here so that the separator lives in one place.
inline std::string JoinRecordKey(std::initializer_list<std::string_view> parts) {
  std::string key;
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) key += '|';
    key += part;
    first = false;
  }
  return key;
}

// "EXCHANGE.INSTRUMENT", the symbol form every strategy uses.
inline std::string JoinSymbol(std::string_view exchange_id, std::string_view instrument_id) {
  std::string symbol;
  symbol.reserve(exchange_id.size() + 1 + instrument_id.size());
  symbol += exchange_id;
  symbol += '.';
  symbol += instrument_id;
  return symbol;
}

struct SymbolParts {
  std::string exchange_id;
  std::string instrument_id;
};

// The two halves of a symbol, split at its first ".". A symbol without one
// names both halves, so an odd symbol still reaches a record (and the error
// that names it) instead of failing here.
inline SymbolParts SplitSymbol(const std::string& symbol) {
  const auto dot = symbol.find('.');
  if (dot == std::string::npos) return {symbol, symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

}  // namespace gxlib

namespace gxlib::md {

enum class ProductClass : uint8_t {
  Cont = 0,  // continuous main contract, not "invalid"
  Future = 1,
  Option = 2,
  Combine = 3,
  Index = 4,
  Spot = 5,
  Stock = 6,
  Bond = 7,
  Fund = 8,
};

// Code 0 has no name: the instrument is no option.
enum class OptionClass : uint8_t {
  Call = 1,
  Put = 2,
};

// Code 0 has no name: the instrument is no option.
enum class ExerciseType : uint8_t {
  American = 1,  // "A"
  European = 2,  // "E"
};

// Trading periods of a contract as the exchange publishes them. Each period
// is a list of texts: start first, end second ("21:00:00", "25:00:00": night
// periods past midnight count on from 24).
struct TradingTimeTable {
  std::vector<std::vector<std::string>> day;
  std::vector<std::vector<std::string>> night;
};

struct Exchange {
  NString exchange_id;
  std::string exchange_name;

  std::string ExchangeID() const { return exchange_id.str(); }

  static std::string GetKey(const Exchange& record) { return record.exchange_id.str(); }
};

struct Product {
  NString exchange_id;
  NString product_id;
  std::string product_name;
  md::ProductClass product_class = md::ProductClass::Future;
  double price_tick = kNoPrice;
  int32_t price_decs = 0;
  double volume_multiple = kNoPrice;
  double margin = kNoPrice;      // estimated margin of one contract unit
  double commission = kNoPrice;  // estimated commission of one contract unit
  TradingTimeTable trading_time;

  std::string ExchangeID() const { return exchange_id.str(); }
  std::string ProductID() const { return product_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, product_id); }

  static std::string GetKey(const Product& record) { return record.Symbol(); }
};

struct Instrument;
using InstrumentNodePtr = std::shared_ptr<ContentNode<Instrument>>;

// The slow-moving contract data of an instrument. Every quote of an
// instrument shares one contract part, so a tick copies a pointer instead
// of the expiry, option and trading-period data.
struct InstrumentContract {
  InstrumentNodePtr underlying;  // empty when the instrument has no underlying
  NString underlying_symbol;
  int64_t expire_datetime = 0;         // epoch ns
  int64_t last_exercise_datetime = 0;  // epoch ns
  NString last_exercise_date;          // "YYYYMMDD"
  md::ExerciseType exercise_type{};    // 0 unless an option
  int32_t delivery_year = 0;
  int32_t delivery_month = 0;
  double margin = kNoPrice;      // estimated margin of one contract unit
  double commission = kNoPrice;  // estimated commission of one contract unit
  // The exchange's trading code of an option; adjusted contracts carry an "A".
  NString option_code;
  TradingTimeTable trading_time;
};

struct Instrument {
  static constexpr std::size_t kBookDepth = 5;
  using PriceLevels = std::array<double, kBookDepth>;
  using VolumeLevels = std::array<int32_t, kBookDepth>;

  std::string symbol;  // "EXCHANGE.INSTRUMENT"; the node key
  NString instrument_id;
  std::string instrument_name;
  NString exchange_id;
  NString product_id;
  md::ProductClass product_class = md::ProductClass::Future;
  double price_tick = kNoPrice;
  int32_t price_decs = 0;
  double volume_multiple = kNoPrice;
  bool expired = false;
  md::OptionClass option_class{};  // 0 unless an option
  double strike_price = kNoPrice;

  // Quote. The exchange time text stays empty until the first quote arrives.
  int64_t datetime = 0;  // quote time, epoch ns
  NString exchange_time;
  PriceLevels ask_price{kNoPrice, kNoPrice, kNoPrice, kNoPrice, kNoPrice};
  VolumeLevels ask_volume{};
  PriceLevels bid_price{kNoPrice, kNoPrice, kNoPrice, kNoPrice, kNoPrice};
  VolumeLevels bid_volume{};
  double last_price = kNoPrice;
  double highest = kNoPrice;
  double lowest = kNoPrice;
  double open = kNoPrice;
  double close = kNoPrice;
  double average = kNoPrice;
  int64_t volume = 0;
  double amount = kNoPrice;
  int64_t open_interest = 0;
  double settlement = kNoPrice;
  double upper_limit = kNoPrice;
  double lower_limit = kNoPrice;
  int64_t pre_open_interest = 0;
  double pre_settlement = kNoPrice;
  double pre_close = kNoPrice;
  // The first tick made from a bar of a bar file (an instrument recorded
  // without ticks): the market jumps to the bar's open, so a resting order
  // this quote crosses trades at the open, as on arrival, not at a limit
  // the bar may never have reached.
  bool opens_made_up_bar = false;

  // Never empty: readers follow it without a test.
  std::shared_ptr<const InstrumentContract> contract = EmptyContract();

  std::string Symbol() const { return symbol; }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string ProductID() const { return product_id.str(); }
  double PriceTick() const { return price_tick; }
  int32_t PriceDecs() const { return price_decs; }
  double VolumeMultiple() const { return volume_multiple; }
  md::ProductClass ProductClass() const { return product_class; }
  const TradingTimeTable& TradingTime() const { return contract->trading_time; }
  std::string ExchangeTimeStr() const { return exchange_time.str(); }
  const InstrumentContract& Contract() const { return *contract; }

  static std::string GetKey(const Instrument& record) { return record.symbol; }

  static const std::shared_ptr<const InstrumentContract>& EmptyContract() {
    static const std::shared_ptr<const InstrumentContract> empty =
        std::make_shared<const InstrumentContract>();
    return empty;
  }
};

// A market-data connection of the engine; the one the strategy waits for is
// kept under "md_session".
struct Session {
  static constexpr uint8_t kStatusDown = 0;
  static constexpr uint8_t kStatusUp = 1;

  NString session_id;
  uint8_t status = kStatusDown;
  std::string message;

  static std::string GetKey(const Session& record) { return record.session_id.str(); }
};

// What a chart subscription asked for; the chart's rows live in the chart
// stores, its newest row id in KlineInfo or TickInfo.
struct ChartContent {
  std::string chart_id;              // the subscription's command id
  std::vector<std::string> symbols;  // instruments of the chart
  int64_t duration = 0;              // bar duration in ns; 0 for ticks
  int32_t view_width = 0;            // rows the subscriber keeps in view
  int32_t left_id = -1;              // first row id in view; -1 before any row
  int32_t right_id = -1;             // last row id in view; -1 before any row

  static std::string GetKey(const ChartContent& record) { return record.chart_id; }
};

// One K-line chart of a symbol and bar duration.
struct KlineInfo {
  std::string symbol;
  int64_t duration = 0;  // ns
  int32_t last_id = -1;  // row id of the newest bar; -1 before any bar

  static std::string MakeKey(std::string_view symbol, int64_t duration) {
    return JoinRecordKey({symbol, std::to_string(duration)});
  }
  static std::string GetKey(const KlineInfo& record) { return MakeKey(record.symbol, record.duration); }
};

// The tick chart of a symbol.
struct TickInfo {
  std::string symbol;
  int32_t last_id = -1;  // row id of the newest tick; -1 before any tick

  static std::string GetKey(const TickInfo& record) { return record.symbol; }
};

}  // namespace gxlib::md

/*
 * Defines the rows the engine fills for K-line bars and ticks, and for each chart kind a column
 * list: an index enum, a tuple of stored value types, the column names and StoreValues.
 * StoreValues flattens a row plus a writer-given id into that tuple in column order. The enum,
 * Types, kNames and the StoreValues list must share one order, because each index selects the
 * tuple element and the name at its own position. Price fields start as NaN, so a price never set
 * reads as missing rather than as zero.
 */
#pragma once
// The stored columns of the two chart kinds, in store order, and the row the
// engine writes for each. Column order is the layout of every segment and of
// every window's pointers; the series pick their columns by these indexes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>

namespace gxlib {

namespace chart_detail {
// Shared by every price default below; integer fields cannot hold NaN and start at 0 instead.
inline constexpr double kUnwrittenPrice = std::numeric_limits<double>::quiet_NaN();
}  // namespace chart_detail

// One bar; the row id is given by the writer.
struct KlineRow {
  std::int64_t datetime = 0;  // bar start, epoch ns
  double open = chart_detail::kUnwrittenPrice;
  double high = chart_detail::kUnwrittenPrice;
  double low = chart_detail::kUnwrittenPrice;
  double close = chart_detail::kUnwrittenPrice;
  std::int64_t volume = 0;
  std::int32_t open_oi = 0;
  std::int32_t close_oi = 0;
};

struct KlineColumns {
  // kCount closes the enum, so it equals the number of stored columns: 9 here, from kId at 0 to
  // kCloseOi at 8.
  enum : std::size_t { kId, kDatetime, kOpen, kHigh, kLow, kClose, kVolume, kOpenOi, kCloseOi, kCount };
  using Types = std::tuple<std::int32_t, std::int64_t, double, double, double, double, std::int64_t, std::int32_t,
                           std::int32_t>;
  static constexpr std::array<std::string_view, kCount> kNames = {
      "id", "datetime", "open", "high", "low", "close", "volume", "open_oi", "close_oi"};

  using Row = KlineRow;
  // The id leads because kId is index 0. Each later value must sit at its enum position; swapping
  // open and high would still compile, since both are double, and would store them in each other's
  // columns.
  static Types StoreValues(const Row& row, std::int32_t id) {
    return {id, row.datetime, row.open, row.high, row.low, row.close, row.volume, row.open_oi, row.close_oi};
  }
};

// One tick; the row id is given by the writer.
struct TickRow {
  // The depth is fixed at 5 because the enum, Types, kNames and StoreValues spell out levels 1 to
  // 5 by hand. Changing it means changing all four together.
  static constexpr std::size_t kBookDepth = 5;
  using PriceLevels = std::array<double, kBookDepth>;
  using VolumeLevels = std::array<std::int32_t, kBookDepth>;

  std::int64_t datetime = 0;  // epoch ns
  double last_price = chart_detail::kUnwrittenPrice;
  double average = chart_detail::kUnwrittenPrice;
  double highest = chart_detail::kUnwrittenPrice;
  double lowest = chart_detail::kUnwrittenPrice;
  std::int64_t volume = 0;
  std::int32_t open_interest = 0;
  double amount = chart_detail::kUnwrittenPrice;
  PriceLevels bid_price{chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice,
                        chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice};
  PriceLevels ask_price{chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice,
                        chart_detail::kUnwrittenPrice, chart_detail::kUnwrittenPrice};
  // Book volumes default to 0 for every level.
  VolumeLevels bid_volume{};
  VolumeLevels ask_volume{};
};

struct TickColumns {
  enum : std::size_t {
    kId,
    kDatetime,
    kLastPrice,
    kAverage,
    kHighest,
    kLowest,
    kVolume,
    kOpenInterest,
    kAmount,
    // Book columns interleave bid and ask per level, while TickRow keeps bids and asks in separate
    // arrays; StoreValues does the interleaving.
    kBidPrice1,
    kAskPrice1,
    kBidPrice2,
    kAskPrice2,
    kBidPrice3,
    kAskPrice3,
    kBidPrice4,
    kAskPrice4,
    kBidPrice5,
    kAskPrice5,
    kBidVolume1,
    kAskVolume1,
    kBidVolume2,
    kAskVolume2,
    kBidVolume3,
    kAskVolume3,
    kBidVolume4,
    kAskVolume4,
    kBidVolume5,
    kAskVolume5,
    kCount
  };
  using Types = std::tuple<std::int32_t, std::int64_t, double, double, double, double, std::int64_t, std::int32_t,
                           double,                                                  // amount
                           double, double, double, double, double, double, double,  // book prices
                           double, double, double,                                  //
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t,  // book volumes
                           std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t>;
  static constexpr std::array<std::string_view, kCount> kNames = {
      "id",          "datetime",    "last_price",  "average",     "highest",     "lowest",      "volume",
      "open_interest", "amount",    "bid_price1",  "ask_price1",  "bid_price2",  "ask_price2",  "bid_price3",
      "ask_price3",  "bid_price4",  "ask_price4",  "bid_price5",  "ask_price5",  "bid_volume1", "ask_volume1",
      "bid_volume2", "ask_volume2", "bid_volume3", "ask_volume3", "bid_volume4", "ask_volume4", "bid_volume5",
      "ask_volume5"};

  using Row = TickRow;
  static Types StoreValues(const Row& row, std::int32_t id) {
    // Level i goes to column kBidPrice1 + 2*i for bids and kAskPrice1 + 2*i for asks. For example,
    // ask_price[2] lands in column 10 + 4 = 14, which is kAskPrice3.
    return {id,
            row.datetime,
            row.last_price,
            row.average,
            row.highest,
            row.lowest,
            row.volume,
            row.open_interest,
            row.amount,
            row.bid_price[0],
            row.ask_price[0],
            row.bid_price[1],
            row.ask_price[1],
            row.bid_price[2],
            row.ask_price[2],
            row.bid_price[3],
            row.ask_price[3],
            row.bid_price[4],
            row.ask_price[4],
            row.bid_volume[0],
            row.ask_volume[0],
            row.bid_volume[1],
            row.ask_volume[1],
            row.bid_volume[2],
            row.ask_volume[2],
            row.bid_volume[3],
            row.ask_volume[3],
            row.bid_volume[4],
            row.ask_volume[4]};
  }
};

// Only counts are compared: a type added without an enum entry, or an enum entry without a type,
// fails to compile. A mismatch in order compiles.
static_assert(std::tuple_size_v<KlineColumns::Types> == KlineColumns::kCount);
static_assert(std::tuple_size_v<TickColumns::Types> == TickColumns::kCount);

}  // namespace gxlib

#pragma once
// The futures trading day as a counter counts it. Every session of a trading
// day ends by the afternoon; the counter settles at 16:00 local time (UTC+8),
// after the last afternoon session of every exchange has closed. An instant
// belongs to the first weekday whose settlement is still ahead of it, so a
// night session (from 21:00) counts towards the next weekday and Friday's
// night towards Monday. Exchange holidays are not known here: a weekday
// without quotes settles like any other, with prices unchanged.
#include <cstdint>
#include <string>

namespace gxlib::counter {

inline constexpr int kLocalHourOffset = 8;
inline constexpr int64_t kSettlementSecondOfDay = 16 * 3600;

struct TradingDay {
  int32_t date = 0;            // YYYYMMDD of the local calendar day
  int64_t settlement_ns = 0;   // epoch ns of that day's settlement

  std::string Text() const;  // "YYYYMMDD"
  friend bool operator==(const TradingDay&, const TradingDay&) = default;
};

// The trading day that `epoch_nano` belongs to.
TradingDay TradingDayAt(int64_t epoch_nano);

}  // namespace gxlib::counter

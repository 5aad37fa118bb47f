#pragma once
// The trading periods of an instrument on the exchanges' calendar (UTC+8,
// Monday to Friday; a night period belongs to the next trading date and
// runs on the evening before it, so Friday evening trades for Monday).
// The simulated counters trade only inside these periods, and a backtest
// tells its strategy when its window holds none of them.
#include <cstdint>
#include <optional>
#include <vector>

#include "gxlib/records/md.h"

namespace gxlib {

class TradingHours {
 public:
  // Malformed period texts are passed over: the market refuses such a
  // product anyway. A table without a single period is read as "periods
  // unknown", and such an instrument counts as open whenever it is asked
  // about (recorded instruments may come without their periods).
  explicit TradingHours(const md::TradingTimeTable& table);

  bool Known() const { return !periods_.empty(); }

  // Whether the instant lies in a period, [start, end).
  bool IsOpen(std::int64_t epoch_nano) const;

  // The start of the first period after the instant; nothing when the
  // periods are unknown.
  std::optional<std::int64_t> NextOpen(std::int64_t epoch_nano) const;

  // Whether a period overlaps the span [start, end]; never for start > end.
  bool OverlapsSpan(std::int64_t start, std::int64_t end) const;

 private:
  struct Period {
    bool night = false;  // on the evening before the trading date
    std::int64_t start = 0;  // ns after that date's (or evening's) midnight
    std::int64_t end = 0;
  };
  struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;
  };
  // The periods of the trading date `days`, as instants.
  void SpansOf(std::int64_t days, std::vector<Span>& spans) const;

  std::vector<Period> periods_;
};

}  // namespace gxlib

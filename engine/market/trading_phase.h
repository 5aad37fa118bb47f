#pragma once
// The trading phase of an instrument at an instant, from its trading periods:
// the call auction in the five minutes before the first period of a trading
// date (the night period when there is one: a date that opens at night trades
// on into the day without a second auction), continuous trading inside any
// period, no trading otherwise. Holidays are not modelled, as elsewhere in
// the market.
#include <cstdint>
#include <string>

#include "gxlib/records/md.h"

namespace gxlib::market {

inline constexpr const char* kPhaseAuctionOrdering = "AUCTIONORDERING";
inline constexpr const char* kPhaseContinuous = "CONTINOUS";
inline constexpr const char* kPhaseNoTrading = "NOTRADING";

struct TradingPhase {
  const char* status = kPhaseNoTrading;
  // The phase holds on [valid_from, valid_until).
  std::int64_t valid_from = 0;
  std::int64_t valid_until = 0;
};

// Throws std::invalid_argument for a malformed period text.
TradingPhase TradingPhaseAt(const md::TradingTimeTable& periods, std::int64_t epoch_nano);

}  // namespace gxlib::market

#include "securities_quote_matching.h"

#include <algorithm>
#include <cmath>

#include "gxlib/records/security.h"
#include "securities_fees.h"

namespace gxlib::securities_counter {
namespace {

// Whether a buy at `limit` reaches an ask of `price` (a sell at `limit` a bid).
bool Reaches(int32_t direction, double limit, double price) {
  return direction == security::kDirectionBuy ? limit >= price : limit <= price;
}

// Buys stay in whole lots when the book caps them, so a holding never gets
// odd shares from a buy; nothing fills when the book shows less than a lot.
std::optional<Fill> FillAt(double price, int32_t direction, const QuoteLevel& level, int32_t volume_left) {
  int32_t volume = level.volume > 0 ? std::min(level.volume, volume_left) : volume_left;
  if (direction == security::kDirectionBuy && volume < volume_left) volume -= volume % kSharesPerLot;
  if (volume <= 0) return std::nullopt;
  return Fill{price, volume};
}

}  // namespace

bool HasQuote(const md::Instrument& instrument) { return !instrument.exchange_time.empty(); }

std::optional<QuoteLevel> OppositeBest(const md::Instrument& instrument, int32_t direction) {
  const bool buy = direction == security::kDirectionBuy;
  const double price = buy ? instrument.ask_price[0] : instrument.bid_price[0];
  if (!std::isfinite(price) || price <= 0.0) return std::nullopt;
  return QuoteLevel{price, buy ? instrument.ask_volume[0] : instrument.bid_volume[0]};
}

std::optional<Fill> MatchOnArrival(const md::Instrument& instrument, int32_t direction,
                                   std::optional<double> limit_price, int32_t volume_left) {
  const std::optional<QuoteLevel> best = OppositeBest(instrument, direction);
  if (!best || volume_left <= 0) return std::nullopt;
  if (limit_price && !Reaches(direction, *limit_price, best->price)) return std::nullopt;
  return FillAt(best->price, direction, *best, volume_left);
}

std::optional<Fill> MatchResting(const md::Instrument& instrument, int32_t direction, double limit_price,
                                 int32_t volume_left) {
  const std::optional<QuoteLevel> best = OppositeBest(instrument, direction);
  if (!best || volume_left <= 0 || !Reaches(direction, limit_price, best->price)) return std::nullopt;
  return FillAt(limit_price, direction, *best, volume_left);
}

}  // namespace gxlib::securities_counter

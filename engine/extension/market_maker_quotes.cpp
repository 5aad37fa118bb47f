/*
 * Implements the header's quote arithmetic as pure functions that share no state. PriceQuotePair
 * works in whole ticks and turns them back into prices only at the end; LocalClockTime makes the
 * HHMMSS integers that InQuotingPeriod looks up; FreeLotsFor's result feeds QuoteOffset.
 */
#include "market_maker_quotes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>


namespace gxlib::extension {
namespace {

double RoundToDecimals(double price, int32_t decimals) {
  // Decimals below 0 round to whole units and above 9 are held at 9.
  const double scale = std::pow(10.0, std::clamp(decimals, 0, 9));
  return std::round(price * scale) / scale;
}

// The negated comparisons are false against a NaN limit, so such a limit lets every price pass.
bool WithinLimits(double price, const md::Instrument& quote) {
  // A limit the quote does not carry limits nothing.
  return !(price < quote.lower_limit) && !(price > quote.upper_limit);
}

// The value of the last entry not after `time`; false before the first.
bool PeriodFlagAt(const std::map<int32_t, bool>& periods, int64_t time) {
  // Clamped so the narrowing cast stays defined; a larger time reads the last entry.
  if (time > INT32_MAX) time = INT32_MAX;
  const auto after = periods.upper_bound(static_cast<int32_t>(time));
  return after != periods.begin() && std::prev(after)->second;
}

}  // namespace

int64_t TicksBetween(double low, double high, double tick) { return std::llround((high - low) / tick); }

QuotePair PriceQuotePair(const md::Instrument& quote, int32_t spread, int32_t bid_min_volume, int32_t ask_min_volume) {
  const double tick = quote.price_tick;
  const int64_t spread_ticks = std::max(spread, 1);
  const int64_t bid1 = std::llround(quote.bid_price[0] / tick);
  const int64_t ask1 = std::llround(quote.ask_price[0] / tick);
  // floor of a possibly odd sum, also below zero
  const int64_t sum = bid1 + ask1 - spread_ticks;
  // Floor division by 2: bid1 100, ask1 103, spread 2 give sum 201 and bid 100, ask 102; a sum of
  // -3 gives -2.
  int64_t bid = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
  int64_t ask = bid + spread_ticks;
  if (bid_min_volume > 0 && quote.bid_volume[0] < bid_min_volume) --bid;
  if (ask_min_volume > 0 && quote.ask_volume[0] < ask_min_volume) ++ask;
  QuotePair pair;
  const double bid_price = RoundToDecimals(static_cast<double>(bid) * tick, quote.price_decs);
  const double ask_price = RoundToDecimals(static_cast<double>(ask) * tick, quote.price_decs);
  // Only the bid must also be above zero.
  if (WithinLimits(bid_price, quote) && bid_price > 0.0) pair.bid = bid_price;
  if (WithinLimits(ask_price, quote)) pair.ask = ask_price;
  return pair;
}

int32_t LocalClockTime(int64_t epoch_nano) {
  constexpr int64_t kNanosPerSecond = 1'000'000'000;
  constexpr int64_t kSecondsPerDay = 86'400;
  // Plain arithmetic rather than a calendar conversion: it runs at every step.
  int64_t seconds = epoch_nano / kNanosPerSecond;
  // An epoch_nano of -1 gives second -1, not 0.
  if (epoch_nano % kNanosPerSecond < 0) --seconds;  // round towards the past
  int64_t of_day = (seconds + 8 * 3600) % kSecondsPerDay;
  if (of_day < 0) of_day += kSecondsPerDay;
  // 38100 seconds into the day gives 10*10000 + 35*100 + 0 = 103500.
  return static_cast<int32_t>(of_day / 3600 * 10000 + of_day % 3600 / 60 * 100 + of_day % 60);
}

bool InQuotingPeriod(const std::map<int32_t, bool>& periods, int32_t clock_time) {
  // For example 010000 is also looked up as 250000.
  return PeriodFlagAt(periods, clock_time) || PeriodFlagAt(periods, int64_t{clock_time} + 240000);
}

FreeLots FreeLotsFor(const future::Position* position, future::Direction direction) {
  if (!position) return {};
  if (direction == future::Direction::Buy) {
    // Frozen lots are already held by working orders, so they are taken off.
    return {position->volume_short_today - position->volume_short_frozen_today,
            position->volume_short_his - position->volume_short_frozen_his};
  }
  return {position->volume_long_today - position->volume_long_frozen_today,
          position->volume_long_his - position->volume_long_frozen_his};
}

future::Offset QuoteOffset(const FreeLots& free, int32_t volume, int32_t kept, bool closes_name_the_day) {
  const int64_t total = int64_t{free.today} + free.older;
  // The sum is taken in 64 bits. With 3 today, 2 older, kept 2 and volume 4, 5 - 2 < 4 gives Open.
  if (total - std::max(kept, 0) < volume) return future::Offset::Open;
  if (!closes_name_the_day) return future::Offset::Close;
  // One order closes lots of one day only.
  if (free.today >= volume) return future::Offset::CloseToday;
  if (free.older >= volume) return future::Offset::Close;
  return future::Offset::Open;
}

}  // namespace gxlib::extension

#include "bar_ticks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "trading_calendar.h"

namespace gxlib::market {

std::vector<MarketTick> TicksOfBars(const std::vector<KlineBar>& bars, std::int64_t seconds,
                                    const md::Instrument& record) {
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t quarter = seconds * kNanosPerSecond / 4;
  std::vector<MarketTick> ticks;
  ticks.reserve(bars.size() * 4);
  std::int64_t trading_date = 0;
  for (const KlineBar& bar : bars) {
    const std::array<double, 4> prices{bar.open, bar.high, bar.low, bar.close};
    for (std::size_t step = 0; step < prices.size(); ++step) {
      MarketTick tick;
      tick.datetime = bar.datetime + static_cast<std::int64_t>(step) * quarter;
      const bool new_date = ticks.empty() || TradingDateOf(tick.datetime) != trading_date;
      trading_date = TradingDateOf(tick.datetime);
      const MarketTick* previous = new_date ? nullptr : &ticks.back();
      tick.last_price = prices[step];
      tick.open = previous ? previous->open : tick.last_price;
      tick.highest = previous ? std::max(previous->highest, tick.last_price) : tick.last_price;
      tick.lowest = previous ? std::min(previous->lowest, tick.last_price) : tick.last_price;
      tick.volume = (previous ? previous->volume : 0) + (step == 0 ? bar.volume : 0);
      tick.open_interest = bar.close_oi;
      tick.upper_limit = record.upper_limit;
      tick.lower_limit = record.lower_limit;
      tick.pre_close = record.pre_close;
      tick.pre_settlement = record.pre_settlement;
      tick.pre_open_interest = record.pre_open_interest;
      const auto depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar.volume, 1, 1'000'000'000));
      tick.bid_price[0] = tick.ask_price[0] = tick.last_price;
      tick.bid_volume[0] = tick.ask_volume[0] = depth;
      ticks.push_back(tick);
    }
  }
  return ticks;
}

std::optional<std::int64_t> ShortestRecordedBars(const std::filesystem::path& symbol_directory) {
  std::error_code error;
  std::optional<std::int64_t> shortest;
  for (const auto& entry : std::filesystem::directory_iterator(symbol_directory, error)) {
    if (entry.path().extension() != ".csv") continue;
    const std::string stem = entry.path().stem().string();
    std::int64_t seconds = 0;
    const auto [end, failure] = std::from_chars(stem.data(), stem.data() + stem.size(), seconds);
    if (failure != std::errc() || end != stem.data() + stem.size() || seconds < 1 || seconds >= 86'400) continue;
    if (!shortest || seconds < *shortest) shortest = seconds;
  }
  return shortest;
}

}  // namespace gxlib::market

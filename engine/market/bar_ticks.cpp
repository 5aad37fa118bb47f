#include "bar_ticks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "trading_calendar.h"

namespace gxlib::market {

namespace {

constexpr std::int64_t kTicksPerBar = 4;

}  // namespace

BarTicks::BarTicks(const std::vector<KlineBar>& bars, std::int64_t seconds, const md::Instrument& record)
    : bars_(bars), quarter_(seconds * 1'000'000'000 / kTicksPerBar) {
  defaults_.upper_limit = record.upper_limit;
  defaults_.lower_limit = record.lower_limit;
  defaults_.pre_close = record.pre_close;
  defaults_.pre_settlement = record.pre_settlement;
  defaults_.pre_open_interest = record.pre_open_interest;
  const auto count = static_cast<std::int64_t>(bars_.size()) * kTicksPerBar;
  MarketTick previous;
  Date date;
  std::int64_t trading_date = 0;
  // Every tick is made here once already: those of the first dates are kept,
  // as a tick file keeps them, so a short series is stepped through without
  // making its dates again inside the backtest.
  std::vector<MarketTick> date_ticks;
  bool keeping = true;
  for (std::int64_t index = 0; index < count; ++index) {
    const std::int64_t time = TimeOf(index);
    const bool new_date = index == 0 || TradingDateOf(time) != trading_date;
    trading_date = TradingDateOf(time);
    const MarketTick tick = Make(index, new_date ? nullptr : &previous);
    if (new_date) {
      if (index > 0) {
        date.end_index = index;
        date.last = previous;
        AddDate(date, keeping ? &date_ticks : nullptr);
        date_ticks.clear();
      }
      date = Date{.first_index = index, .end_index = 0, .first = tick, .last = {}, .begin = 0, .end = 0,
                  .first_line = 0};
    }
    KeepFromOpening(keeping, index, tick, date_ticks);
    previous = tick;
  }
  if (count > 0) {
    date.end_index = count;
    date.last = previous;
    AddDate(date, keeping ? &date_ticks : nullptr);
  }
}

std::int64_t BarTicks::TimeOf(std::int64_t index) const {
  return bars_[static_cast<std::size_t>(index / kTicksPerBar)].datetime + index % kTicksPerBar * quarter_;
}

MarketTick BarTicks::Make(std::int64_t index, const MarketTick* previous) const {
  const KlineBar& bar = bars_[static_cast<std::size_t>(index / kTicksPerBar)];
  const std::int64_t step = index % kTicksPerBar;
  const std::array<double, kTicksPerBar> prices{bar.open, bar.high, bar.low, bar.close};
  MarketTick tick = defaults_;
  tick.datetime = TimeOf(index);
  tick.last_price = prices[static_cast<std::size_t>(step)];
  tick.open = previous ? previous->open : tick.last_price;
  tick.highest = previous ? std::max(previous->highest, tick.last_price) : tick.last_price;
  tick.lowest = previous ? std::min(previous->lowest, tick.last_price) : tick.last_price;
  tick.volume = (previous ? previous->volume : 0) + (step == 0 ? bar.volume : 0);
  tick.open_interest = bar.close_oi;
  const auto depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar.volume, 1, 1'000'000'000));
  tick.bid_price[0] = tick.ask_price[0] = tick.last_price;
  tick.bid_volume[0] = tick.ask_volume[0] = depth;
  return tick;
}

void BarTicks::Load(const Date& date, std::vector<MarketTick>& ticks) {
  for (std::int64_t index = date.first_index; index < date.end_index; ++index) {
    ticks.push_back(Make(index, ticks.empty() ? nullptr : &ticks.back()));
  }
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

#include "bar_ticks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "trading_calendar.h"

namespace gxlib::market {

namespace {

// The bar's open twice, then its high, low and close. An order is met by the
// tick after the one its decision was taken on (a task's order goes out after
// the round that set its target): with the open made twice, a decision taken
// on a bar's opening tick meets the open, as bar backtests fill it, instead
// of always the high.
constexpr std::int64_t kTicksPerBar = 5;

std::array<double, kTicksPerBar> PricesOf(const KlineBar& bar) {
  return {bar.open, bar.open, bar.high, bar.low, bar.close};
}

}  // namespace

BarTicks::BarTicks(const std::vector<KlineBar>& bars, std::int64_t seconds, const md::Instrument& record)
    : bars_(bars), step_(seconds * 1'000'000'000 / kTicksPerBar) {
  defaults_.upper_limit = record.upper_limit;
  defaults_.lower_limit = record.lower_limit;
  defaults_.pre_close = record.pre_close;
  defaults_.pre_settlement = record.pre_settlement;
  defaults_.pre_open_interest = record.pre_open_interest;
  // Only the dates' bounds, their first and last ticks and each bar's
  // running figures (open, extremes, volume, carried tick by tick as the
  // ticks carry them) are made here: a tick is cheap to make from its bar
  // when it is asked for, where keeping every tick from this pass wrote
  // megabytes of fresh memory that the backtest then read back.
  const auto count = static_cast<std::int64_t>(bars_.size()) * kTicksPerBar;
  before_bar_.resize(bars_.size());
  date_openings_.assign(bars_.size(), 0);
  Running running;
  Date date;
  std::int64_t trading_date = 0;
  for (std::int64_t index = 0; index < count; ++index) {
    const std::int64_t date_of_tick = TradingDateOf(TimeOf(index));
    const bool new_date = index == 0 || date_of_tick != trading_date;
    trading_date = date_of_tick;
    const auto bar = static_cast<std::size_t>(index / kTicksPerBar);
    if (index % kTicksPerBar == 0) before_bar_[bar] = running;
    if (new_date) {
      date_openings_[bar] |= static_cast<std::uint8_t>(1u << (index % kTicksPerBar));
      if (index > 0) {
        date.end_index = index;
        date.last = Make(index - 1, running);
        AddDate(date);
      }
      running = Advance(index, nullptr);
      date = Date{.first_index = index, .end_index = 0, .first = Make(index, running), .last = {}, .begin = 0,
                  .end = 0, .first_line = 0};
    } else {
      running = Advance(index, &running);
    }
  }
  if (count > 0) {
    date.end_index = count;
    date.last = Make(count - 1, running);
    AddDate(date);
  }
}

std::int64_t BarTicks::TimeOf(std::int64_t index) const {
  return bars_[static_cast<std::size_t>(index / kTicksPerBar)].datetime + index % kTicksPerBar * step_;
}

double BarTicks::PriceOf(std::int64_t index) const {
  const KlineBar& bar = bars_[static_cast<std::size_t>(index / kTicksPerBar)];
  return PricesOf(bar)[static_cast<std::size_t>(index % kTicksPerBar)];
}

BarTicks::Running BarTicks::Advance(std::int64_t index, const Running* previous) const {
  const KlineBar& bar = bars_[static_cast<std::size_t>(index / kTicksPerBar)];
  const double price = PriceOf(index);
  const std::int64_t traded = index % kTicksPerBar == 0 ? bar.volume : 0;
  if (!previous) return Running{.open = price, .highest = price, .lowest = price, .volume = traded};
  return Running{.open = previous->open,
                 .highest = std::max(previous->highest, price),
                 .lowest = std::min(previous->lowest, price),
                 .volume = previous->volume + traded};
}

MarketTick BarTicks::Make(std::int64_t index, const Running& running) const {
  MarketTick tick = defaults_;
  Fill(index, running, tick);
  return tick;
}

void BarTicks::Fill(std::int64_t index, const Running& running, MarketTick& tick) const {
  const KlineBar& bar = bars_[static_cast<std::size_t>(index / kTicksPerBar)];
  Write(bar, static_cast<std::size_t>(index % kTicksPerBar), PriceOf(index), running, tick);
}

void BarTicks::Write(const KlineBar& bar, std::size_t step, double price, const Running& running,
                     MarketTick& tick) const {
  tick.datetime = bar.datetime + static_cast<std::int64_t>(step) * step_;
  tick.opens_made_up_bar = step == 0;
  tick.last_price = price;
  tick.open = running.open;
  tick.highest = running.highest;
  tick.lowest = running.lowest;
  tick.volume = running.volume;
  tick.open_interest = bar.close_oi;
  const auto depth = static_cast<std::int32_t>(std::clamp<std::int64_t>(bar.volume, 1, 1'000'000'000));
  tick.bid_price[0] = tick.ask_price[0] = tick.last_price;
  tick.bid_volume[0] = tick.ask_volume[0] = depth;
}

void BarTicks::FillTick(std::int64_t index, MarketTick& tick) const {
  // Advance and Fill for the ticks of one bar, the bar looked up once.
  const auto bar_index = static_cast<std::size_t>(index / kTicksPerBar);
  const auto step = static_cast<std::size_t>(index % kTicksPerBar);
  const KlineBar& bar = bars_[bar_index];
  const std::array<double, kTicksPerBar> prices = PricesOf(bar);
  const unsigned openings = date_openings_[bar_index];
  Running running = before_bar_[bar_index];
  for (std::size_t at = 0; at <= step; ++at) {
    const double price = prices[at];
    const std::int64_t traded = at == 0 ? bar.volume : 0;
    if ((openings >> at) & 1u) {
      running = Running{.open = price, .highest = price, .lowest = price, .volume = traded};
    } else {
      running.highest = std::max(running.highest, price);
      running.lowest = std::min(running.lowest, price);
      running.volume += traded;
    }
  }
  Write(bar, step, prices[step], running, tick);
}

class BarTicks::BarReader final : public TickReader {
 public:
  explicit BarReader(const market::BarTicks& series) : series_(series), tick_(series.defaults_) {}

  // Valid until the next call: every tick is written into the same one.
  const MarketTick* TickAt(std::int64_t index) override {
    if (index < 0 || index >= series_.Size()) return nullptr;
    series_.FillTick(index, tick_);
    return &tick_;
  }

  std::optional<std::int64_t> TickTime(std::int64_t index) override {
    if (index < 0 || index >= series_.Size()) return std::nullopt;
    return series_.TimeOf(index);
  }

  std::optional<double> LastPriceAt(std::int64_t index) override {
    if (index < 0 || index >= series_.Size()) return std::nullopt;
    return series_.PriceOf(index);
  }

  std::optional<TickReader::BarTicks> ScanBar(std::int64_t first, std::int64_t end) override {
    const std::int64_t size = series_.Size();
    if (first < 0 || first >= size) return std::nullopt;
    BarScan scan(first, series_.PriceOf(first));
    for (std::int64_t index = first + 1; index < size && series_.TimeOf(index) < end; ++index) {
      scan.Take(index, series_.PriceOf(index));
    }
    return scan.Bar();
  }

 private:
  const market::BarTicks& series_;
  MarketTick tick_;
};

std::unique_ptr<TickReader> BarTicks::Reader() { return std::make_unique<BarReader>(*this); }

void BarTicks::Load(const Date& date, std::vector<MarketTick>& ticks) {
  Running running;
  for (std::int64_t index = date.first_index; index < date.end_index; ++index) {
    running = Advance(index, index == date.first_index ? nullptr : &running);
    Fill(index, running, ticks.emplace_back(defaults_));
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

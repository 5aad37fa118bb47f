/*
 * Generates a deterministic synthetic market. Every contract gets a series with its session grid
 * and a seed hashed from its symbol. Every trading date gets levels (open, close, settlement,
 * limits, volume, open interest) drawn from counter-based noise streams and the universe's closes,
 * and a day path of prices in tick counts with running volumes and checkpoints. Ticks are rebuilt
 * from a path by replaying from the nearest checkpoint, or by stepping on from a reader's cursor.
 * Paths are held in a small most-recent-first cache, and the dates after one just built are drawn
 * ahead on worker threads. Continuous contracts read the main month's series date by date.
 */
#include "synthetic_market.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "counter_random.h"
#include "gxlib/time.h"
#include "option_pricing.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// Independent noise streams of one series or one date.
enum Stream : std::uint64_t {
  // Distinct stream numbers give each kind of draw its own seed, so the draws of one stream leave
  // the values of the others unchanged.
  kGapStream = 1,
  kVolumeStream = 2,
  kOpenInterestStream = 3,
  kPathStream = 4,
  kBookStream = 5,
};

// Trading days annualize the daily volatility, and calendar nanoseconds measure the time to
// expiry.
constexpr double kTradingDaysPerYear = 245.0;
constexpr double kNanosPerYear = 365.0 * 86'400.0 * 1e9;
// Spread of the intraday bridge relative to the daily volatility.
constexpr double kIntradaySpread = 0.5;
// Opening gaps are a fraction of a daily move, at most three of those.
constexpr double kGapScale = 0.3;
// Volume comes in waves: more at the open and the close of the date.
constexpr double kVolumeWave = 0.5;
// Daily volume multipliers that VolumeWeight picks for a future's main month, for its other
// months, and for an index.
constexpr double kMainWeight = 1.0;
constexpr double kOtherMonthWeight = 0.15;
constexpr double kIndexWeight = 1.6;

std::uint64_t StreamSeed(std::uint64_t seed, Stream stream) { return MixSeed(seed, stream); }

// Multiplies out, rounds at the product's decimals and divides back, so a price has no drift: 3
// ticks of 0.1 at one decimal give 0.30000000000000004 × 10, which rounds to 3 and then gives 0.3.
double TicksToPrice(std::int64_t ticks, double price_tick, double scale) {
  return std::round(static_cast<double>(ticks) * price_tick * scale) / scale;
}

double TicksToPrice(std::int64_t ticks, const ProductSpec& product) {
  return TicksToPrice(ticks, product.price_tick, PowerOfTen(product.price_decs));
}

// The book reaches this many ticks beyond the last price: a spread of at most
// two ticks and four levels behind the best.
constexpr std::int32_t kBookReach = 6;
// Dates whose prices span more tick counts than this convert them one by one.
constexpr std::int64_t kLargestPriceTable = 1 << 16;

// The book's draws of a slot: 0 the spread, 1 the side the last trade hit,
// 2-6 the bid volumes and 8-12 the ask volumes of the five levels.
constexpr std::uint64_t BookDrawIndex(std::size_t which) {
  // Draws below 2 + kBookDepth keep their index and later ones move up by one, so index 2 +
  // kBookDepth goes unused. MixesOf places each draw at slot × 16 plus this index.
  return which < 2 + md::Instrument::kBookDepth ? which : which + 1;
}

// std::llround, to the bit, without the library call: truncation, then a
// step away from zero when the part cut off is at least one half (that part
// is exact for every double below 2^63). Used where the value is known to
// fit 63 bits; anything else goes to the library.
std::int64_t RoundToInteger(double value) {
  // The negated test also sends NaN to std::llround.
  if (!(std::fabs(value) < 0x1.0p62)) return std::llround(value);
  const auto whole = static_cast<std::int64_t>(value);
  // Example: 2.5 truncates to 2 with 0.5 cut off, giving 3; -2.5 truncates to -2 with -0.5 cut
  // off, giving -3. Both halves round away from zero, as std::llround does.
  const double cut = value - static_cast<double>(whole);
  // Added as flags, not chosen by branches: the part cut off is noise.
  return whole + static_cast<std::int64_t>(cut >= 0.5) - static_cast<std::int64_t>(cut <= -0.5);
}

// std::floor converted to an integer, without the library call where
// truncation gives the same (non-negative values below 2^62).
std::int64_t FloorToInteger(double value) {
  // Negative values take std::floor, because truncation would move them up: -0.5 would give 0
  // instead of -1.
  if (value >= 0.0 && value < 0x1.0p62) return static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(std::floor(value));
}

std::int32_t PriceToTicks(double price, const ProductSpec& product) {
  // The nearest whole number of ticks.
  return static_cast<std::int32_t>(RoundToInteger(price / product.price_tick));
}

double FloorToTick(double price, const ProductSpec& product) {
  // The 1e-9 nudge keeps a price already on the grid from losing a tick to division error: 3.3 /
  // 0.1 is 32.99999999999999, which floors to 32 without the nudge and to 33 with it.
  return TicksToPrice(static_cast<std::int64_t>(std::floor(price / product.price_tick + 1e-9)), product);
}

double CeilToTick(double price, const ProductSpec& product) {
  // The mirror of FloorToTick: here the nudge keeps a price already on the grid from rising a
  // tick.
  return TicksToPrice(static_cast<std::int64_t>(std::ceil(price / product.price_tick - 1e-9)), product);
}

double YearsBetween(std::int64_t from, std::int64_t to) {
  // Zero at and after expiry, so Black pricing never sees a negative time.
  return std::max(0.0, static_cast<double>(to - from) / kNanosPerYear);
}

double AnnualVolatility(const ProductSpec& product) {
  // Square-root-of-time scaling over the trading days of a year.
  return product.daily_volatility * std::sqrt(kTradingDaysPerYear);
}

// The volume traded up to and including `slot`: a U-shaped intraday profile
// with per-tick noise that can only push the total forward. `noise` is the
// date's volume stream, StreamSeed(day seed, kVolumeStream).
std::int64_t CumulativeVolume(std::int64_t day_volume, std::uint64_t noise, std::int32_t slot, std::int32_t slots) {
  // For draws in [0, 1), position lies in [slot, slot + 1) / slots. Share rises with position,
  // because its slope 1 + 0.5 cos 2πp never drops below 0.5 and is steepest at the open and the
  // close, so the running volume never falls. At position 0.5 the share is 0.5: half the day's
  // volume by midday.
  const double position =
      (static_cast<double>(slot) + UniformAt(noise, static_cast<std::uint64_t>(slot))) / static_cast<double>(slots);
  const double share = position + kVolumeWave * std::sin(2.0 * std::numbers::pi * position) / (2.0 * std::numbers::pi);
  return FloorToInteger(static_cast<double>(day_volume) * share);
}

}  // namespace

SyntheticMarket::SyntheticMarket(const ProductCatalogue& catalogue) : universe_(catalogue, paths_) {}

SyntheticMarket::Series& SyntheticMarket::SeriesOf(const std::string& symbol) {
  // Series are created on first use and kept behind unique_ptr, so references to a Series stay
  // valid as the map grows. Readers, cursors and an option's underlying pointer all hold such
  // references.
  if (const auto it = series_.find(symbol); it != series_.end()) return *it->second;
  // A new symbol is resolved as of the current trading date; one that does not resolve throws
  // std::invalid_argument.
  const auto contract = universe_.Resolve(symbol, TradingDateOf(NowAsEpochNano()));
  if (!contract) throw std::invalid_argument("合约 '" + symbol + "' 不存在");
  return AddSeries(*contract);
}

void SyntheticMarket::Adopt(const ContractSpec& contract) {
  // Registers a known contract without resolving it; an existing series of that symbol is left as
  // it is.
  if (series_.find(contract.symbol) == series_.end()) AddSeries(contract);
}

SyntheticMarket::Series& SyntheticMarket::AddSeries(const ContractSpec& contract) {
  const ProductSpec& product = *contract.product;
  auto series = std::make_unique<Series>(Series{contract, SessionGrid(product.trading_time, product.tick_interval),
                                                std::numeric_limits<std::int64_t>::max(), HashText(contract.symbol),
                                                nullptr});
  // A contract with an expiry ends at the last tick of the trading date on or after it; any other
  // runs without end.
  if (contract.expire_datetime != 0) {
    series->last_index =
        series->grid.LastIndexOfOrdinal(TradingOrdinalOnOrAfter(TradingDateOf(contract.expire_datetime)));
  }
  // The option's underlying series is made first, through SeriesOf, so the pointer exists before
  // the option is inserted.
  if (contract.kind == ContractKind::kOption) series->underlying = &SeriesOf(contract.underlying_symbol);
  return *series_.emplace(contract.symbol, std::move(series)).first->second;
}

SyntheticMarket::Series& SyntheticMarket::MainSeriesOn(Series& continuous, std::int64_t ordinal) {
  const ProductSpec& product = *continuous.contract.product;
  // The main month is chosen per trading date, so a continuous series switches contracts only at
  // date boundaries.
  const YearMonth main = MainMonth(product, DaysOfTradingOrdinal(ordinal));
  return SeriesOf(JoinSymbol(product.exchange_id, product.code + MonthCode(product, main)));
}

double SyntheticMarket::OpenOf(Series& series, std::int64_t ordinal) {
  const ProductSpec& product = *series.contract.product;
  // The gap is a normal draw for each date, clamped to ±3, scaled by kGapScale and the daily
  // volatility, and applied to the previous close. A draw of 1 at volatility 0.02 gives a gap of
  // 0.006, an open about 0.6% above the close before.
  const double gap = std::clamp(NormalAt(StreamSeed(series.seed, kGapStream), static_cast<std::uint64_t>(ordinal)),
                                -3.0, 3.0) *
                     kGapScale * product.daily_volatility;
  return RoundToTick(universe_.CloseOf(series.contract, ordinal - 1) * std::exp(gap), product.price_tick,
                     product.price_decs);
}

double SyntheticMarket::SettlementOf(Series& series, std::int64_t ordinal) {
  const ProductSpec& product = *series.contract.product;
  const double close = universe_.CloseOf(series.contract, ordinal);
  // Securities settle at their close, others at (open + 3 × close) / 4 rounded to a tick: open 100
  // and close 104 give 103.
  if (series.contract.kind == ContractKind::kSecurity) return close;
  return RoundToTick((OpenOf(series, ordinal) + 3.0 * close) / 4.0, product.price_tick, product.price_decs);
}

double SyntheticMarket::VolumeWeight(const Series& series, std::int64_t ordinal) const {
  const ContractSpec& contract = series.contract;
  if (contract.kind == ContractKind::kIndex) return kIndexWeight;
  if (contract.kind != ContractKind::kFuture) return kMainWeight;
  // Only futures tell months apart; options and every kind but index fall to kMainWeight.
  return MainMonth(*contract.product, DaysOfTradingOrdinal(ordinal)) == contract.delivery ? kMainWeight
                                                                                          : kOtherMonthWeight;
}

DayLevels SyntheticMarket::PathLevels(Series& series, std::int64_t ordinal) {
  const ProductSpec& product = *series.contract.product;
  DayLevels levels;
  levels.open = OpenOf(series, ordinal);
  levels.close = universe_.CloseOf(series.contract, ordinal);
  levels.pre_close = universe_.CloseOf(series.contract, ordinal - 1);
  levels.settlement = SettlementOf(series, ordinal);
  levels.pre_settlement = SettlementOf(series, ordinal - 1);
  if (product.limit_ratio > 0.0) {
    // Securities take their limits from the previous close, others from the previous settlement.
    // The upper limit floors and the lower one ceils to a tick, so both stay inside the ratio:
    // base 100, ratio 0.1 and tick 0.3 give 109.8 and 90.
    const double base = series.contract.kind == ContractKind::kSecurity ? levels.pre_close : levels.pre_settlement;
    levels.upper_limit = FloorToTick(base * (1.0 + product.limit_ratio), product);
    levels.lower_limit = CeilToTick(base * (1.0 - product.limit_ratio), product);
  }
  const double weight = VolumeWeight(series, ordinal);
  const double noise = UniformAt(StreamSeed(series.seed, kVolumeStream), static_cast<std::uint64_t>(ordinal));
  // At least 1, and for draws in [0, 1) between 0.6 and 1.4 times the weighted daily volume.
  levels.volume = std::max<std::int64_t>(
      1, std::llround(static_cast<double>(product.daily_volume) * weight * (0.6 + 0.8 * noise)));
  if (series.contract.kind == ContractKind::kFuture || series.contract.kind == ContractKind::kIndex) {
    // Each date's interest is drawn at that date's counter with that date's weight, so one date's
    // pre_open_interest equals the open_interest of the date before.
    const auto interest_on = [&](std::int64_t day) {
      const double u = UniformAt(StreamSeed(series.seed, kOpenInterestStream), static_cast<std::uint64_t>(day));
      return std::llround(static_cast<double>(product.open_interest) * VolumeWeight(series, day) * (0.8 + 0.4 * u));
    };
    levels.open_interest = interest_on(ordinal);
    levels.pre_open_interest = interest_on(ordinal - 1);
  }
  return levels;
}

DayLevels SyntheticMarket::OptionLevels(Series& series, std::int64_t ordinal) {
  const ContractSpec& option = series.contract;
  const ProductSpec& product = *option.product;
  // Prices the option with Black's formula at the underlying's levels, timed at the date's first
  // and last slots; every value is at least one tick.
  const DayLevels underlying = Levels(*series.underlying, ordinal);
  const DayLevels previous = Levels(*series.underlying, ordinal - 1);
  const SessionGrid& grid = series.grid;
  const double volatility = AnnualVolatility(product);
  const auto value = [&](double price, std::int64_t at) {
    const double raw = BlackPrice(option.option_class, price, option.strike, YearsBetween(at, option.expire_datetime),
                                  volatility);
    return std::max(product.price_tick, RoundToTick(raw, product.price_tick, product.price_decs));
  };
  const std::int64_t open_time = grid.SlotTime(ordinal, 0);
  const std::int64_t close_time = grid.SlotTime(ordinal, grid.TicksPerDay() - 1);
  const std::int64_t previous_close_time = grid.SlotTime(ordinal - 1, grid.TicksPerDay() - 1);
  DayLevels levels;
  levels.open = value(underlying.open, open_time);
  levels.close = value(underlying.close, close_time);
  levels.settlement = value(underlying.settlement, close_time);
  levels.pre_close = value(previous.close, previous_close_time);
  levels.pre_settlement = value(previous.settlement, previous_close_time);
  if (product.limit_ratio > 0.0) {
    // The limits move the option's previous settlement by the ratio applied to the underlying's
    // previous settlement rather than its own, and the lower limit is at least one tick.
    const double reach = underlying.pre_settlement * product.limit_ratio;
    levels.upper_limit = FloorToTick(levels.pre_settlement + reach, product);
    levels.lower_limit = std::max(product.price_tick, CeilToTick(levels.pre_settlement - reach, product));
  }
  // Trading gathers around the money.
  const double moneyness = std::exp(-12.0 * std::fabs(std::log(option.strike / underlying.pre_close)));
  // moneyness is 1 at the money and falls fast either way: a strike 10% above the previous close
  // gives exp(-12 × 0.0953), about 0.32. Each amount is 5% of the product's base, scaled by
  // moneyness and by the draw, and is at least 1.
  const auto amount_on = [&](std::int64_t base, Stream stream, std::int64_t day) {
    const double u = UniformAt(StreamSeed(series.seed, stream), static_cast<std::uint64_t>(day));
    return std::max<std::int64_t>(1, std::llround(static_cast<double>(base) * 0.05 * moneyness * (0.6 + 0.8 * u)));
  };
  levels.volume = amount_on(product.daily_volume, kVolumeStream, ordinal);
  levels.open_interest = amount_on(product.open_interest, kOpenInterestStream, ordinal);
  levels.pre_open_interest = amount_on(product.open_interest, kOpenInterestStream, ordinal - 1);
  return levels;
}

DayLevels SyntheticMarket::Levels(Series& series, std::int64_t ordinal) {
  switch (series.contract.kind) {
    case ContractKind::kContinuous:
      return Levels(MainSeriesOn(series, ordinal), ordinal);
    case ContractKind::kOption:
      return OptionLevels(series, ordinal);
    default:
      return PathLevels(series, ordinal);
  }
}

DayLevels SyntheticMarket::LevelsOf(const std::string& symbol, std::int64_t ordinal) {
  return Levels(SeriesOf(symbol), ordinal);
}

const SessionGrid& SyntheticMarket::GridOf(const std::string& symbol) { return SeriesOf(symbol).grid; }

std::unique_ptr<SyntheticMarket::DayPath> SyntheticMarket::StartPath(Series& series, std::int64_t ordinal) {
  const ProductSpec& product = *series.contract.product;
  const std::int32_t slots = series.grid.TicksPerDay();
  auto path = std::make_unique<DayPath>();
  // All that reads this thread's caches (the levels and the session spans) is worked out here, so
  // DrawPath can run on a worker with only the contract and this path.
  path->levels = Levels(series, ordinal);
  // The date's seed mixes the series seed with the ordinal, so a date's draws do not depend on
  // which dates were built before it.
  path->seed = MixSeed(series.seed, static_cast<std::uint64_t>(ordinal));
  path->interest_noise = StreamSeed(path->seed, kOpenInterestStream);
  path->book_noise = StreamSeed(path->seed, kBookStream);
  path->price_scale = PowerOfTen(product.price_decs);
  path->spans = series.grid.SpansOf(ordinal);
  path->prices.resize(static_cast<std::size_t>(slots));
  // Book levels hold up to three times a slot's average volume: 90000 over 18000 slots gives 15.
  path->book_depth = std::max(1.0, static_cast<double>(path->levels.volume) / slots * 3.0);
  return path;
}

namespace {

// The tick counts a date's prices are kept within: its limits, and at least one tick.
std::pair<std::int32_t, std::int32_t> TickRange(const DayLevels& levels, const ProductSpec& product) {
  // At least one tick, so prices stay positive; without an upper limit the range runs up to the
  // int32 maximum.
  const std::int32_t lowest = std::isnan(levels.lower_limit) ? 1 : PriceToTicks(levels.lower_limit, product);
  const std::int32_t highest = std::isnan(levels.upper_limit) ? std::numeric_limits<std::int32_t>::max()
                                                               : PriceToTicks(levels.upper_limit, product);
  return {std::max(lowest, 1), highest};
}

}  // namespace

std::unique_ptr<SyntheticMarket::DayPath> SyntheticMarket::BuildPath(Series& series, std::int64_t ordinal) {
  std::unique_ptr<DayPath> path = StartPath(series, ordinal);
  const ContractSpec& contract = series.contract;
  if (contract.kind != ContractKind::kOption) {
    DrawPath(contract, *path);
    return path;
  }
  const ProductSpec& product = *contract.product;
  const auto [lowest, highest] = TickRange(path->levels, product);
  const std::shared_ptr<const DayPath> underlying_path = PathOf(*series.underlying, ordinal);
  const DayPath& underlying = *underlying_path;
  const ProductSpec& underlying_product = *series.underlying->contract.product;
  const double volatility = AnnualVolatility(product);
  // Each slot prices from the underlying's price in the same slot and the time left from that slot
  // to expiry, clamped to the option's limits.
  for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(path->prices.size()); ++slot) {
    const double price = TicksToPrice(underlying.prices[static_cast<std::size_t>(slot)], underlying_product);
    const double years = YearsBetween(series.grid.SlotTime(ordinal, slot), contract.expire_datetime);
    path->prices[static_cast<std::size_t>(slot)] = std::clamp(
        PriceToTicks(BlackPrice(contract.option_class, price, contract.strike, years, volatility), product), lowest,
        highest);
  }
  FinishPath(contract, *path);
  return path;
}

void SyntheticMarket::DrawPath(const ContractSpec& contract, DayPath& path) {
  const ProductSpec& product = *contract.product;
  const DayLevels& levels = path.levels;
  const auto slots = static_cast<std::int32_t>(path.prices.size());
  const auto [lowest, highest] = TickRange(levels, product);
  // A Brownian bridge in log price from the open to the close.
  const double from = std::log(levels.open);
  const double to = std::log(levels.close);
  const double spread = kIntradaySpread * product.daily_volatility / std::sqrt(static_cast<double>(slots));
  const std::uint64_t noise = StreamSeed(path.seed, kPathStream);
  std::vector<double> walk(static_cast<std::size_t>(slots), 0.0);
  for (std::int32_t slot = 1; slot < slots; ++slot) {
    walk[static_cast<std::size_t>(slot)] =
        walk[static_cast<std::size_t>(slot - 1)] + NormalAt(noise, static_cast<std::uint64_t>(slot));
  }
  // At least 1, so a one-slot date has a share of 0 and sits at the open.
  const double span = std::max(1, slots - 1);
  for (std::int32_t slot = 0; slot < slots; ++slot) {
    const double share = slot / span;
    // The bridge is 0 at the first slot and the last, so those sit at the open and the close
    // before rounding and clamping. spread scales the per-slot steps so that the day's swing is
    // kIntradaySpread of a daily move.
    const double bridge = walk[static_cast<std::size_t>(slot)] - share * walk.back();
    const double price = std::exp(from + share * (to - from) + spread * bridge);
    path.prices[static_cast<std::size_t>(slot)] = std::clamp(PriceToTicks(price, product), lowest, highest);
  }
  FinishPath(contract, path);
}

void SyntheticMarket::FinishPath(const ContractSpec& contract, DayPath& path) {
  const ProductSpec& product = *contract.product;
  const DayLevels& levels = path.levels;
  const auto slots = static_cast<std::int32_t>(path.prices.size());
  const auto [cheapest, dearest] = std::minmax_element(path.prices.begin(), path.prices.end());
  // The table covers every path price plus kBookReach ticks on either side, so each listed book
  // level's price is in it; wider dates build no table.
  const std::int64_t table_size = std::int64_t{*dearest} - *cheapest + 2 * kBookReach + 1;
  if (table_size <= kLargestPriceTable) {
    path.table_first = *cheapest - kBookReach;
    path.price_table.resize(static_cast<std::size_t>(table_size));
    for (std::size_t offset = 0; offset < path.price_table.size(); ++offset) {
      path.price_table[offset] =
          path.ConvertTicks(path.table_first + static_cast<std::int32_t>(offset), product.price_tick);
    }
  }

  // Every tick of the date reads its running volume: computed once here.
  path.volumes.resize(static_cast<std::size_t>(slots));
  // Each checkpoint keeps high, low and amount as of and including every kCheckpointSpacing-th
  // slot, starting at slot 0. amount adds each slot's price times the volume traded since the slot
  // before, times the volume multiple.
  Checkpoint state{path.prices.front(), path.prices.front(), 0.0};
  std::int64_t traded = 0;
  const std::uint64_t volume_noise = StreamSeed(path.seed, kVolumeStream);
  for (std::int32_t slot = 0; slot < slots; ++slot) {
    const std::int32_t price = path.prices[static_cast<std::size_t>(slot)];
    const std::int64_t volume = CumulativeVolume(levels.volume, volume_noise, slot, slots);
    path.volumes[static_cast<std::size_t>(slot)] = volume;
    state.high = std::max(state.high, price);
    state.low = std::min(state.low, price);
    state.amount +=
        path.PriceOf(price, product.price_tick) * static_cast<double>(volume - traded) * contract.volume_multiple;
    traded = volume;
    if (slot % kCheckpointSpacing == 0) path.checkpoints.push_back(state);
  }
}

double SyntheticMarket::DayPath::ConvertTicks(std::int32_t ticks, double price_tick) const {
  return TicksToPrice(ticks, price_tick, price_scale);
}

const std::shared_ptr<const SyntheticMarket::DayPath>& SyntheticMarket::PathOf(Series& series, std::int64_t ordinal) {
  const PathKey key{&series, ordinal};
  // Linear search, most recent first; a hit moves to the front.
  for (auto it = path_cache_.begin(); it != path_cache_.end(); ++it) {
    if (it->first == key) {
      path_cache_.splice(path_cache_.begin(), path_cache_, it);
      return path_cache_.front().second;
    }
  }
  // Build first: an option's path fetches its underlying's, which may evict.
  std::shared_ptr<const DayPath> path;
  const auto drawing = std::find_if(prefetches_.begin(), prefetches_.end(),
                                    [&key](const Prefetch& prefetch) { return prefetch.key == key; });
  if (drawing != prefetches_.end()) {
    // A drawing for this key is taken over, and get waits for its worker to finish.
    path = drawing->path.get();
    prefetches_.erase(drawing);
  } else {
    path = BuildPath(series, ordinal);
  }
  path_cache_.emplace_front(key, std::move(path));
  // The list holds at most kCachedDays paths; the least recently used one is dropped.
  if (path_cache_.size() > kCachedDays) path_cache_.pop_back();
  // Drawings that make way for newer ones go in front of this entry.
  const auto entry = path_cache_.begin();
  PrefetchNextDates(series, ordinal);
  // The reference points into the cache entry, and every caller here copies the pointer at once.
  return entry->second;
}

void SyntheticMarket::PrefetchNextDates(Series& series, std::int64_t ordinal) {
  // Options price from their underlying's path, read through the cache on
  // this thread.
  if (series.contract.kind == ContractKind::kOption) return;
  for (std::int64_t ahead = 1; ahead <= kDatesAhead; ++ahead) {
    const PathKey next{&series, ordinal + ahead};
    // A series ends with its contract.
    if (series.grid.FirstIndexOfOrdinal(next.second) > series.last_index) return;
    const bool drawing = std::any_of(prefetches_.begin(), prefetches_.end(),
                                     [&next](const Prefetch& prefetch) { return prefetch.key == next; });
    const bool kept =
        std::any_of(path_cache_.begin(), path_cache_.end(), [&next](const auto& entry) { return entry.first == next; });
    if (drawing || kept) continue;
    // With the queue full, only the very next date waits for the oldest drawing and moves it into
    // the cache; dates further ahead are not drawn.
    if (prefetches_.size() >= kPrefetches) {
      if (ahead > 1) return;
      // Several series read side by side: the oldest drawing is waited for
      // and kept, it is likely the next date of one of them.
      path_cache_.emplace_front(prefetches_.front().key, prefetches_.front().path.get());
      if (path_cache_.size() > kCachedDays) path_cache_.pop_back();
      prefetches_.pop_front();
    }
    // The date's figures come from caches of this thread: found here, and the
    // worker draws the prices alone, from the contract and the path it owns.
    std::unique_ptr<DayPath> path = StartPath(series, next.second);
    const ContractSpec* contract = &series.contract;
    auto drawn = std::async(std::launch::async, [contract, started = std::move(path)]() mutable {
      DrawPath(*contract, *started);
      return std::move(started);
    });
    // Drawings queue oldest first. PathOf takes over a matching one, and a full queue hands its
    // oldest to the cache.
    prefetches_.push_back(Prefetch{next, std::move(drawn)});
  }
}

void SyntheticMarket::BuildTick(Series& series, std::int64_t index, MarketTick& tick, Cursor* cursor) {
  const ContractSpec& contract = series.contract;
  const ProductSpec& product = *contract.product;
  const std::int32_t slots = series.grid.TicksPerDay();
  const bool same_series = cursor && cursor->series == &series;
  // Reading in order, the date and slot follow from the cursor's.
  const bool next_in_date = same_series && index == cursor->index + 1 && cursor->slot + 1 < slots;
  const std::int64_t ordinal = next_in_date ? cursor->ordinal : series.grid.OrdinalOfIndex(index);
  const std::int32_t slot = next_in_date ? cursor->slot + 1 : series.grid.SlotOfIndex(index);
  // from is the checkpoint slot at or below slot: at a spacing of 64, slot 130 starts from the
  // checkpoint at 128 and replays slots 129 and 130.
  const std::int32_t from = slot / kCheckpointSpacing * kCheckpointSpacing;
  // The cursor's state counts for a later slot of the same day after the
  // same checkpoint: stepping on from it adds the very terms a replay adds.
  const bool resume = same_series && cursor->path && cursor->ordinal == ordinal && cursor->index <= index &&
                      cursor->slot >= from;
  // Example: a cursor at slot 129 that reads slot 130 resumes, and the path then comes from the
  // cursor with no cache lookup. A read of slot 127 cannot resume, because the cursor's state
  // already holds later slots.
  std::shared_ptr<const DayPath> kept;
  if (!resume) kept = PathOf(series, ordinal);
  const DayPath& path = resume ? *cursor->path : *kept;
  const DayLevels& levels = path.levels;
  const auto to_price = [&](std::int32_t ticks) { return path.PriceOf(ticks, product.price_tick); };

  Checkpoint state;
  std::int64_t traded = 0;
  std::int32_t done = from;
  if (resume) {
    state = cursor->state;
    traded = cursor->traded;
    done = cursor->slot;
  } else {
    state = path.checkpoints[static_cast<std::size_t>(slot / kCheckpointSpacing)];
    // The checkpoint already includes slot from, so the replay starts at from + 1.
    traded = path.volumes[static_cast<std::size_t>(from)];
  }
  for (std::int32_t step = done + 1; step <= slot; ++step) {
    const std::int32_t price = path.prices[static_cast<std::size_t>(step)];
    const std::int64_t volume = path.volumes[static_cast<std::size_t>(step)];
    state.high = std::max(state.high, price);
    state.low = std::min(state.low, price);
    state.amount += to_price(price) * static_cast<double>(volume - traded) * contract.volume_multiple;
    traded = volume;
  }
  // The cursor records where this read left off and keeps the path it already held when resumed.
  if (cursor) {
    cursor->series = &series;
    cursor->index = index;
    cursor->ordinal = ordinal;
    cursor->slot = slot;
    if (!resume) cursor->path = std::move(kept);
    cursor->state = state;
    cursor->traded = traded;
  }

  // Every field is written once below, those a tick may lack with their
  // empty values (a fresh MarketTick copied over the old one first costs a
  // fifth of the tick).
  tick.datetime = path.SlotTime(slot, series.grid.Interval());
  const std::int32_t last = path.prices[static_cast<std::size_t>(slot)];
  tick.last_price = to_price(last);
  tick.highest = to_price(state.high);
  tick.lowest = to_price(state.low);
  tick.open = to_price(path.prices.front());
  tick.volume = traded;
  tick.amount = state.amount;
  // The volume-weighted price; kNoPrice before any volume.
  tick.average = traded > 0 ? state.amount / (static_cast<double>(traded) * contract.volume_multiple) : kNoPrice;
  const bool closing = slot == slots - 1;
  // Close and settlement appear only on the date's last slot.
  tick.close = closing ? tick.last_price : kNoPrice;
  tick.settlement = closing ? levels.settlement : kNoPrice;
  tick.upper_limit = levels.upper_limit;
  tick.lower_limit = levels.lower_limit;
  tick.pre_close = levels.pre_close;
  tick.pre_settlement = levels.pre_settlement;
  tick.pre_open_interest = levels.pre_open_interest;
  tick.open_interest = 0;
  const SlotMixes& mixes = MixesOf(slot);
  // Open interest moves linearly from the previous value to the date's. It is exact at the first
  // and last slots and jittered within ±0.1% of the previous value between them: previous 1000,
  // date 1200 and slot 2 of 5 give 1100 ± 1.
  if (levels.open_interest != 0 || levels.pre_open_interest != 0) {
    const std::uint64_t noise = path.interest_noise;
    const double share = slots > 1 ? static_cast<double>(slot) / (slots - 1) : 1.0;
    const bool inside = slot > 0 && slot < slots - 1;
    const double jitter = inside ? (UniformAtMixed(noise, mixes.interest) - 0.5) * 0.002 : 0.0;
    tick.open_interest = std::max<std::int64_t>(
        0, RoundToInteger(static_cast<double>(levels.pre_open_interest) +
                          share * static_cast<double>(levels.open_interest - levels.pre_open_interest) +
                          jitter * static_cast<double>(levels.pre_open_interest)));
  }

  // The last trade hit one side of a one-tick book (two ticks now and then).
  // The draws are pure functions of the slot: all twelve are taken up front,
  // side by side, and those of levels beyond the limits go unused.
  const std::uint64_t book = path.book_noise;
  std::array<double, SlotMixes::kBookDraws> draws;
  for (std::size_t which = 0; which < draws.size(); ++which) draws[which] = UniformAtMixed(book, mixes.book[which]);
  // The spread is two ticks on one draw in ten. The trade sat on the bid or on the ask with even
  // odds, and the other side lies one spread away.
  const std::int32_t spread = draws[0] < 0.1 ? 2 : 1;
  const std::int32_t bid = draws[1] < 0.5 ? last : last - spread;
  const std::int32_t ask = bid + spread;
  const double depth = path.book_depth;
  const double lower_limit = tick.lower_limit;
  const double upper_limit = tick.upper_limit;
  const bool no_lower_limit = std::isnan(lower_limit);
  const bool no_upper_limit = std::isnan(upper_limit);
  for (std::size_t level = 0; level < md::Instrument::kBookDepth; ++level) {
    const auto offset = static_cast<std::int32_t>(level);
    const double bid_price = to_price(bid - offset);
    const double ask_price = to_price(ask + offset);
    // A level is listed only at a positive tick count within the limits; an unlisted level reads
    // kNoPrice and volume 0.
    const bool bid_listed = bid - offset >= 1 && (no_lower_limit || bid_price >= lower_limit);
    const bool ask_listed = no_upper_limit || ask_price <= upper_limit;
    // Volumes are at least 1 and below depth + 1 for draws in [0, 1).
    const std::int32_t bid_volume = 1 + static_cast<std::int32_t>(draws[2 + level] * depth);
    const std::int32_t ask_volume = 1 + static_cast<std::int32_t>(draws[2 + md::Instrument::kBookDepth + level] * depth);
    tick.bid_price[level] = bid_listed ? bid_price : kNoPrice;
    tick.bid_volume[level] = bid_listed ? bid_volume : 0;
    tick.ask_price[level] = ask_listed ? ask_price : kNoPrice;
    tick.ask_volume[level] = ask_listed ? ask_volume : 0;
  }
}

// A small ring of per-slot counter mixes that every series shares, since the mixes depend on the
// slot alone. A miss overwrites the entry next in turn, so the returned reference holds only until
// enough other slots are asked for.
const SyntheticMarket::SlotMixes& SyntheticMarket::MixesOf(std::int32_t slot) {
  for (const SlotMixes& kept : slot_mixes_) {
    if (kept.slot == slot) return kept;
  }
  SlotMixes& mixes = slot_mixes_[next_slot_mixes_];
  next_slot_mixes_ = (next_slot_mixes_ + 1) % slot_mixes_.size();
  mixes.slot = slot;
  for (std::size_t which = 0; which < mixes.book.size(); ++which) {
    // The book draws of slot s use counters from s × 16 on; interest uses s itself, under a
    // different seed.
    mixes.book[which] = MixIndex(static_cast<std::uint64_t>(slot) * 16 + BookDrawIndex(which));
  }
  mixes.interest = MixIndex(static_cast<std::uint64_t>(slot));
  return mixes;
}

std::optional<std::int64_t> SyntheticMarket::IndexAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) {
  const Series& series = SeriesOf(symbol);
  // Clamped to the contract's last tick; the result is never empty.
  return std::min(series.grid.IndexAtOrBefore(epoch_nano), series.last_index);
}

std::optional<std::int64_t> SyntheticMarket::IndexAfter(const std::string& symbol, std::int64_t epoch_nano) {
  const Series& series = SeriesOf(symbol);
  const std::int64_t index = series.grid.IndexAtOrBefore(epoch_nano) + 1;
  // Empty once the next tick lies past the contract's end.
  if (index > series.last_index) return std::nullopt;
  return index;
}

std::optional<std::int64_t> SyntheticMarket::TickTime(const std::string& symbol, std::int64_t index) {
  const Series& series = SeriesOf(symbol);
  if (index > series.last_index) return std::nullopt;
  return series.grid.TimeOfIndex(index);
}

double SyntheticMarket::LastPriceOf(Series& series, std::int64_t index, Cursor& cursor) {
  const std::int64_t ordinal = series.grid.OrdinalOfIndex(index);
  // Only the path is reloaded, and only when the series or the date changes; the cursor's replay
  // state is left alone.
  if (cursor.series != &series || cursor.ordinal != ordinal || !cursor.path) {
    cursor.path = PathOf(series, ordinal);
    cursor.series = &series;
    cursor.ordinal = ordinal;
  }
  const std::int32_t ticks = cursor.path->prices[static_cast<std::size_t>(series.grid.SlotOfIndex(index))];
  return cursor.path->PriceOf(ticks, series.contract.product->price_tick);
}

SyntheticMarket::Series* SyntheticMarket::TickSeries(Series& series, std::int64_t index) {
  // Past the reading series' end there is nothing. A continuous series reads, at the same index,
  // the main month's series of that index's date.
  if (index > series.last_index) return nullptr;
  if (series.contract.kind == ContractKind::kContinuous) {
    return &MainSeriesOn(series, series.grid.OrdinalOfIndex(index));
  }
  return &series;
}

std::optional<MarketTick> SyntheticMarket::TickAt(const std::string& symbol, std::int64_t index) {
  Series* series = TickSeries(SeriesOf(symbol), index);
  if (!series) return std::nullopt;
  MarketTick tick;
  // Without a cursor, every call replays from the nearest checkpoint.
  BuildTick(*series, index, tick);
  return tick;
}

namespace {

// The slots of one date's path a bar holds, from `slot` on: the first at its
// highest and at its lowest price and the last; -1 for none. `ended` when
// the bar ends within the date (a slot at or after `end`, or `stop`).
struct DaySpan {
  std::int32_t highest = -1;
  std::int32_t lowest = -1;
  std::int32_t last = -1;
  bool ended = false;
};

// Walks the date's sessions from slot on, skipping the ones already passed. Within a session,
// reach is the first slot at or after end, found by ceiling division: origin 0, interval 500 ms
// and end 1200 ms give reach 3, so slots at 0, 500 and 1000 ms are read. Reading stops at reach or
// at stop, whichever comes first, and marks the bar ended. Strict comparisons keep the first slot
// at each extreme.
template <class Path>
DaySpan ScanDay(const Path& path, std::int32_t slot, std::int32_t stop, std::int64_t end, std::int64_t interval) {
  DaySpan day;
  std::int32_t high = 0;
  std::int32_t low = 0;
  for (const SessionGrid::SessionSpan& span : path.spans) {
    if (slot >= span.end_slot) continue;
    // Slot s of the session ticks at origin + s × interval: those before
    // `end` are the slots below `reach`.
    if (slot >= stop || end - span.origin <= std::int64_t{slot} * interval) {
      day.ended = true;
      break;
    }
    std::int64_t limit = span.end_slot;
    const std::int64_t reach = (end - span.origin + interval - 1) / interval;
    if (reach < limit || stop < limit) {
      limit = std::min<std::int64_t>(reach, stop);
      day.ended = true;
    }
    const std::int32_t* prices = path.prices.data();
    if (day.last < 0) {
      // The first slot read starts both extremes.
      high = low = prices[slot];
      day.highest = day.lowest = slot;
    }
    for (; slot < limit; ++slot) {
      const std::int32_t price = prices[slot];
      if (price > high) {
        high = price;
        day.highest = slot;
      }
      if (price < low) {
        low = price;
        day.lowest = slot;
      }
    }
    // slot now equals limit, which for an unfinished session is its end_slot, so the next span
    // continues from its own first slot.
    day.last = slot - 1;
    if (day.ended) break;
  }
  return day;
}

}  // namespace

// Reads one symbol. cursor_ carries the tick replay state and price_cursor_ only the date's path
// for prices and bars, so a bar scan never disturbs the running tick state. It holds references to
// the market and the series and must not outlive them.
class SyntheticMarket::Reader final : public TickReader {
 public:
  Reader(SyntheticMarket& market, Series& series) : market_(market), series_(series) {}

  // The tick lives in the reader and is overwritten by the next call.
  const MarketTick* TickAt(std::int64_t index) override {
    Series* series = market_.TickSeries(series_, index);
    if (!series) return nullptr;
    market_.BuildTick(*series, index, tick_, &cursor_);
    return &tick_;
  }

  std::optional<double> LastPriceAt(std::int64_t index) override {
    Series* series = market_.TickSeries(series_, index);
    if (!series) return std::nullopt;
    return market_.LastPriceOf(*series, index, price_cursor_);
  }

  // Scans the prices of the day's path, in tick counts, date by date.
  std::optional<BarTicks> ScanBar(std::int64_t first, std::int64_t end) override {
    std::optional<BarTicks> bar;
    double high = 0.0;
    double low = 0.0;
    for (std::int64_t index = first;;) {
      Series* series = market_.TickSeries(series_, index);
      if (!series) break;
      const SessionGrid& grid = series->grid;
      if (index != first && grid.TimeOfIndex(index) >= end) break;
      const std::int64_t ordinal = grid.OrdinalOfIndex(index);
      if (price_cursor_.series != series || price_cursor_.ordinal != ordinal || !price_cursor_.path) {
        price_cursor_.path = market_.PathOf(*series, ordinal);
        price_cursor_.series = series;
        price_cursor_.ordinal = ordinal;
      }
      const DayPath& path = *price_cursor_.path;
      const std::int64_t day_first = grid.FirstIndexOfOrdinal(ordinal);
      const std::int32_t slots = grid.TicksPerDay();
      // stop keeps the scan within the reading series' last tick, counted in this date's slots.
      const auto stop = static_cast<std::int32_t>(std::min<std::int64_t>(slots, series_.last_index - day_first + 1));
      const DaySpan day = ScanDay(path, grid.SlotOfIndex(index), std::min(stop, slots), end, grid.Interval());
      if (day.last >= 0) {
        const double price_tick = series->contract.product->price_tick;
        const double day_high = path.PriceOf(path.prices[static_cast<std::size_t>(day.highest)], price_tick);
        const double day_low = path.PriceOf(path.prices[static_cast<std::size_t>(day.lowest)], price_tick);
        if (!bar) {
          // Day slots become indexes by adding the date's first index.
          bar = BarTicks{day_first + day.highest, day_first + day.lowest, day_first + day.last};
          high = day_high;
          low = day_low;
        } else {
          // Strict comparisons: the first tick at an extreme is the one applied.
          if (day_high > high) {
            high = day_high;
            bar->highest = day_first + day.highest;
          }
          if (day_low < low) {
            low = day_low;
            bar->lowest = day_first + day.lowest;
          }
          bar->last = day_first + day.last;
        }
      }
      if (day.ended) break;
      // On to the first tick of the next date.
      index = day_first + slots;
    }
    return bar;
  }

  std::optional<std::int64_t> TickTime(std::int64_t index) override {
    if (index > series_.last_index) return std::nullopt;
    // The market asks for the tick after the one just read: its date and
    // slot follow from the cursor's without a division.
    const SessionGrid& grid = series_.grid;
    // Applies only when the cursor last read this very series at the index before, and that index
    // was not the date's last slot.
    if (cursor_.series == &series_ && cursor_.path && index == cursor_.index + 1 &&
        cursor_.slot + 1 < grid.TicksPerDay()) {
      return cursor_.path->SlotTime(cursor_.slot + 1, grid.Interval());
    }
    return grid.TimeOfIndex(index);
  }

 private:
  SyntheticMarket& market_;
  Series& series_;
  Cursor cursor_;
  Cursor price_cursor_;  // only its series, date and path
  MarketTick tick_;
};

// The reader keeps references into this market and into the symbol's series.
std::unique_ptr<TickReader> SyntheticMarket::ReaderOf(const std::string& symbol) {
  return std::make_unique<Reader>(*this, SeriesOf(symbol));
}

}  // namespace gxlib::market

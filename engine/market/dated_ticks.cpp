/*
 * Serves a tick series split by trading date, holding whole only the dates handed over when added
 * and loading others through Load into a small most-recently-used cache. Each Date keeps its index
 * span and its first and last ticks, so lookups at a date's edges and time searches across dates
 * need no load. TickAt and DateReader keep a shared pointer to the loaded date their ticks point
 * into, so a date stays alive while held even after it leaves the cache. The binary searches over
 * dates_ need dates added in order of index and of time.
 */
#include "dated_ticks.h"

#include <algorithm>
#include <stdexcept>

namespace gxlib::market {
namespace {

// Dates kept besides those the readers hold: the market's reader and a
// chart reading its history back each walk over dates in order, so two
// cover a walk crossing into the next date while the other is still read.
constexpr std::size_t kCachedDates = 2;

// The ordering std::upper_bound needs to find the first tick later than an instant.
bool TimeBefore(std::int64_t time, const MarketTick& tick) { return time < tick.datetime; }

}  // namespace

class DatedTicks::DateReader final : public TickReader {
 public:
  explicit DateReader(DatedTicks& series) : series_(series) {}

  const MarketTick* TickAt(std::int64_t index) override {
    if (index < 0 || index >= series_.Size()) return nullptr;
    // The held date is reused while the index falls inside its span; only a step outside it looks
    // up another date.
    if (!held_ || index < first_index_ || index >= first_index_ + static_cast<std::int64_t>(held_->size())) {
      const std::size_t date = series_.DateOfIndex(index);
      const Date& span = series_.dates_[date];
      // The first and last ticks come from the Date record without loading, and held_ stays as it
      // was.
      if (index == span.first_index) return &span.first;
      if (index == span.end_index - 1) return &span.last;
      // Assigning held_ releases the previous date, which frees it unless the cache or another
      // holder keeps it.
      held_ = series_.TicksOf(date);
      first_index_ = span.first_index;
    }
    return &(*held_)[static_cast<std::size_t>(index - first_index_)];
  }

  std::optional<std::int64_t> TickTime(std::int64_t index) override {
    const MarketTick* tick = TickAt(index);
    if (!tick) return std::nullopt;
    return tick->datetime;
  }

  // The scan every bar step makes, read straight from the date's ticks
  // instead of two calls per tick; a bar running past the date held goes on
  // through TickAt, which moves to the next date.
  std::optional<BarTicks> ScanBar(std::int64_t first, std::int64_t end) override {
    const MarketTick* first_tick = TickAt(first);
    if (!first_tick) return std::nullopt;
    BarScan scan(first, first_tick->last_price);
    for (std::int64_t index = first + 1;;) {
      // The fast path runs through the held date; when it ends, the loop goes round to the TickAt
      // path below, which loads the next date so the fast path can resume.
      if (held_ && index >= first_index_ && index < first_index_ + static_cast<std::int64_t>(held_->size())) {
        const std::vector<MarketTick>& ticks = *held_;
        const auto held_end = first_index_ + static_cast<std::int64_t>(ticks.size());
        for (; index < held_end; ++index) {
          const MarketTick& tick = ticks[static_cast<std::size_t>(index - first_index_)];
          // `end` is an instant, so the bar stops at the first tick at or after it, not at an
          // index.
          if (tick.datetime >= end) return scan.Bar();
          scan.Take(index, tick.last_price);
        }
        continue;
      }
      const MarketTick* tick = TickAt(index);
      // A null tick means the series is over, closing the bar with what was taken.
      if (!tick || tick->datetime >= end) return scan.Bar();
      scan.Take(index, tick->last_price);
      ++index;
    }
  }

 private:
  DatedTicks& series_;
  DateTicks held_;
  std::int64_t first_index_ = 0;
};

std::unique_ptr<TickReader> DatedTicks::Reader() { return std::make_unique<DateReader>(*this); }

// The last date whose first index is at or before `index`: with first indexes 0, 100 and 250,
// index 120 finds 250 and steps back to date 1. An index before the first date's would wrap, so
// callers check the range first.
std::size_t DatedTicks::DateOfIndex(std::int64_t index) const {
  const auto after = std::upper_bound(dates_.begin(), dates_.end(), index,
                                      [](std::int64_t value, const Date& date) { return value < date.first_index; });
  return static_cast<std::size_t>(after - dates_.begin()) - 1;
}

void DatedTicks::KeepFromOpening(bool& keeping, std::int64_t index, const MarketTick& tick,
                                 std::vector<MarketTick>& date_ticks) {
  if (!keeping) return;
  // Ticks are collected while their index is below kTicksKeptFromOpening; the first index past it
  // switches keeping off for every later tick.
  keeping = index < kTicksKeptFromOpening;
  if (keeping) {
    date_ticks.push_back(tick);
  } else {
    // Swapping with an empty vector frees the collected ticks' storage, which clear would keep.
    std::vector<MarketTick>().swap(date_ticks);
  }
}

void DatedTicks::AddDate(const Date& date, std::vector<MarketTick>* kept) {
  dates_.push_back(date);
  // A null entry marks a date that is loaded through Load when needed.
  kept_.push_back(kept ? std::make_shared<const std::vector<MarketTick>>(std::move(*kept)) : nullptr);
}

DateTicks DatedTicks::TicksOf(std::size_t date) {
  // Kept dates are returned directly and never enter the cache.
  if (kept_[date]) return kept_[date];
  const auto found =
      std::find_if(cache_.begin(), cache_.end(), [&](const Cached& cached) { return cached.date == date; });
  if (found != cache_.end()) {
    // Rotating the hit to the front keeps the cache in most-recently-used order, so the back is
    // the one evicted.
    std::rotate(cache_.begin(), found, found + 1);
    return cache_.front().ticks;
  }
  const Date& span = dates_[date];
  if (cache_.size() == kCachedDates) {
    // The evicted vector is reused only when the cache alone holds it; a reader still holding it
    // keeps its own.
    if (cache_.back().ticks.use_count() == 1) spare_ = std::move(cache_.back().ticks);
    cache_.pop_back();
  }
  std::shared_ptr<std::vector<MarketTick>> ticks =
      spare_ ? std::move(spare_) : std::make_shared<std::vector<MarketTick>>();
  // Clearing keeps the capacity of a reused vector, so loading a date of similar size allocates
  // nothing new.
  ticks->clear();
  ticks->reserve(static_cast<std::size_t>(span.end_index - span.first_index));
  Load(span, *ticks);
  // A load giving another count would shift every index of the date, so it throws instead.
  if (static_cast<std::int64_t>(ticks->size()) != span.end_index - span.first_index) {
    throw std::runtime_error("a trading date of recorded ticks read back with another number of ticks");
  }
  cache_.insert(cache_.begin(), Cached{date, ticks});
  return ticks;
}

// `held` receives the loaded date, keeping alive the vector the returned pointer points into.
const MarketTick* DatedTicks::TickOfDate(std::size_t date, std::int64_t index, DateTicks& held) {
  const Date& span = dates_[date];
  if (index == span.first_index) return &span.first;
  if (index == span.end_index - 1) return &span.last;
  held = TicksOf(date);
  return &(*held)[static_cast<std::size_t>(index - span.first_index)];
}

const MarketTick* DatedTicks::TickAt(std::int64_t index) {
  if (index < 0 || index >= Size()) return nullptr;
  return TickOfDate(DateOfIndex(index), index, held_);
}

std::optional<std::int64_t> DatedTicks::TickTime(std::int64_t index) {
  const MarketTick* tick = TickAt(index);
  if (!tick) return std::nullopt;
  return tick->datetime;
}

std::optional<std::int64_t> DatedTicks::IndexAtOrBefore(std::int64_t epoch_nano) {
  // The last date that starts at or before the instant.
  const auto after = std::upper_bound(dates_.begin(), dates_.end(), epoch_nano,
                                      [](std::int64_t time, const Date& date) { return time < date.first.datetime; });
  if (after == dates_.begin()) return std::nullopt;
  const Date& date = *(after - 1);
  // At or past the date's last tick the answer is its last index without a load; otherwise the
  // instant lies at or after the first tick, so the result is never below first_index.
  if (epoch_nano >= date.last.datetime) return date.end_index - 1;
  // The local shared pointer keeps the date loaded while it is searched.
  const DateTicks ticks = TicksOf(static_cast<std::size_t>(after - 1 - dates_.begin()));
  const auto tick_after = std::upper_bound(ticks->begin(), ticks->end(), epoch_nano, TimeBefore);
  return date.first_index + static_cast<std::int64_t>(tick_after - ticks->begin()) - 1;
}

std::optional<std::int64_t> DatedTicks::IndexAfter(std::int64_t epoch_nano) {
  // The first date that ends after the instant.
  const auto found = std::upper_bound(dates_.begin(), dates_.end(), epoch_nano,
                                      [](std::int64_t time, const Date& date) { return time < date.last.datetime; });
  if (found == dates_.end()) return std::nullopt;
  // An instant in the gap before a date's first tick gives that first index; with its last tick
  // later than the instant, the search below always finds a tick inside the date.
  if (epoch_nano < found->first.datetime) return found->first_index;
  const DateTicks ticks = TicksOf(static_cast<std::size_t>(found - dates_.begin()));
  const auto tick_after = std::upper_bound(ticks->begin(), ticks->end(), epoch_nano, TimeBefore);
  return found->first_index + static_cast<std::int64_t>(tick_after - ticks->begin());
}

}  // namespace gxlib::market

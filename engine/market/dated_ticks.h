#pragma once
// A recorded tick series held a trading date at a time. Opening the series
// makes one pass over all of it that keeps, per trading date, only where it
// starts and its first and last tick; the ticks of a date are made again
// when a reader reaches it, and a few recent dates stay in a cache. Memory is
// then a handful of trading dates whatever the length of the recording.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tick_source.h"

namespace gxlib::market {

using DateTicks = std::shared_ptr<const std::vector<MarketTick>>;

class DatedTicks {
 public:
  virtual ~DatedTicks() = default;

  // The last tick at or before an instant, the first after one.
  std::optional<std::int64_t> IndexAtOrBefore(std::int64_t epoch_nano);
  std::optional<std::int64_t> IndexAfter(std::int64_t epoch_nano);
  // Null outside the series; valid until the next call on this object.
  const MarketTick* TickAt(std::int64_t index);
  std::optional<std::int64_t> TickTime(std::int64_t index);

  std::int64_t Size() const { return dates_.empty() ? 0 : dates_.back().end_index; }

  // A reader with a trading date of its own, so that the readers of one
  // series do not evict each other's dates.
  virtual std::unique_ptr<TickReader> Reader();

 protected:
  // One trading date of the series: its ticks [first_index, end_index).
  struct Date {
    std::int64_t first_index = 0;
    std::int64_t end_index = 0;
    MarketTick first;
    MarketTick last;
    std::uint64_t begin = 0;  // where a subclass finds the date again
    std::uint64_t end = 0;
    int first_line = 0;
  };

  // Ticks of the first dates that a subclass keeps from its opening pass,
  // instead of making them again: a short recording is then held whole, as
  // cheap to step through as a vector, at a bounded cost in memory (about
  // 25 MB).
  static constexpr std::int64_t kTicksKeptFromOpening = 100'000;
  // Keeps the opening pass's tick at `index` in its date's ticks while
  // `keeping`; the first tick past the limit ends keeping and frees them.
  static void KeepFromOpening(bool& keeping, std::int64_t index, const MarketTick& tick,
                              std::vector<MarketTick>& date_ticks);

  // Subclasses add the dates in order while they open the series, with the
  // date's ticks when they keep them.
  void AddDate(const Date& date, std::vector<MarketTick>* kept = nullptr);
  // Appends the ticks of a date to `ticks` (empty), made again from where
  // they come from.
  virtual void Load(const Date& date, std::vector<MarketTick>& ticks) = 0;

 private:
  class DateReader;

  // The trading date holding an index (which must lie in the series).
  std::size_t DateOfIndex(std::int64_t index) const;
  // A date's ticks, from the cache or loaded.
  DateTicks TicksOf(std::size_t date);
  // The tick at an index of a date, the first and last served without loading.
  const MarketTick* TickOfDate(std::size_t date, std::int64_t index, DateTicks& held);

  std::vector<Date> dates_;
  std::vector<DateTicks> kept_;  // per date: its ticks when kept from the opening pass
  struct Cached {
    std::size_t date = 0;
    std::shared_ptr<std::vector<MarketTick>> ticks;
  };
  std::vector<Cached> cache_;  // most recently used first
  // The storage of a date the cache let go of and nobody held, reused for
  // the next: a date of ticks is megabytes, which the allocator would
  // otherwise hand back to the system and fault in again for every date.
  std::shared_ptr<std::vector<MarketTick>> spare_;
  DateTicks held_;             // the date of the last TickAt
};

}  // namespace gxlib::market

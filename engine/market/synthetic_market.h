#pragma once
// The deterministic synthetic market. Every number is a function of the
// symbol and the instant alone:
// - a product's daily closes (DailyPaths), a futures contract at a fixed
//   offset from them;
// - each trading date's open from the previous close plus a gap, the
//   settlement from open and close, limits from the previous settlement
//   (stocks and funds: the previous close);
// - within the date a Brownian bridge from open to close, seeded by symbol
//   and date, sampled on the product's tick grid (500 ms in futures
//   sessions, 3 s for securities), clamped to the limits;
// - options priced from their underlying's tick at the same slot;
// - volume, open interest and the five-level book from counter-based noise.
// Ticks exist only inside trading periods, and a contract's end with its
// expiry date. Poll thread only: the caches are not locked (the worker that
// draws the next date's path touches nothing but that path).
#include <array>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "contract_universe.h"
#include "daily_path.h"
#include "session_grid.h"
#include "tick_source.h"

namespace gxlib::market {

// The figures of one instrument that hold for a whole trading date.
struct DayLevels {
  double open = kNoPrice;
  double close = kNoPrice;
  double settlement = kNoPrice;
  double pre_close = kNoPrice;
  double pre_settlement = kNoPrice;
  double upper_limit = kNoPrice;
  double lower_limit = kNoPrice;
  std::int64_t volume = 0;  // of the whole date
  std::int64_t open_interest = 0;
  std::int64_t pre_open_interest = 0;
};

class SyntheticMarket final : public TickSource {
 public:
  explicit SyntheticMarket(const ProductCatalogue& catalogue);

  std::optional<std::int64_t> IndexAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) override;
  std::optional<std::int64_t> IndexAfter(const std::string& symbol, std::int64_t epoch_nano) override;
  std::optional<MarketTick> TickAt(const std::string& symbol, std::int64_t index) override;
  std::optional<std::int64_t> TickTime(const std::string& symbol, std::int64_t index) override;
  // Remembers the running state of the last tick it built, so that reading
  // ticks in order costs one step each.
  std::unique_ptr<TickReader> ReaderOf(const std::string& symbol) override;

  // The date figures of a symbol on the trading date with `ordinal`.
  DayLevels LevelsOf(const std::string& symbol, std::int64_t ordinal);
  const SessionGrid& GridOf(const std::string& symbol);

  ContractUniverse& Universe() { return universe_; }

  // Makes a contract resolved elsewhere known under its symbol, so that the
  // symbol is not resolved again.
  void Adopt(const ContractSpec& contract);

  // Day paths kept for reuse; each holds one price and one running volume
  // per tick of a date.
  static constexpr std::size_t kCachedDays = 48;

 private:
  struct Series {
    ContractSpec contract;
    SessionGrid grid;
    std::int64_t last_index = 0;
    std::uint64_t seed = 0;
    Series* underlying = nullptr;  // options
  };

  struct Checkpoint {
    std::int32_t high = 0;
    std::int32_t low = 0;
    double amount = 0.0;
  };

  struct DayPath {
    double price_scale = 1.0;  // 10^price_decs
    DayLevels levels;
    std::uint64_t seed = 0;
    // The date's noise streams that every tick draws from.
    std::uint64_t interest_noise = 0;
    std::uint64_t book_noise = 0;
    std::vector<std::int32_t> prices;  // in ticks, one per slot
    std::vector<std::int64_t> volumes;  // traded up to and including each slot
    std::vector<Checkpoint> checkpoints;  // running state after every kCheckpointSpacing-th slot
    // The price of every tick count the date's ticks show (its prices and
    // the book around them), from tick count `table_first` on: each tick
    // reads its dozen prices instead of converting them.
    std::int32_t table_first = 0;
    std::vector<double> price_table;
    // The date's sessions, so that a tick's time needs no calendar arithmetic.
    std::vector<SessionGrid::SessionSpan> spans;
    // Volume scale of a book level.
    double book_depth = 1.0;

    std::int64_t SlotTime(std::int32_t slot, std::int64_t interval) const {
      const SessionGrid::SessionSpan* span = spans.data();
      const SessionGrid::SessionSpan* const last = span + spans.size() - 1;
      while (span != last && slot >= span->end_slot) ++span;
      return span->origin + slot * interval;
    }

    double PriceOf(std::int32_t ticks, double price_tick) const {
      const auto offset = static_cast<std::uint32_t>(ticks - table_first);
      if (ticks >= table_first && offset < price_table.size()) return price_table[offset];
      return ConvertTicks(ticks, price_tick);
    }
    double ConvertTicks(std::int32_t ticks, double price_tick) const;
  };

  static constexpr std::int32_t kCheckpointSpacing = 64;

  // The index halves (MixIndex) of a slot's draws: the book's twelve and the
  // open interest's. They are the same for every instrument, and the
  // instruments of a round tick at a handful of slots (one per trading
  // schedule), so the last few slots' are kept.
  struct SlotMixes {
    static constexpr std::size_t kBookDraws = 2 + 2 * md::Instrument::kBookDepth;
    std::int32_t slot = -1;
    std::array<std::uint64_t, kBookDraws> book{};
    std::uint64_t interest = 0;
  };
  const SlotMixes& MixesOf(std::int32_t slot);

  // Where a reader stands: the running state after its last tick.
  struct Cursor {
    const Series* series = nullptr;  // for a continuous contract its main contract's
    std::int64_t index = 0;
    std::int64_t ordinal = 0;  // the trading date and slot of `index`
    std::int32_t slot = 0;
    std::shared_ptr<const DayPath> path;
    Checkpoint state;
    std::int64_t traded = 0;
  };
  class Reader;

  // Resolved once, at the engine clock of first use (the date decides the
  // decade of one-digit year codes and which options exist).
  Series& SeriesOf(const std::string& symbol);
  Series& AddSeries(const ContractSpec& contract);
  Series& MainSeriesOn(Series& continuous, std::int64_t ordinal);
  DayLevels Levels(Series& series, std::int64_t ordinal);
  DayLevels PathLevels(Series& series, std::int64_t ordinal);
  DayLevels OptionLevels(Series& series, std::int64_t ordinal);
  double OpenOf(Series& series, std::int64_t ordinal);
  double SettlementOf(Series& series, std::int64_t ordinal);
  double VolumeWeight(const Series& series, std::int64_t ordinal) const;
  const std::shared_ptr<const DayPath>& PathOf(Series& series, std::int64_t ordinal);
  std::unique_ptr<DayPath> BuildPath(Series& series, std::int64_t ordinal);
  // A path's date figures, seeds and sessions, its prices not drawn yet.
  std::unique_ptr<DayPath> StartPath(Series& series, std::int64_t ordinal);
  // The prices of a started path of a future, index or security, and what
  // follows from them; touches nothing but the path, so any thread may run it.
  static void DrawPath(const ContractSpec& contract, DayPath& path);
  static void FinishPath(const ContractSpec& contract, DayPath& path);
  // A date's path takes milliseconds to draw, a few times as long as a bar
  // backtest takes to step through a date: reading a series in time order,
  // the next kDatesAhead dates' are drawn on workers meanwhile, so that each
  // worker has that many dates' time for its own.
  void PrefetchNextDates(Series& series, std::int64_t ordinal);
  // Without a cursor, or one that stands elsewhere, the running state is
  // replayed from the day's nearest checkpoint; the numbers are the same.
  void BuildTick(Series& series, std::int64_t index, MarketTick& tick, Cursor* cursor = nullptr);
  // The last price alone, read off the day's path; `cursor` keeps the path.
  double LastPriceOf(Series& series, std::int64_t index, Cursor& cursor);
  Series* TickSeries(Series& series, std::int64_t index);

  DailyPaths paths_;
  ContractUniverse universe_;
  std::map<std::string, std::unique_ptr<Series>, std::less<>> series_;
  using PathKey = std::pair<const Series*, std::int64_t>;
  std::list<std::pair<PathKey, std::shared_ptr<const DayPath>>> path_cache_;  // most recent first
  std::array<SlotMixes, 4> slot_mixes_;
  std::size_t next_slot_mixes_ = 0;  // the entry a slot not kept replaces
  // The dates' paths being drawn, oldest first; last, so that they are
  // waited for before the series they read go.
  struct Prefetch {
    PathKey key;
    std::future<std::unique_ptr<DayPath>> path;
  };
  static constexpr std::int64_t kDatesAhead = 3;
  // Workers at a time: the date after the one read always gets one (the
  // oldest drawing is waited for and kept), later dates only a free one.
  static constexpr std::size_t kPrefetches = 6;
  std::list<Prefetch> prefetches_;
};

}  // namespace gxlib::market

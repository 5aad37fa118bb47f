#pragma once
// The tick series of instruments, as the quotes and the charts read them.
// Each symbol's ticks are numbered by an index that grows with time by one
// per tick; a source may start its numbering anywhere. The synthetic market
// and the file source both serve this interface.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gxlib/records/md.h"

namespace gxlib::market {

struct MarketTick {
  std::int64_t datetime = 0;  // epoch ns
  double last_price = kNoPrice;
  double highest = kNoPrice;
  double lowest = kNoPrice;
  double open = kNoPrice;
  double close = kNoPrice;       // set on the day's last tick
  double settlement = kNoPrice;  // set on the day's last tick
  double average = kNoPrice;
  double amount = kNoPrice;
  std::int64_t volume = 0;
  std::int64_t open_interest = 0;
  double upper_limit = kNoPrice;
  double lower_limit = kNoPrice;
  double pre_close = kNoPrice;
  double pre_settlement = kNoPrice;
  std::int64_t pre_open_interest = 0;
  md::Instrument::PriceLevels ask_price{kNoPrice, kNoPrice, kNoPrice, kNoPrice, kNoPrice};
  md::Instrument::VolumeLevels ask_volume{};
  md::Instrument::PriceLevels bid_price{kNoPrice, kNoPrice, kNoPrice, kNoPrice, kNoPrice};
  md::Instrument::VolumeLevels bid_volume{};
  bool opens_made_up_bar = false;  // see md::Instrument
};

// Writes the quote part of an instrument record from a tick.
void ApplyTick(const MarketTick& tick, md::Instrument& record);

// The ticks of one symbol, the symbol resolved once: the market steps its
// subscriptions through readers, so a tick costs no symbol look-up.
class TickReader {
 public:
  virtual ~TickReader() = default;

  // The tick of an index, valid until the next call; null outside the series.
  virtual const MarketTick* TickAt(std::int64_t index) = 0;
  virtual std::optional<std::int64_t> TickTime(std::int64_t index) = 0;
  // Only the last price of a tick, cheaper than the tick where a source can:
  // bar steps look at every tick's price but apply few ticks.
  virtual std::optional<double> LastPriceAt(std::int64_t index) {
    const MarketTick* tick = TickAt(index);
    if (!tick) return std::nullopt;
    return tick->last_price;
  }

  // The ticks a bar step applies from the bar that `first` opens, whose
  // ticks are those before `end` (epoch ns): the first tick at its highest
  // and at its lowest last price, and its last tick. A tick without a price
  // ends the bar; nothing when `first` has none. This one reads every tick's
  // time and price: a source holding a day's prices in one place scans them
  // directly instead.
  struct BarTicks {
    std::int64_t highest = 0;
    std::int64_t lowest = 0;
    std::int64_t last = 0;
  };
  virtual std::optional<BarTicks> ScanBar(std::int64_t first, std::int64_t end);
};

// The extremes of a bar as its ticks are taken in order: the first tick at
// the highest and at the lowest price, and the last tick taken.
class BarScan {
 public:
  BarScan(std::int64_t first, double first_price) : bar_{first, first, first}, high_(first_price), low_(first_price) {}

  void Take(std::int64_t index, double price) {
    // Strict comparisons: the first tick at an extreme is the one applied.
    if (price > high_) {
      high_ = price;
      bar_.highest = index;
    }
    if (price < low_) {
      low_ = price;
      bar_.lowest = index;
    }
    bar_.last = index;
  }

  const TickReader::BarTicks& Bar() const { return bar_; }

 private:
  TickReader::BarTicks bar_;
  double high_;
  double low_;
};

class TickSource {
 public:
  virtual ~TickSource() = default;

  // Every method throws std::invalid_argument for a symbol the source does
  // not know, and the file source std::runtime_error for unreadable data.

  // The last tick at or before `epoch_nano`; nothing when the series has
  // none by then.
  virtual std::optional<std::int64_t> IndexAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) = 0;
  // The first tick after `epoch_nano`; nothing when the series ends before.
  virtual std::optional<std::int64_t> IndexAfter(const std::string& symbol, std::int64_t epoch_nano) = 0;
  // The tick of an index; nothing outside the series.
  virtual std::optional<MarketTick> TickAt(const std::string& symbol, std::int64_t index) = 0;
  // Only its time, cheaper than the tick.
  virtual std::optional<std::int64_t> TickTime(const std::string& symbol, std::int64_t index) = 0;

  // A reader of one symbol's ticks; throws like the methods above. This one
  // looks the symbol up on every call: sources override it with one that
  // does not.
  virtual std::unique_ptr<TickReader> ReaderOf(const std::string& symbol);

  std::optional<MarketTick> LatestTickAtOrBefore(const std::string& symbol, std::int64_t epoch_nano);
  std::optional<std::int64_t> NextTickTime(const std::string& symbol, std::int64_t after);
};

}  // namespace gxlib::market

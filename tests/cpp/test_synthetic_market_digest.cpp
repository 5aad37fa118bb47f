// The synthetic market's numbers are pinned: scenario tests elsewhere hold
// hand-computed lines that follow from them, so any change to a formula, to
// the order of the random draws or to the order of floating-point operations
// shows here first. Each digest runs over every bit of every field of the
// ticks (read in order through a reader, and out of order one by one) and of
// the date figures of a few instruments: futures with night sessions that
// end before and after midnight, a continuous contract, an index, options on
// a future and on a fund, a stock and a fund.
//
// A deliberate change of the market's numbers changes these digests; the
// failure message prints the new values.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "../../engine/market/product_catalogue.h"
#include "../../engine/market/synthetic_market.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/time.h"

namespace {

namespace market = gxlib::market;

int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }

// FNV-1a over 64-bit words.
class Digest {
 public:
  void Add(std::uint64_t word) {
    for (int byte = 0; byte < 8; ++byte) {
      value_ ^= (word >> (8 * byte)) & 0xFF;
      value_ *= 0x100000001B3ULL;
    }
  }
  void Add(double number) { Add(std::bit_cast<std::uint64_t>(number)); }
  void Add(std::int64_t number) { Add(static_cast<std::uint64_t>(number)); }
  void Add(std::int32_t number) { Add(static_cast<std::int64_t>(number)); }

  void Add(const market::MarketTick& tick) {
    Add(tick.datetime);
    for (double number : {tick.last_price, tick.highest, tick.lowest, tick.open, tick.close, tick.settlement,
                          tick.average, tick.amount, tick.upper_limit, tick.lower_limit, tick.pre_close,
                          tick.pre_settlement}) {
      Add(number);
    }
    Add(tick.volume);
    Add(tick.open_interest);
    Add(tick.pre_open_interest);
    for (std::size_t level = 0; level < tick.bid_price.size(); ++level) {
      Add(tick.bid_price[level]);
      Add(tick.bid_volume[level]);
      Add(tick.ask_price[level]);
      Add(tick.ask_volume[level]);
    }
  }

  void Add(const market::DayLevels& levels) {
    for (double number : {levels.open, levels.close, levels.settlement, levels.pre_close, levels.pre_settlement,
                          levels.upper_limit, levels.lower_limit}) {
      Add(number);
    }
    Add(levels.volume);
    Add(levels.open_interest);
    Add(levels.pre_open_interest);
  }

  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ULL;
};

struct Pinned {
  std::uint64_t in_order;      // every tick from Monday's first to Tuesday's 2,000th, through a reader
  std::uint64_t one_by_one;    // every 997th tick of that stretch, each asked for alone, latest first
  std::uint64_t date_figures;  // the date figures of five trading dates
  std::int64_t ticks;          // how many ticks the first digest covers
};

class SyntheticMarketDigest : public testing::Test {
 protected:
  void SetUp() override { gxlib::MockDateTime(now); }
  void TearDown() override { gxlib::MockDateTime(0); }

  // The option in the middle of an underlying's listing, near the money.
  std::string MiddleOption(const std::string& underlying) {
    const auto options = market.Universe().OptionsOn(underlying, market::TradingDateOf(now), false);
    return options.at(options.size() / 2).symbol;
  }

  Pinned DigestOf(const std::string& symbol) {
    // Monday 2024-03-11 starts with Friday's night session.
    const int64_t first = *market.IndexAfter(symbol, At("2024-03-08 16:00:00"));
    const int64_t last = *market.IndexAfter(symbol, At("2024-03-11 16:00:00")) + 1'999;
    Pinned pinned{};
    Digest in_order;
    auto reader = market.ReaderOf(symbol);
    for (int64_t index = first; index <= last; ++index) {
      const auto time = reader->TickTime(index);
      const market::MarketTick* tick = reader->TickAt(index);
      if (!tick) break;
      EXPECT_EQ(time, tick->datetime) << symbol << " tick " << index;
      in_order.Add(*tick);
      ++pinned.ticks;
    }
    pinned.in_order = in_order.Value();

    market::SyntheticMarket fresh(market::BuiltinProductCatalogue());
    Digest one_by_one;
    for (int64_t index = last; index >= first; index -= 997) {
      const auto tick = fresh.TickAt(symbol, index);
      if (tick) one_by_one.Add(*tick);
    }
    pinned.one_by_one = one_by_one.Value();

    Digest date_figures;
    const int64_t monday = market::TradingOrdinalOnOrAfter(market::TradingDateOf(At("2024-03-11 10:00:00")));
    for (int64_t ordinal = monday - 2; ordinal <= monday + 2; ++ordinal) {
      date_figures.Add(market.LevelsOf(symbol, ordinal));
    }
    pinned.date_figures = date_figures.Value();
    return pinned;
  }

  const int64_t now = At("2024-03-11 10:00:00");
  market::SyntheticMarket market{market::BuiltinProductCatalogue()};
};

struct Expected {
  const char* symbol;  // empty: the option named by `option_of`
  const char* option_of;
  Pinned pinned;
};

TEST_F(SyntheticMarketDigest, TicksAndDateFiguresKeepTheirPinnedValues) {
  // Recorded from the market as it stood; the options are SHFE.cu2405P67000
  // and SSE.510050C2406M02750.
  const std::vector<Expected> table = {
      {"SHFE.rb2405", "", {0x555376e28bc48e98ULL, 0x011a4d8c6b646a3eULL, 0x9963487b04abc218ULL, 43400}},
      {"SHFE.cu2405", "", {0x2a129e8d50b07907ULL, 0x3faf8518297a6e12ULL, 0x9ef97ced092c32c4ULL, 57800}},
      {"SHFE.au2406", "", {0x6d6ac0e490661693ULL, 0x6f3d5b952cd1e35eULL, 0xe254a22e8ca199cfULL, 68600}},
      {"INE.sc2405", "", {0x307429d81fb9ab57ULL, 0xe4adc82d61f426b4ULL, 0xdd9e9d7cd1803350ULL, 68600}},
      {"CZCE.SR405", "", {0x58a341c2180eeaf7ULL, 0xcb8df45809d83cf0ULL, 0x9af4f892ab2d69a9ULL, 43400}},
      {"DCE.m2405", "", {0xb6c24e949cbe8c5dULL, 0x07356181f0fd9b72ULL, 0xfdb90eb984e7c5eaULL, 43400}},
      {"CFFEX.IF2404", "", {0x868d468ef1963ad5ULL, 0xd52104b09652d7ebULL, 0xe1ddc718364a3ce3ULL, 30800}},
      {"LX.m@SHFE.rb", "", {0x555376e28bc48e98ULL, 0x011a4d8c6b646a3eULL, 0x9963487b04abc218ULL, 43400}},
      {"LX.i@SHFE.rb", "", {0x51f5209c71fd503fULL, 0x832758c109dba19bULL, 0x56edaf1bd7729314ULL, 43400}},
      {"SSE.600519", "", {0xc068afc0a45d25b0ULL, 0xdaddfed52302a6ceULL, 0x72bafb484e9ab6d8ULL, 6800}},
      {"SSE.510050", "", {0x3dd614513c131e9fULL, 0xb67d86005ed06200ULL, 0xe032dee67b6f652fULL, 6800}},
      {"", "SHFE.cu2405", {0x137317c140a8a6fdULL, 0x009b4ff91919afafULL, 0x49cfc8023b3db61fULL, 57800}},
      {"", "SSE.510050", {0x771acc3907647976ULL, 0xa0734123910204ddULL, 0xc7e4f97165dbcd12ULL, 6800}},
  };
  for (const Expected& row : table) {
    const std::string symbol = *row.symbol ? row.symbol : MiddleOption(row.option_of);
    const Pinned got = DigestOf(symbol);
    EXPECT_GT(got.ticks, 1'999) << symbol;
    char text[160];
    std::snprintf(text, sizeof text, "{0x%016llxULL, 0x%016llxULL, 0x%016llxULL, %lld}",
                  static_cast<unsigned long long>(got.in_order), static_cast<unsigned long long>(got.one_by_one),
                  static_cast<unsigned long long>(got.date_figures), static_cast<long long>(got.ticks));
    EXPECT_EQ(got.in_order, row.pinned.in_order) << symbol << " now gives " << text;
    EXPECT_EQ(got.one_by_one, row.pinned.one_by_one) << symbol << " now gives " << text;
    EXPECT_EQ(got.date_figures, row.pinned.date_figures) << symbol << " now gives " << text;
    EXPECT_EQ(got.ticks, row.pinned.ticks) << symbol << " now gives " << text;
  }
}

}  // namespace

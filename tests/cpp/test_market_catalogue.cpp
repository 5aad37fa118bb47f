// The product catalogue and what the engine derives from it for a date:
// contract months, expiries, option ladders with their adjusted contracts,
// continuous contracts and product indexes, and the records they become.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../engine/market/contract_calendar.h"
#include "../../engine/market/product_catalogue.h"
#include "../../engine/market/strike_grid.h"
#include "../../engine/market/synthetic_source.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/time.h"

namespace {

namespace market = gxlib::market;
namespace md = gxlib::md;

// Reads the text as exchange-local time, eight hours ahead of UTC. The epoch-time table below
// relies on this: At("1970-01-01 08:00:00") is instant 0.
int64_t At(const char* text) { return gxlib::StringToEpochNano(text, nullptr, 8, 0); }
// Dates are whole day counts, so the trading-calendar loop below can step through them with ++ and
// compare them with <.
int64_t Day(int year, int month, int day) { return market::DaysFromCivil({year, month, day}); }
// Gives the eight-digit YYYYMMDD form that the expected literals such as "20240311" use.
std::string DateText(int64_t days) { return market::FormatCompactDate(days); }

// Throws instead of returning null, so a mistyped key stops the test with its name rather than
// dereferencing a null pointer.
const market::ProductSpec& Product(const char* key) {
  const market::ProductSpec* product = market::BuiltinProductCatalogue().FindProduct(key);
  if (!product) throw std::logic_error(std::string("no product ") + key);
  return *product;
}

// ---------------------------------------------------------------- catalogue

struct ProductCase {
  const char* key;
  md::ProductClass product_class;
  // Whether the product has a night session; the test compares this with a non-empty night period
  // list.
  bool night;
};

class CatalogueProducts : public testing::TestWithParam<ProductCase> {};

// Besides the class and night flag, every listed product needs a positive tick, multiple and
// reference price and at least one day period.
TEST_P(CatalogueProducts, AreListedWithTheirClassAndSessions) {
  const auto& product = Product(GetParam().key);
  EXPECT_EQ(product.product_class, GetParam().product_class);
  // The night list is only checked for emptiness; its periods are not compared here.
  EXPECT_EQ(!product.trading_time.night.empty(), GetParam().night);
  EXPECT_GT(product.price_tick, 0.0);
  EXPECT_GT(product.volume_multiple, 0.0);
  EXPECT_GT(product.reference_price, 0.0);
  EXPECT_FALSE(product.trading_time.day.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Builtin, CatalogueProducts,
    testing::Values(ProductCase{"SHFE.cu", md::ProductClass::Future, true},
                    ProductCase{"SHFE.au", md::ProductClass::Future, true},
                    ProductCase{"SHFE.ag", md::ProductClass::Future, true},
                    ProductCase{"SHFE.rb", md::ProductClass::Future, true},
                    ProductCase{"INE.sc", md::ProductClass::Future, true},
                    ProductCase{"DCE.m", md::ProductClass::Future, true},
                    ProductCase{"DCE.i", md::ProductClass::Future, true},
                    ProductCase{"CZCE.SR", md::ProductClass::Future, true},
                    ProductCase{"CZCE.MA", md::ProductClass::Future, true},
                    ProductCase{"CFFEX.IF", md::ProductClass::Future, false},
                    ProductCase{"CFFEX.T", md::ProductClass::Future, false},
                    ProductCase{"CFFEX.IO", md::ProductClass::Option, false},
                    ProductCase{"GFEX.si", md::ProductClass::Future, false},
                    ProductCase{"SSE.600000", md::ProductClass::Stock, false},
                    ProductCase{"SZSE.000001", md::ProductClass::Stock, false},
                    ProductCase{"SSE.510050", md::ProductClass::Fund, false},
                    ProductCase{"SSE.510050_o", md::ProductClass::Option, false},
                    ProductCase{"SSE.000300", md::ProductClass::Index, false}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so "SHFE.cu"
      // becomes "SHFE_cu". The underscore in "SSE.510050_o" passes through unchanged.
      std::string name = info.param.key;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// The ids are compared as an ordered vector, so Exchanges() must return the exchanges in this
// exact order, not just this set.
TEST(Catalogue, CoversTheEightExchanges) {
  std::vector<std::string> ids;
  for (const auto& exchange : market::BuiltinProductCatalogue().Exchanges()) {
    ids.push_back(exchange.id);
    // The id is streamed so that a failure names the exchange with the empty name.
    EXPECT_FALSE(exchange.name.empty()) << exchange.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"SHFE", "INE", "DCE", "CZCE", "CFFEX", "GFEX", "SSE", "SZSE"}));
  // CZCE months carry three digits, which is why its codes read "SR405" rather than "SR2405" in
  // the listing and symbol cases.
  EXPECT_EQ(market::BuiltinProductCatalogue().FindProduct("CZCE.SR")->month_digits, 3);
}

struct BadCatalogueCase {
  std::string name;
  // The product text replaces the whole products array content, so a non-object or broken text
  // reaches the parser too.
  std::string product;  // one product object, placed into a valid catalogue
  // Only needs to occur somewhere in the thrown message, so the parser may add surrounding
  // context.
  std::string error;
};

// A futures product whose leading members are `head`, the rest valid.
std::string FutureProduct(const std::string& head) {
  // The head must end with a comma and a space, because the fixed tail opens directly with
  // "volume_multiple". price_tick is not in the tail, so the head alone decides whether it is
  // present and what type it has.
  return "{" + head +
         R"("volume_multiple": 10, "listing": {"near": 12}, "reference_price": 10, "daily_volatility": 0.01,
            "daily_volume": 10})";
}

class BadCatalogues : public testing::TestWithParam<BadCatalogueCase> {};

TEST_P(BadCatalogues, AreRefusedWithTheProductAndMemberNamed) {
  // The valid frame defines two period sets: "day", which is usable, and "bad", whose end comes
  // before its start. It has one SHFE exchange with four month digits and expiry on day 15. Every
  // case fails in its product alone.
  const std::string json = std::string(R"({"trading_periods": {"day": {"day": [["09:00:00", "15:00:00"]],
      "night": []}, "bad": {"day": [["09:00:00", "08:00:00"]], "night": []}},
      "exchanges": [{"id": "SHFE", "name": "x", "month_digits": 4, "option_symbol": "joined",
                     "futures_expiry": {"rule": "day_of_month", "day": 15}}],
      "products": [)") + GetParam().product + "]}";
  try {
    // A return instead of a throw counts as acceptance and fails the test.
    market::ParseProductCatalogue(json);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    // Only std::runtime_error is caught. Any other exception type escapes and fails the test as an
    // error. what() is printed when the expected fragment is missing.
    EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos) << error.what();
  }
}

// The messages name the product as "product SHFE.rb:" and quote the offending member or value. The
// last two cases break the document itself rather than a member.
INSTANTIATE_TEST_SUITE_P(
    Members, BadCatalogues,
    testing::Values(
        BadCatalogueCase{"TickAsText",
                         FutureProduct(R"("exchange": "SHFE", "product_id": "rb", "name": "x", "class": "FUTURE",
                                          "trading_time": "day", "price_tick": "1", )"),
                         "product SHFE.rb: 成员 'price_tick' 应为数字"},
        BadCatalogueCase{"TickMissing",
                         FutureProduct(R"("exchange": "SHFE", "product_id": "rb", "name": "x", "class": "FUTURE",
                                          "trading_time": "day", )"),
                         "product SHFE.rb: 成员 'price_tick' 缺失"},
        BadCatalogueCase{"UnknownClass",
                         FutureProduct(R"("exchange": "SHFE", "product_id": "rb", "name": "x", "class": "WHEAT",
                                          "trading_time": "day", "price_tick": 1, )"),
                         "成员 'class' 的值 'WHEAT' 无法识别"},
        BadCatalogueCase{"UnknownExchange",
                         FutureProduct(R"("exchange": "MOON", "product_id": "rb", "name": "x", "class": "FUTURE",
                                          "trading_time": "day", "price_tick": 1, )"),
                         "unknown exchange 'MOON'"},
        BadCatalogueCase{"UnknownPeriods",
                         FutureProduct(R"("exchange": "SHFE", "product_id": "rb", "name": "x", "class": "FUTURE",
                                          "trading_time": "lunch", "price_tick": 1, )"),
                         "no trading periods named 'lunch'"},
        BadCatalogueCase{"EmptyPeriod",
                         FutureProduct(R"("exchange": "SHFE", "product_id": "rb", "name": "x", "class": "FUTURE",
                                          "trading_time": "bad", "price_tick": 1, )"),
                         "trading period 09:00:00-08:00:00 is empty"},
        BadCatalogueCase{"NotAnObject", "42", "products[0]: 不是 JSON 对象"},
        BadCatalogueCase{"BrokenJson", "{", "JSON 无效, 偏移"}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- dates

struct ExpiryCase {
  const char* key;
  int year;
  int month;
  // The expected last trading date, in the same compact form DateText gives.
  const char* expiry;
};

class Expiries : public testing::TestWithParam<ExpiryCase> {};

// Also checks the expiry instant's time of day. substr(11, 8) takes HH:MM:SS out of "YYYY-MM-DD
// HH:MM:SS.ffffff"; for example "2024-05-15 15:00:00.000000" yields "15:00:00".
TEST_P(Expiries, FollowTheExchangeRule) {
  const auto& param = GetParam();
  const auto& product = Product(param.key);
  // The product and a {year, month} pair go in; the test shows only the resulting day, not how it
  // was found.
  EXPECT_EQ(DateText(market::ExpiryDate(product, {param.year, param.month})), param.expiry);
  EXPECT_EQ(market::FormatExchangeTime(market::ExpiryInstant(product, {param.year, param.month})).substr(11, 8),
            "15:00:00");
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Expiries,
    testing::Values(ExpiryCase{"SHFE.rb", 2024, 5, "20240515"},   // the 15th
                    ExpiryCase{"SHFE.cu", 2024, 6, "20240617"},   // the 15th is a Saturday
                    ExpiryCase{"INE.sc", 2024, 5, "20240430"},    // last trading date of the month before
                    ExpiryCase{"DCE.m", 2024, 5, "20240514"},     // 10th trading date
                    ExpiryCase{"CZCE.SR", 2024, 5, "20240514"},   // 10th trading date
                    ExpiryCase{"CFFEX.IF", 2024, 5, "20240517"},  // third Friday
                    ExpiryCase{"CFFEX.T", 2024, 6, "20240614"},   // second Friday
                    ExpiryCase{"SSE.510050_o", 2024, 6, "20240626"},  // fourth Wednesday
                    ExpiryCase{"DCE.m_o", 2024, 5, "20240416"},   // 12th trading date of the month before
                    ExpiryCase{"SHFE.cu_o", 2024, 6, "20240527"}),  // 5th last trading date of the month before
    [](const auto& info) {
      // Concatenating key, year and month keeps "DCE.m" and "DCE.m_o" apart. After stripping, they
      // give "DCEm20245" and "DCEmo20245".
      std::string name = std::string(info.param.key) + std::to_string(info.param.year) +
                         std::to_string(info.param.month);
      // Everything but letters and digits is dropped, including the underscore that gtest would
      // accept.
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }), name.end());
      return name;
    });

struct ListingCase {
  const char* key;
  std::vector<std::string> months;
};

class Listings : public testing::TestWithParam<ListingCase> {};

// The listing date is fixed, so every expected month list depends on that one day and on the
// calendar's holidays.
TEST_P(Listings, OnAMondayInMarch2024) {
  const auto& product = Product(GetParam().key);
  std::vector<std::string> codes;
  // MonthCode writes each month with the exchange's digit count: "2404" for SHFE, "405" for CZCE.
  for (const auto& month : market::ListedMonths(product, Day(2024, 3, 11))) {
    codes.push_back(market::MonthCode(product, month));
  }
  // Compared in order, so ListedMonths must return months ascending.
  EXPECT_EQ(codes, GetParam().months);
}

// The expected lists show that the listed months are not a simple run of consecutive months for
// every product. CFFEX.T has already dropped its March month on this date.
INSTANTIATE_TEST_SUITE_P(
    Rules, Listings,
    testing::Values(ListingCase{"CFFEX.IF", {"2403", "2404", "2406", "2409"}},
                    ListingCase{"CFFEX.T", {"2406", "2409", "2412"}},  // 2403 expired on the 8th
                    ListingCase{"CZCE.SR", {"403", "405", "407", "409", "411", "501"}},
                    ListingCase{"SHFE.au", {"2404", "2406", "2408", "2410", "2412", "2502"}},
                    ListingCase{"SSE.510050_o", {"2403", "2404", "2406", "2409"}}),
    [](const auto& info) {
      // Only letters and digits survive, so "SSE.510050_o" becomes "SSE510050o".
      std::string name = info.param.key;
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }), name.end());
      return name;
    });

// A Friday night session trades for Monday, and so does its continuation past midnight on
// Saturday. An instant after midnight on a Tuesday belongs to that Tuesday, as does the afternoon
// session.
TEST(TradingCalendar, PutsNightSessionsOnTheNextTradingDate) {
  EXPECT_EQ(DateText(market::TradingDateOf(At("2024-03-08 21:30:00"))), "20240311") << "Friday night trades Monday";
  EXPECT_EQ(DateText(market::TradingDateOf(At("2024-03-09 01:00:00"))), "20240311");
  EXPECT_EQ(DateText(market::TradingDateOf(At("2024-03-12 00:30:00"))), "20240312");
  EXPECT_EQ(DateText(market::TradingDateOf(At("2024-03-12 14:59:00"))), "20240312");
  // The span crosses a year end with holidays. Non-trading days are skipped because the ordinal
  // round trip is only required of trading dates.
  for (int64_t day = Day(2023, 12, 25); day < Day(2024, 1, 10); ++day) {
    if (!market::IsTradingDate(day)) continue;
    // Trading ordinals count trading dates without gaps: converting a date to its ordinal and back
    // returns the date, and the next trading date's ordinal is exactly one higher.
    EXPECT_EQ(market::DaysOfTradingOrdinal(market::TradingOrdinalOnOrAfter(day)), day);
    EXPECT_EQ(market::TradingOrdinalOnOrAfter(market::NextTradingDate(day)),
              market::TradingOrdinalOnOrAfter(day) + 1);
  }
}

// Every quote's exchange time is written from the text of the instant
// before: the table walks through the cases where parts of it are kept and
// where they must be written again, in this order, on one thread.
TEST(TradingCalendar, ExchangeTimeTextsFollowOneAnother) {
  // Nanoseconds per microsecond, the unit of the instants.
  constexpr int64_t kMicro = 1'000;
  // Nanoseconds per second.
  constexpr int64_t kSecond = 1'000'000'000;
  // The rows show that text truncates below the microsecond (+999 ns prints .000000). Before the
  // epoch, the fraction counts forward from the whole second below: 23:59:58 + 500 µs prints
  // .000500.
  const struct {
    int64_t instant;
    const char* text;
  } steps[] = {
      {At("2024-03-08 21:30:00"), "2024-03-08 21:30:00.000000"},
      {At("2024-03-08 21:30:00"), "2024-03-08 21:30:00.000000"},                      // the same instant
      {At("2024-03-08 21:30:00") + 999, "2024-03-08 21:30:00.000000"},                // under a microsecond
      {At("2024-03-08 21:30:00") + 7 * kMicro, "2024-03-08 21:30:00.000007"},         // the same second
      {At("2024-03-08 21:30:15") + 250'000 * kMicro, "2024-03-08 21:30:15.250000"},  // the same minute
      {At("2024-03-08 21:30:59") + 999'999 * kMicro, "2024-03-08 21:30:59.999999"},
      {At("2024-03-08 21:31:00"), "2024-03-08 21:31:00.000000"},                      // the next minute
      {At("2024-03-08 21:30:45"), "2024-03-08 21:30:45.000000"},                      // back a minute
      {At("2024-03-08 22:00:01") + 123'456 * kMicro, "2024-03-08 22:00:01.123456"},  // the next hour
      {At("2024-03-08 23:59:59") + 999'999 * kMicro, "2024-03-08 23:59:59.999999"},
      {At("2024-03-09 00:00:00"), "2024-03-09 00:00:00.000000"},                      // the next day
      {At("2024-03-09 00:00:00") - kSecond, "2024-03-08 23:59:59.000000"},            // and back
      {At("2024-12-31 08:09:10") + 10 * kMicro, "2024-12-31 08:09:10.000010"},
      {At("1969-12-31 23:59:58") + 500 * kMicro, "1969-12-31 23:59:58.000500"},      // before the epoch
      {At("1970-01-01 08:00:00"), "1970-01-01 08:00:00.000000"},                      // the epoch itself
      {0, "1970-01-01 08:00:00.000000"},
  };
  // FormatExchangeTime serves as the reference: at every step in the sequence, ExchangeTimeText
  // must produce the same text.
  for (const auto& step : steps) {
    // The instant is streamed so a mismatch shows which raw value went wrong.
    EXPECT_EQ(market::ExchangeTimeText(step.instant), step.text) << step.instant;
    EXPECT_EQ(market::FormatExchangeTime(step.instant), step.text) << step.instant;
  }
}

// ---------------------------------------------------------------- strikes

TEST(StrikeGrid, StepsChangeAtTierBounds) {
  // The fund option's strike steps, which change size at tier bounds; the expectations show 0.05
  // below 3.0 and 0.1 from 3.0 upward.
  const auto& steps = Product("SSE.510050_o").strike_steps;
  const market::StrikeGrid grid(steps);
  // Next and Previous take the step of the tier they move into. Up from 2.95 uses 0.05 and lands
  // on 3.0; down from 3.0 also uses 0.05, giving 2.95.
  EXPECT_DOUBLE_EQ(grid.Next(2.95), 3.0);
  EXPECT_DOUBLE_EQ(grid.Next(3.0), 3.1);
  EXPECT_DOUBLE_EQ(grid.Previous(3.1), 3.0);
  EXPECT_DOUBLE_EQ(grid.Previous(3.0), 2.95);
  // AtOrBelow rounds down onto the grid; 3.05 lies in the 0.1 tier and is therefore not a grid
  // point.
  EXPECT_DOUBLE_EQ(grid.AtOrBelow(3.07), 3.0);
  EXPECT_TRUE(grid.Contains(2.45));
  EXPECT_FALSE(grid.Contains(3.05));
  // The expected ladder runs from 2.8 to 3.4. At the bottom, 2.8 is two grid steps under 2.9, the
  // point at or below 2.93. At the top, 3.4 is two steps over 3.2, the point at or above 3.12.
  const auto ladder = grid.Ladder(2.93, 3.12, 2);
  EXPECT_EQ(ladder, (std::vector<double>{2.8, 2.85, 2.9, 2.95, 3.0, 3.1, 3.2, 3.3, 3.4}));
}

// ---------------------------------------------------------------- contracts

class DerivedInstruments : public testing::Test {
 protected:
  // Every test sees the frozen instant now. TearDown passes 0 to MockDateTime so that the frozen
  // time does not carry over into later tests.
  void SetUp() override { gxlib::MockDateTime(now); }
  void TearDown() override { gxlib::MockDateTime(0); }

  // An at of 0 means now, so instant 0 itself cannot be asked for. An unknown symbol throws, so
  // tests that expect a record fail loudly.
  md::Instrument Describe(const std::string& symbol, int64_t at = 0) {
    auto record = source.Describe(symbol, at == 0 ? now : at);
    if (!record) throw std::logic_error("unknown " + symbol);
    return *record;
  }

  // The listing date used in the Listings cases, at 10:00 exchange time during the day session.
  const int64_t now = At("2024-03-11 10:00:00");
  // Declared after now, so now is initialised first; the source is built from the same builtin
  // catalogue the free helpers read.
  market::SyntheticSource source{market::BuiltinProductCatalogue()};
};

TEST_F(DerivedInstruments, FutureRecordCarriesContractAndDayFigures) {
  const md::Instrument record = Describe("SHFE.rb2405");
  EXPECT_EQ(record.symbol, "SHFE.rb2405");
  // InstrumentID is the symbol after the exchange prefix; ProductID strips the month digits.
  EXPECT_EQ(record.InstrumentID(), "rb2405");
  EXPECT_EQ(record.ExchangeID(), "SHFE");
  EXPECT_EQ(record.ProductID(), "rb");
  EXPECT_EQ(record.instrument_name, "螺纹钢2405");
  EXPECT_EQ(record.ProductClass(), md::ProductClass::Future);
  EXPECT_DOUBLE_EQ(record.PriceTick(), 1.0);
  EXPECT_EQ(record.PriceDecs(), 0);
  EXPECT_DOUBLE_EQ(record.VolumeMultiple(), 10.0);
  EXPECT_FALSE(record.expired);
  // A description record comes from the catalogue, not from a tick, so it has no exchange time
  // text.
  EXPECT_TRUE(record.ExchangeTimeStr().empty()) << "information carries no quote";
  const auto& contract = record.Contract();
  EXPECT_EQ(contract.delivery_year, 2024);
  EXPECT_EQ(contract.delivery_month, 5);
  // The same rule and 15:00 close as the SHFE.rb case in Expiries.
  EXPECT_EQ(market::FormatExchangeTime(contract.expire_datetime), "2024-05-15 15:00:00.000000");
  EXPECT_DOUBLE_EQ(contract.margin, 3300.0);
  EXPECT_DOUBLE_EQ(contract.commission, 4.0);
  EXPECT_EQ(record.TradingTime().night, (std::vector<std::vector<std::string>>{{"21:00:00", "23:00:00"}}));
  EXPECT_EQ(record.TradingTime().day.size(), 3u);
  // ASSERT rather than EXPECT: any comparison with NaN is false, so the limit checks below would
  // fail without saying why.
  ASSERT_FALSE(std::isnan(record.pre_settlement));
  // The day's limits must lie strictly on either side of the previous settlement.
  EXPECT_GT(record.upper_limit, record.pre_settlement);
  EXPECT_LT(record.lower_limit, record.pre_settlement);
  EXPECT_GT(record.pre_open_interest, 0);
}

// rb2403 expires on the 15th at 15:00. These two instants bracket that moment by one second each
// way.
TEST_F(DerivedInstruments, ExpiredFlagTurnsAtTheLastTradingInstant) {
  EXPECT_FALSE(Describe("SHFE.rb2403", At("2024-03-15 14:59:59")).expired);
  EXPECT_TRUE(Describe("SHFE.rb2403", At("2024-03-15 15:00:01")).expired);
  // A contract long past expiry still resolves to a record, flagged expired, rather than being
  // unknown.
  EXPECT_TRUE(Describe("SHFE.cu2201").expired) << "old contracts stay known";
  EXPECT_FALSE(Describe("SSE.600000").expired);
  // A stock has no expiry: its expire_datetime is 0 and it is never flagged expired.
  EXPECT_EQ(Describe("SSE.600000").Contract().expire_datetime, 0);
}

struct SymbolCase {
  const char* symbol;
  bool known;
};

// Combines the frozen-clock fixture with a parameter, so every symbol is resolved at now.
class SymbolResolution : public DerivedInstruments, public testing::WithParamInterface<SymbolCase> {};

TEST_P(SymbolResolution, FollowsEachExchangesCodes) {
  // Calls the source directly instead of the Describe helper, since the helper would throw on the
  // unknown cases.
  EXPECT_EQ(source.Describe(GetParam().symbol, now).has_value(), GetParam().known);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SymbolResolution,
    testing::Values(SymbolCase{"SHFE.rb2405", true}, SymbolCase{"SHFE.RB2405", false},
                    SymbolCase{"SHFE.rb2413", false}, SymbolCase{"SHFE.rb2605", false},
                    SymbolCase{"CZCE.SR405", true}, SymbolCase{"CZCE.SR2405", false}, SymbolCase{"CZCE.SR404", false},
                    SymbolCase{"INE.sc2405", true}, SymbolCase{"GFEX.si2405", true}, SymbolCase{"CFFEX.IF2404", true},
                    SymbolCase{"CFFEX.IF2405", false}, SymbolCase{"SSE.510050", true},
                    SymbolCase{"SZSE.159919", true}, SymbolCase{"SSE.999999", false},
                    SymbolCase{"LX.m@SHFE.rb", true}, SymbolCase{"LX.i@DCE.m", true},
                    SymbolCase{"LX.m@SSE.510050", false}, SymbolCase{"rb2405", false}, SymbolCase{"", false}),
    [](const auto& info) {
      // The known or unknown suffix keeps the empty symbol's name non-empty ("_unknown").
      std::string name = std::string(info.param.symbol) + (info.param.known ? "_known" : "_unknown");
      for (char& c : name) {
        // The cast avoids passing a negative char value to isalnum, which the C library does not
        // accept.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST_F(DerivedInstruments, ContinuousContractFollowsTheMainContract) {
  const md::Instrument continuous = Describe("LX.m@SHFE.rb");
  // Continuous and index records live under the exchange "LX", and their instrument id is
  // everything after "LX.".
  EXPECT_EQ(continuous.ProductClass(), md::ProductClass::Cont);
  EXPECT_EQ(continuous.ExchangeID(), "LX");
  EXPECT_EQ(continuous.InstrumentID(), "m@SHFE.rb");
  EXPECT_EQ(continuous.ProductID(), "rb");
  EXPECT_EQ(continuous.Contract().underlying_symbol.str(), "SHFE.rb2405");
  // Within 30 days of its expiry the main contract rolls to the next main month.
  EXPECT_EQ(Describe("LX.m@SHFE.rb", At("2024-04-22 10:00:00")).Contract().underlying_symbol.str(), "SHFE.rb2410");
  // For IF, the main contract is March at now and April two days later.
  EXPECT_EQ(Describe("LX.m@CFFEX.IF").Contract().underlying_symbol.str(), "CFFEX.IF2403");
  EXPECT_EQ(Describe("LX.m@CFFEX.IF", At("2024-03-13 10:00:00")).Contract().underlying_symbol.str(), "CFFEX.IF2404");

  const md::Instrument index = Describe("LX.i@SHFE.rb");
  EXPECT_EQ(index.ProductClass(), md::ProductClass::Index);
  EXPECT_EQ(index.ExchangeID(), "LX");
  // An index carries no single underlying contract.
  EXPECT_TRUE(index.Contract().underlying_symbol.empty());
}

TEST_F(DerivedInstruments, OptionLadderSurroundsTheUnderlyingOnTheGrid) {
  const auto& product = Product("SSE.510050_o");
  const market::StrikeGrid grid(product.strike_steps);
  // The fund's previous close is the price the ladder must surround.
  const double underlying = Describe("SSE.510050").pre_close;
  std::set<std::string> months;
  std::map<std::string, std::set<double>> calls, puts;
  // Expired series are checked for their contract fields too, and are only then skipped.
  for (const md::Instrument& option : source.OptionsOn("SSE.510050", now)) {
    ASSERT_EQ(option.ProductClass(), md::ProductClass::Option);
    EXPECT_EQ(option.Contract().underlying_symbol.str(), "SSE.510050");
    EXPECT_EQ(option.Contract().exercise_type, md::ExerciseType::European);
    EXPECT_EQ(option.Contract().last_exercise_date.size(), 8u);
    // Exercise is European, so the last exercise instant is the expiry instant itself.
    EXPECT_EQ(option.Contract().last_exercise_datetime, option.Contract().expire_datetime);
    if (option.expired) continue;
    const std::string code = option.Contract().option_code.str();
    EXPECT_EQ(code, option.InstrumentID()) << "fund options are traded by their code";
    // Dividend-adjusted contracts carry an A and have off-grid strikes, so they are left to the
    // next test.
    if (code.find('A') != std::string::npos) continue;
    EXPECT_TRUE(grid.Contains(option.strike_price)) << option.symbol;
    // Characters 7 to 10 of the code are taken as the month, the same four-digit form the listings
    // use.
    const std::string month = code.substr(7, 4);
    months.insert(month);
    (option.option_class == md::OptionClass::Call ? calls : puts)[month].insert(option.strike_price);
  }
  // The same four months as the SSE.510050_o Listings case.
  EXPECT_EQ(months, (std::set<std::string>{"2403", "2404", "2406", "2409"}));
  for (const std::string& month : months) {
    const auto& strikes = calls[month];
    EXPECT_EQ(strikes, puts[month]) << "every strike has a call and a put";
    // At least strikes_each_side strikes on each side plus one near the price, so the iterator
    // steps below stay in range.
    ASSERT_GE(strikes.size(), 2u * product.strikes_each_side + 1);
    // The strikes_each_side-th strike from the bottom must lie under the price, and the same count
    // from the top must lie above it. With 4, for example, the fourth-lowest strike is below and
    // the fourth-highest is above.
    EXPECT_LT(*std::next(strikes.begin(), product.strikes_each_side - 1), underlying);
    EXPECT_GT(*std::prev(strikes.end(), product.strikes_each_side), underlying);
    // Every neighbouring pair must be one grid step apart, so the ladder has no holes.
    for (auto it = strikes.begin(); std::next(it) != strikes.end(); ++it) {
      EXPECT_DOUBLE_EQ(*std::next(it), grid.Next(*it)) << "the ladder has no gaps";
    }
  }
}

TEST_F(DerivedInstruments, DividendAdjustedFundOptionsCarryAnA) {
  // The 2023 adjustment (1 December) hit the series then listed: 2312, 2401,
  // 2403 and 2406. Of those, 2403 and 2406 still trade in March 2024.
  std::set<std::string> adjusted_months;
  for (const md::Instrument& option : source.OptionsOn("SSE.510050", now)) {
    const std::string code = option.Contract().option_code.str();
    if (option.expired || code.find('A') == std::string::npos) continue;
    // Only series that are still trading count, which is why the earlier listed months drop out.
    adjusted_months.insert(code.substr(7, 4));
    // Adjusted contracts carry a multiplier different from the standard series.
    EXPECT_DOUBLE_EQ(option.VolumeMultiple(), 10256.0);
    // The digits from position 12 on are the code strike in thousandths. For example, 2800 gives
    // 2.8, and the traded strike is expected near 2.8 × 0.975 = 2.73.
    const double code_strike = std::stoi(code.substr(12)) / 1000.0;
    // The tolerance of 0.00051 allows half of a 0.001 tick plus a little floating-point slack.
    EXPECT_NEAR(option.strike_price, code_strike * 0.975, 0.00051) << option.symbol;  // on the fund's tick
  }
  EXPECT_EQ(adjusted_months, (std::set<std::string>{"2403", "2406"}));
}

struct OptionCodeCase {
  const char* underlying;
  // Matched with regex_match, so the whole symbol must fit the pattern, not just part of it.
  const char* pattern;  // every option symbol of the underlying matches
};

class OptionCodes : public DerivedInstruments, public testing::WithParamInterface<OptionCodeCase> {};

TEST_P(OptionCodes, FollowTheExchangesStyle) {
  const auto options = source.OptionsOn(GetParam().underlying, now);
  // An empty list would let the loop pass vacuously, so it is refused up front.
  ASSERT_FALSE(options.empty());
  const std::regex pattern(GetParam().pattern);
  for (std::size_t i = 0; i < options.size(); ++i) {
    const md::Instrument& option = options[i];
    EXPECT_TRUE(std::regex_match(option.symbol, pattern)) << option.symbol;
    EXPECT_EQ(option.Contract().underlying_symbol.str(), GetParam().underlying);
    EXPECT_TRUE(option.Contract().option_code.str().find('A') == std::string::npos) << "no adjusted contracts";
    // Every seventh option, starting with the first, is resolved back. This checks that the
    // generated symbols parse to the same strike and side.
    if (i % 7 == 0) {
      const auto back = source.Describe(option.symbol, now);
      ASSERT_TRUE(back.has_value()) << option.symbol << " resolves back";
      EXPECT_EQ(back->strike_price, option.strike_price);
      EXPECT_EQ(back->option_class, option.option_class);
    }
  }
}

// SHFE and CZCE join the side letter directly to the month. DCE separates it with dashes. Options
// on SSE.000300 are listed as CFFEX.IO with a four-digit month.
INSTANTIATE_TEST_SUITE_P(
    Exchanges, OptionCodes,
    testing::Values(OptionCodeCase{"SHFE.cu2405", R"(SHFE\.cu2405[CP]\d+)"},
                    OptionCodeCase{"DCE.m2405", R"(DCE\.m2405-[CP]-\d+)"},
                    OptionCodeCase{"CZCE.SR405", R"(CZCE\.SR405[CP]\d+)"},
                    OptionCodeCase{"CZCE.MA405", R"(CZCE\.MA405[CP]\d+)"},
                    OptionCodeCase{"SSE.000300", R"(CFFEX\.IO\d{4}-[CP]-\d+)"}),
    [](const auto& info) {
      // Only letters and digits survive, so "CZCE.SR405" becomes "CZCESR405".
      std::string name = info.param.underlying;
      name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }), name.end());
      return name;
    });

}  // namespace

#pragma once
// The product catalogue: what each product of each exchange is (ticks,
// multiplier, margin and commission per lot, trading periods), how its
// contracts are listed and expire, and the figures the synthetic market
// moves it with. It is one JSON text compiled into the engine; every
// instrument the engine knows is derived from it for a date.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gxlib/records/md.h"

namespace gxlib::market {

// When a contract of a delivery month stops trading.
struct ExpiryRule {
  enum class Kind {
    kDayOfMonth,         // that day, or the next trading date when it is none
    kNthTradingDay,      // the n-th trading date of the month
    kNthLastTradingDay,  // the n-th trading date counted from the month's end
    kNthWeekday,         // the n-th given weekday (1 Monday .. 7 Sunday) of the month
  };
  Kind kind = Kind::kDayOfMonth;
  int day = 15;
  int n = 1;
  int weekday = 5;
  int month_offset = 0;  // -1: the rule applies to the month before delivery
};

// Which delivery months trade at a date: the first `near` live contracts of
// `months`, then the `quarter` live quarter-end contracts after them.
struct ListingRule {
  std::vector<int> months;  // 1 to 12, ascending
  int near = 0;
  int quarter = 0;
};

// Strikes up to `up_to` are spaced `step` apart; tiers ascend.
struct StrikeStep {
  double up_to = 0.0;
  double step = 0.0;
};

// A yearly dividend adjustment of fund options: contracts listed before it
// get strikes times `ratio`, a multiplier divided by it, and an "A" code.
struct OptionAdjustment {
  int month = 12;
  int day = 1;
  double ratio = 1.0;
};

enum class OptionSymbolStyle {
  kJoined,  // cu2405C72000, SR405C6300
  kDashed,  // m2405-C-3300, IO2405-C-3550
  kFund,    // 510050C2406M02450: code, C/P, yyMM, M/A, strike in thousandths
};

struct ExchangeSpec {
  std::string id;
  std::string name;
  int month_digits = 4;  // 3: CZCE writes the year with one digit
  OptionSymbolStyle option_symbol = OptionSymbolStyle::kJoined;
  std::optional<ExpiryRule> futures_expiry;
};

struct ProductSpec {
  std::string exchange_id;
  std::string product_id;
  std::string code;  // prefix of contract codes: the product id, for options the underlying's code
  std::string name;
  md::ProductClass product_class = md::ProductClass::Future;
  double price_tick = 0.0;
  std::int32_t price_decs = 0;
  double volume_multiple = 0.0;
  double margin = kNoPrice;
  double commission = kNoPrice;
  md::TradingTimeTable trading_time;
  std::int64_t tick_interval = 0;  // ns between ticks
  int month_digits = 4;
  OptionSymbolStyle option_symbol = OptionSymbolStyle::kJoined;

  // Futures and options.
  ListingRule listing;
  ExpiryRule expiry;
  std::vector<int> main_months;  // months whose contracts become the main contract
  int main_roll_days = 30;       // the main contract rolls this many days before expiry

  // The market's figures.
  double reference_price = 0.0;
  double daily_volatility = 0.0;
  double limit_ratio = 0.0;  // 0: no price limits
  std::int64_t daily_volume = 0;
  std::int64_t open_interest = 0;

  // Options: the underlying product "EXCHANGE.product"; a futures underlying
  // means the contract of the same delivery month.
  std::string underlying_product;
  md::ExerciseType exercise_type{};
  std::vector<StrikeStep> strike_steps;
  int strikes_each_side = 0;
  std::optional<OptionAdjustment> adjustment;

  std::string Key() const { return exchange_id + "." + product_id; }
  bool IsFuture() const { return product_class == md::ProductClass::Future; }
  bool IsOption() const { return product_class == md::ProductClass::Option; }
  // Stocks, funds and indexes: the product is its one instrument.
  bool IsSecurity() const { return !IsFuture() && !IsOption(); }
};

class ProductCatalogue {
 public:
  ProductCatalogue(std::vector<ExchangeSpec> exchanges, std::vector<ProductSpec> products);

  const std::vector<ExchangeSpec>& Exchanges() const { return exchanges_; }
  const std::vector<ProductSpec>& Products() const { return products_; }
  const ProductSpec* FindProduct(std::string_view key) const;  // "EXCHANGE.product"
  // Option products whose underlying is `product_key`.
  std::vector<const ProductSpec*> OptionsOf(std::string_view product_key) const;

 private:
  std::vector<ExchangeSpec> exchanges_;
  std::vector<ProductSpec> products_;
  std::map<std::string, std::size_t, std::less<>> by_key_;
};

// Parses a catalogue text; std::runtime_error naming the product and member
// of anything missing, mistyped or inconsistent.
ProductCatalogue ParseProductCatalogue(std::string_view json);

std::string_view BuiltinCatalogueJson();
const ProductCatalogue& BuiltinProductCatalogue();

// The class of a class name ("FUTURE", "OPTION", ...); nothing for another text.
std::optional<md::ProductClass> ProductClassNamed(std::string_view name);

// Decimal places of a price tick (0.2 → 1, 0.0001 → 4, 5 → 0).
std::int32_t PriceDecimalsOf(double price_tick);

}  // namespace gxlib::market

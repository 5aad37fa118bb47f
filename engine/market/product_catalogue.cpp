/*
 * Reads the product catalogue from JSON text, checking every member on the way. Exchanges are read
 * first; products follow in two passes, options last, since an option copies trading periods, tick
 * interval, reference price and volatility from its underlying, which must already be read. Names
 * in the text become enum values through small name tables, and errors throw through
 * JsonObjectReader::Fail with the place they were found. ProductCatalogue then indexes the
 * products by key, and the built-in catalogue is parsed once, on first use.
 */
#include "product_catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "json_reading.h"
#include "session_grid.h"

namespace gxlib::market {
namespace {

// Nanoseconds per millisecond: futures tick every 500 ms, securities every 3 s.
constexpr std::int64_t kMillis = 1'000'000;
constexpr std::int64_t kFuturesTickInterval = 500 * kMillis;
constexpr std::int64_t kSecuritiesTickInterval = 3'000 * kMillis;
// Prefix of every error location, as in "product catalogue: products[2]".
constexpr const char* kWhere = "product catalogue";

// A name in the text paired with its value; the tables are constexpr arrays searched in order.
template <class Value>
struct NamedValue {
  std::string_view name;
  Value value;
};

// Also serves ProductClassNamed, so both accept the same class names.
constexpr std::array<NamedValue<md::ProductClass>, 9> kProductClasses{{
    {"CONT", md::ProductClass::Cont},
    {"FUTURE", md::ProductClass::Future},
    {"OPTION", md::ProductClass::Option},
    {"COMBINE", md::ProductClass::Combine},
    {"INDEX", md::ProductClass::Index},
    {"SPOT", md::ProductClass::Spot},
    {"STOCK", md::ProductClass::Stock},
    {"BOND", md::ProductClass::Bond},
    {"FUND", md::ProductClass::Fund},
}};

constexpr std::array<NamedValue<ExpiryRule::Kind>, 4> kExpiryKinds{{
    {"day_of_month", ExpiryRule::Kind::kDayOfMonth},
    {"nth_trading_day", ExpiryRule::Kind::kNthTradingDay},
    {"nth_last_trading_day", ExpiryRule::Kind::kNthLastTradingDay},
    {"nth_weekday", ExpiryRule::Kind::kNthWeekday},
}};

constexpr std::array<NamedValue<OptionSymbolStyle>, 3> kOptionStyles{{
    {"joined", OptionSymbolStyle::kJoined},
    {"dashed", OptionSymbolStyle::kDashed},
    {"fund", OptionSymbolStyle::kFund},
}};

constexpr std::array<NamedValue<md::ExerciseType>, 2> kExerciseTypes{{
    {"A", md::ExerciseType::American},
    {"E", md::ExerciseType::European},
}};

// Linear search; a name not in the table fails naming the member and the value. Fail does not
// return, so no value is needed after the loop.
template <class Value, std::size_t N>
Value LookUp(const std::array<NamedValue<Value>, N>& table, const std::string& name, const JsonObjectReader& reader,
             const char* key) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.value;
  }
  reader.Fail(std::string("成员 '") + key + "' 的值 '" + name + "' 无法识别");
}

// The inclusive range is tested on the 64-bit value before narrowing, so a huge number fails
// instead of wrapping into range.
int RequiredSmallInteger(const JsonObjectReader& reader, const char* key, int low, int high) {
  const std::int64_t value = reader.RequiredInteger(key);
  if (value < low || value > high) {
    reader.Fail(std::string("member '") + key + "' must lie in " + std::to_string(low) + ".." + std::to_string(high));
  }
  return static_cast<int>(value);
}

double PositiveNumber(const JsonObjectReader& reader, const char* key) {
  const double value = reader.RequiredNumber(key);
  // Written as a negated comparison so that NaN fails as well as zero and negatives.
  if (!(value > 0.0)) reader.Fail(std::string("member '") + key + "' must be positive");
  return value;
}

// Each rule kind reads only its own members: day for a day of month, n for the nth or nth-last
// trading day, n and weekday for the nth weekday.
ExpiryRule ReadExpiryRule(const rapidjson::Value& value, const std::string& where) {
  const JsonObjectReader reader(value, where);
  ExpiryRule rule;
  rule.kind = LookUp(kExpiryKinds, reader.RequiredString("rule"), reader, "rule");
  switch (rule.kind) {
    case ExpiryRule::Kind::kDayOfMonth:
      rule.day = RequiredSmallInteger(reader, "day", 1, 31);
      break;
    case ExpiryRule::Kind::kNthTradingDay:
    case ExpiryRule::Kind::kNthLastTradingDay:
      rule.n = RequiredSmallInteger(reader, "n", 1, 20);
      break;
    case ExpiryRule::Kind::kNthWeekday:
      rule.n = RequiredSmallInteger(reader, "n", 1, 4);
      rule.weekday = RequiredSmallInteger(reader, "weekday", 1, 5);
      break;
  }
  // month_offset is optional; only 0 or -1 pass.
  rule.month_offset = static_cast<int>(reader.OptionalInteger("month_offset").value_or(0));
  if (rule.month_offset < -1 || rule.month_offset > 0) reader.Fail("member 'month_offset' must be 0 or -1");
  return rule;
}

// An absent list gives an empty one; values are checked, sorted and deduplicated, so [9, 3, 3, 12]
// gives [3, 9, 12].
std::vector<int> ReadMonths(const JsonObjectReader& reader, const char* key) {
  std::vector<int> months;
  for (std::int64_t month : reader.IntegerList(key)) {
    if (month < 1 || month > 12) reader.Fail(std::string("member '") + key + "' holds a month outside 1..12");
    months.push_back(static_cast<int>(month));
  }
  std::sort(months.begin(), months.end());
  months.erase(std::unique(months.begin(), months.end()), months.end());
  return months;
}

ListingRule ReadListingRule(const rapidjson::Value& value, const std::string& where) {
  const JsonObjectReader reader(value, where);
  ListingRule rule;
  rule.months = ReadMonths(reader, "months");
  // No months listed means every month.
  if (rule.months.empty()) rule.months = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  rule.near = RequiredSmallInteger(reader, "near", 1, 24);
  // quarter is optional and 0 when absent.
  rule.quarter = static_cast<int>(reader.OptionalInteger("quarter").value_or(0));
  if (rule.quarter < 0 || rule.quarter > 8) reader.Fail("member 'quarter' must lie in 0..8");
  return rule;
}

md::TradingTimeTable ReadTradingTime(const JsonObjectReader& periods_reader, const std::string& name) {
  // A product naming periods that do not exist fails with the name.
  const rapidjson::Value* value = periods_reader.Member(name.c_str());
  if (!value) periods_reader.Fail("no trading periods named '" + name + "'");
  const JsonObjectReader reader(*value, periods_reader.Where() + "." + name);
  md::TradingTimeTable table;
  const auto read_list = [&](const char* key, std::vector<std::vector<std::string>>& into) {
    for (const auto& period : reader.RequiredArray(key)) {
      into.push_back(reader.StringList(std::string("a period of '") + key + "'", period));
      // Each period must hold exactly a start and an end; more or fewer strings fail.
      if (into.back().size() != 2) reader.Fail(std::string("a period of '") + key + "' needs a start and an end");
    }
  };
  read_list("day", table.day);
  read_list("night", table.night);
  return table;
}

// position only builds the error location, such as exchanges[0].
ExchangeSpec ReadExchange(const rapidjson::Value& value, std::size_t position) {
  const JsonObjectReader reader(value, std::string(kWhere) + ": exchanges[" + std::to_string(position) + "]");
  ExchangeSpec exchange;
  exchange.id = reader.RequiredString("id");
  exchange.name = reader.RequiredString("name");
  exchange.month_digits = RequiredSmallInteger(reader, "month_digits", 3, 4);
  exchange.option_symbol = LookUp(kOptionStyles, reader.RequiredString("option_symbol"), reader, "option_symbol");
  // futures_expiry is optional; it serves futures products that give no expiry rule of their own.
  if (const rapidjson::Value* rule = reader.Member("futures_expiry")) {
    exchange.futures_expiry = ReadExpiryRule(*rule, reader.Where() + ".futures_expiry");
  }
  return exchange;
}

// Tiers are [up_to, step] pairs: every step positive, bounds strictly rising, at least one tier;
// [[10, 0.5], [50, 1]] passes, [[50, 1], [10, 0.5]] fails on the falling bound.
std::vector<StrikeStep> ReadStrikeSteps(const JsonObjectReader& reader) {
  std::vector<StrikeStep> steps;
  for (const auto& tier : reader.RequiredArray("strike_steps")) {
    // Types are tested before GetDouble, which asserts on a non-number.
    if (!tier.IsArray() || tier.Size() != 2 || !tier[0].IsNumber() || !tier[1].IsNumber()) {
      reader.Fail("member 'strike_steps' must hold [up_to, step] pairs of numbers");
    }
    const StrikeStep step{tier[0].GetDouble(), tier[1].GetDouble()};
    if (!(step.step > 0.0) || (!steps.empty() && !(step.up_to > steps.back().up_to))) {
      reader.Fail("member 'strike_steps' must have positive steps under ascending bounds");
    }
    steps.push_back(step);
  }
  if (steps.empty()) reader.Fail("member 'strike_steps' is empty");
  return steps;
}

// Holds the exchanges and products read so far; Exchange and Find search only these, so the order
// of reading decides what can be referred to.
class CatalogueReader {
 public:
  // root_ is declared before periods_ and so built first, which the initialiser of periods_ needs;
  // trading_periods must be present.
  explicit CatalogueReader(const rapidjson::Document& document)
      : root_(document, kWhere),
        periods_(*RequiredObject(root_, "trading_periods"), std::string(kWhere) + ": trading_periods") {}

  ProductCatalogue Read() {
    std::size_t position = 0;
    for (const auto& value : root_.RequiredArray("exchanges")) exchanges_.push_back(ReadExchange(value, position++));
    // Options are put aside with their position so that their error texts name the same index as
    // the text does.
    std::vector<std::pair<const rapidjson::Value*, std::size_t>> options;
    position = 0;
    for (const auto& value : root_.RequiredArray("products")) {
      const JsonObjectReader reader(value, std::string(kWhere) + ": products[" + std::to_string(position) + "]");
      // Only the class is read here; a product without one fails at this point.
      if (reader.RequiredString("class") == "OPTION") {
        options.emplace_back(&value, position);
      } else {
        AddProduct(ReadProduct(value, position, nullptr));
      }
      ++position;
    }
    // Options take periods and tick interval from their underlying, so they
    // are read once every other product is known.
    for (const auto& [value, index] : options) AddProduct(ReadProduct(*value, index, value));
    return ProductCatalogue(std::move(exchanges_), std::move(products_));
  }

 private:
  // Only presence is tested here.
  static const rapidjson::Value* RequiredObject(const JsonObjectReader& reader, const char* key) {
    const rapidjson::Value* member = reader.Member(key);
    if (!member) reader.Fail(std::string("member '") + key + "' is missing");
    return member;
  }

  // Exchanges are all read before products, so an unknown id is one no exchange declares.
  const ExchangeSpec& Exchange(const JsonObjectReader& reader, const std::string& id) const {
    for (const auto& exchange : exchanges_) {
      if (exchange.id == id) return exchange;
    }
    reader.Fail("unknown exchange '" + id + "'");
  }

  const ProductSpec* Find(const std::string& key) const {
    for (const auto& product : products_) {
      if (product.Key() == key) return &product;
    }
    return nullptr;
  }

  // A second product with the same key throws, naming the key.
  void AddProduct(ProductSpec product) {
    if (Find(product.Key())) throw std::runtime_error(std::string(kWhere) + ": product " + product.Key() + " twice");
    products_.push_back(std::move(product));
  }

  // option is only tested against null: when set, option terms are read in place of the product's
  // own periods, prices and limits.
  ProductSpec ReadProduct(const rapidjson::Value& value, std::size_t position, const rapidjson::Value* option) const {
    JsonObjectReader reader(value, std::string(kWhere) + ": products[" + std::to_string(position) + "]");
    ProductSpec product;
    product.exchange_id = reader.RequiredString("exchange");
    product.product_id = reader.RequiredString("product_id");
    // Rebuilt once exchange and product id are known, so later errors name the product by key
    // instead of position.
    reader = JsonObjectReader(value, std::string(kWhere) + ": product " + product.Key());
    const ExchangeSpec& exchange = Exchange(reader, product.exchange_id);
    product.name = reader.RequiredString("name");
    product.product_class = LookUp(kProductClasses, reader.RequiredString("class"), reader, "class");
    // code defaults to product_id; absent margin or commission keep kNoPrice.
    product.code = reader.OptionalString("code").value_or(product.product_id);
    product.price_tick = PositiveNumber(reader, "price_tick");
    product.price_decs = PriceDecimalsOf(product.price_tick);
    product.volume_multiple = PositiveNumber(reader, "volume_multiple");
    product.margin = reader.OptionalNumber("margin").value_or(kNoPrice);
    product.commission = reader.OptionalNumber("commission").value_or(kNoPrice);
    product.month_digits = exchange.month_digits;
    product.option_symbol = exchange.option_symbol;
    product.daily_volume = reader.RequiredInteger("daily_volume");
    product.open_interest = reader.OptionalInteger("open_interest").value_or(0);
    if (product.daily_volume <= 0 || product.open_interest < 0) {
      reader.Fail("members 'daily_volume' and 'open_interest' must be positive");
    }
    if (option) {
      ReadOptionTerms(reader, product);
    } else {
      product.trading_time = ReadTradingTime(periods_, reader.RequiredString("trading_time"));
      // The tick interval depends on the class: 3 s for securities, 500 ms for everything else.
      product.tick_interval = product.IsSecurity() ? kSecuritiesTickInterval : kFuturesTickInterval;
      // SessionGrid is built only to validate the periods with this interval; its
      // std::invalid_argument becomes a catalogue error naming the product.
      try {
        SessionGrid(product.trading_time, product.tick_interval);
      } catch (const std::invalid_argument& error) {
        reader.Fail(error.what());
      }
      product.reference_price = PositiveNumber(reader, "reference_price");
      product.daily_volatility = PositiveNumber(reader, "daily_volatility");
      product.limit_ratio = reader.OptionalNumber("limit_ratio").value_or(0.0);
      // limit_ratio defaults to 0 and must stay below 1, as 0.1 does.
      if (product.limit_ratio < 0.0 || product.limit_ratio >= 1.0) {
        reader.Fail("member 'limit_ratio' must lie in [0, 1)");
      }
    }
    // Futures and options need listing and expiry terms; other classes read none.
    if (product.IsFuture() || product.IsOption()) ReadContractTerms(reader, exchange, product);
    return product;
  }

  void ReadContractTerms(const JsonObjectReader& reader, const ExchangeSpec& exchange, ProductSpec& product) const {
    const rapidjson::Value* listing = reader.Member("listing");
    if (!listing) reader.Fail("member 'listing' is missing");
    product.listing = ReadListingRule(*listing, reader.Where() + ".listing");
    // Expiry comes from the product, else from the exchange default for futures only; an option
    // must give its own.
    if (const rapidjson::Value* expiry = reader.Member("expiry")) {
      product.expiry = ReadExpiryRule(*expiry, reader.Where() + ".expiry");
    } else if (exchange.futures_expiry && product.IsFuture()) {
      product.expiry = *exchange.futures_expiry;
    } else {
      reader.Fail("member 'expiry' is missing and the exchange has no default");
    }
    product.main_months = ReadMonths(reader, "main_months");
    // Main months default to the listing months, and main_roll_days to 30 when absent.
    if (product.main_months.empty()) product.main_months = product.listing.months;
    product.main_roll_days = static_cast<int>(reader.OptionalInteger("main_roll_days").value_or(30));
  }

  void ReadOptionTerms(const JsonObjectReader& reader, ProductSpec& product) const {
    product.underlying_product = reader.RequiredString("underlying");
    const ProductSpec* underlying = Find(product.underlying_product);
    // The underlying must be read already and not be an option; since options come in the second
    // pass, an option on an option fails here.
    if (!underlying || underlying->IsOption()) {
      reader.Fail("underlying '" + product.underlying_product + "' is no futures or securities product");
    }
    // Periods, tick interval, reference price and volatility are copied; limit_ratio only defaults
    // to the underlying's.
    product.trading_time = underlying->trading_time;
    product.tick_interval = underlying->tick_interval;
    product.reference_price = underlying->reference_price;
    product.daily_volatility = underlying->daily_volatility;
    product.limit_ratio = reader.OptionalNumber("limit_ratio").value_or(underlying->limit_ratio);
    product.exercise_type = LookUp(kExerciseTypes, reader.RequiredString("exercise_type"), reader, "exercise_type");
    product.strike_steps = ReadStrikeSteps(reader);
    product.strikes_each_side = RequiredSmallInteger(reader, "strikes_each_side", 1, 50);
    // The adjustment is optional; its ratio must lie strictly between 0 and 1, as 0.9 does, and
    // its day within 1..28.
    if (const rapidjson::Value* adjustment = reader.Member("adjustment")) {
      const JsonObjectReader terms(*adjustment, reader.Where() + ".adjustment");
      OptionAdjustment parsed;
      parsed.month = RequiredSmallInteger(terms, "month", 1, 12);
      parsed.day = RequiredSmallInteger(terms, "day", 1, 28);
      parsed.ratio = PositiveNumber(terms, "ratio");
      if (parsed.ratio >= 1.0) terms.Fail("member 'ratio' must be below 1");
      product.adjustment = parsed;
    }
  }

  JsonObjectReader root_;
  JsonObjectReader periods_;
  std::vector<ExchangeSpec> exchanges_;
  std::vector<ProductSpec> products_;
};

}  // namespace

// Same table as the catalogue reader; nothing for an unknown name.
std::optional<md::ProductClass> ProductClassNamed(std::string_view name) {
  for (const auto& entry : kProductClasses) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

// Multiplies by 10 until the value is whole within a relative tolerance: 0.2 becomes 2.0 after one
// step, giving 1; 0.05 needs two; 5 gives 0. With no whole value after ten steps the result is 10.
std::int32_t PriceDecimalsOf(double price_tick) {
  double scaled = price_tick;
  for (std::int32_t decimals = 0; decimals < 10; ++decimals) {
    if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, scaled)) return decimals;
    scaled *= 10.0;
  }
  return 10;
}

// Maps each key to its index in products_; emplace keeps the first of equal keys.
ProductCatalogue::ProductCatalogue(std::vector<ExchangeSpec> exchanges, std::vector<ProductSpec> products)
    : exchanges_(std::move(exchanges)), products_(std::move(products)) {
  for (std::size_t i = 0; i < products_.size(); ++i) by_key_.emplace(products_[i].Key(), i);
}

// An unknown key gives null.
const ProductSpec* ProductCatalogue::FindProduct(std::string_view key) const {
  const auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : &products_[it->second];
}

// Scans every product in catalogue order; an unknown key gives an empty list.
std::vector<const ProductSpec*> ProductCatalogue::OptionsOf(std::string_view product_key) const {
  std::vector<const ProductSpec*> options;
  for (const auto& product : products_) {
    if (product.IsOption() && product.underlying_product == product_key) options.push_back(&product);
  }
  return options;
}

// Syntax errors come from ParseJsonText, structure errors from the reader, both as exceptions.
ProductCatalogue ParseProductCatalogue(std::string_view json) {
  const rapidjson::Document document = ParseJsonText(std::string(json), kWhere);
  return CatalogueReader(document).Read();
}

// A function-local static: parsed on the first call, with initialisation guarded across threads;
// if parsing throws, the next call tries again.
const ProductCatalogue& BuiltinProductCatalogue() {
  static const ProductCatalogue catalogue = ParseProductCatalogue(BuiltinCatalogueJson());
  return catalogue;
}

}  // namespace gxlib::market

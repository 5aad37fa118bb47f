/*
 * Contract queries turn Python-side filters into symbol lists. Each first asks the engine to
 * subscribe the matching instrument information. Select then builds a temporary store view with a
 * lambda filter and copies out the records that have a latest value, in key order. Option filters
 * share PassesOption, while the finance query repeats those tests without dates and drops expired
 * contracts. The level queries pass their records to Classify, which keeps those with a chosen
 * exercise time and hands their strikes to SplitOptionLevels.
 */
#include "api/contract_queries.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "api/quotes.h"
#include "foundation/enum_tables.h"
#include "gxlib/records/md.h"
#include "gxlib/store_views.h"

namespace LxKit2 {
namespace {

using gxlib::md::Instrument;
namespace md = gxlib::md;
using RecordPtr = std::shared_ptr<const Instrument>;
using Filter = std::function<bool(const RecordPtr&)>;

// Strike differences below this count as equal; QueryOptions also takes a strike within it of zero
// to mean no strike filter.
constexpr double kStrikeTolerance = 1e-6;
// Start value of the nearest distance; a candidate becomes at the money only when its distance is
// strictly below this.
constexpr double kNoAtTheMoneyDistance = 20482048.0;
// The only underlyings QueryAllLevelFinanceOptions accepts; any other symbol throws after its
// options have been subscribed.
constexpr const char* kFinanceUnderlyings[] = {"SSE.000300", "SSE.510050", "SSE.510300", "SZSE.159919"};

uint8_t CodeOf(md::ProductClass product_class) { return static_cast<uint8_t>(product_class); }

bool HasNight(const Instrument& record) { return !record.TradingTime().night.empty(); }

// The part of the instrument id after its first "." (continuous contracts and
// indexes name their product there).
std::string AfterFirstDot(const std::string& text) {
  // For example, A.B.C gives B.C, and an id without a dot gives an empty text, which matches no
  // non-empty product id.
  const auto dot = text.find('.');
  return dot == std::string::npos ? std::string() : text.substr(dot + 1);
}

// The integer of `length` characters at `start` of the last-exercise date, as
// stoi reads it: a text that does not begin with a number there fails the query.
int32_t DatePart(const std::string& date, std::size_t start, std::size_t length) {
  // A date shorter than start throws the same exception type stoi would. A date of exactly start
  // characters gives an empty substring, on which stoi throws too. For example, 20240315 gives
  // 2024 at (0, 4) and 3 at (4, 2).
  if (date.size() < start) throw std::invalid_argument("stoi");
  return std::stoi(date.substr(start, length));
}

// Runs `filter` over the store's instrument table; the selected records in symbol order.
std::vector<RecordPtr> Select(LxPythonApi& api, Filter filter) {
  const auto view = gxlib::CreateStoreView<Instrument>(*api.RequireEngine(), std::move(filter));
  std::vector<RecordPtr> records;
  for (const auto& [key, node] : view->KeyMap()) {
    // Nodes without a latest record are skipped, so the result can be shorter than the view.
    if (RecordPtr record = node->latest) records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> SymbolsOf(const std::vector<RecordPtr>& records) {
  std::vector<std::string> symbols;
  symbols.reserve(records.size());
  for (const RecordPtr& record : records) symbols.push_back(record->symbol);
  return symbols;
}

struct OptionConditions {
  std::string underlying_symbol;
  std::string option_class;
  int32_t exercise_year = 0;
  int32_t exercise_month = 0;
  std::optional<bool> has_a;
};

// Class and underlying, option class, year, month, "A" mark, in that order;
// the year and month numbers are read whenever a record gets that far.
bool PassesOption(const Instrument& record, const OptionConditions& wanted) {
  const auto& contract = record.Contract();
  // Non-options, and options without an underlying symbol, never pass, whatever the other
  // conditions are.
  if (record.ProductClass() != md::ProductClass::Option || contract.underlying_symbol.str().empty()) return false;
  if (!wanted.underlying_symbol.empty() && contract.underlying_symbol.str() != wanted.underlying_symbol) return false;
  if (!wanted.option_class.empty() &&
      static_cast<uint8_t>(record.option_class) != EnumCode(OptionClass, wanted.option_class)) {
    return false;
  }
  const std::string date = contract.last_exercise_date.str();
  // Year 0 or month 0 means any, but the date is parsed before that test, so an unparsable date
  // throws even then.
  if (DatePart(date, 0, 4) != wanted.exercise_year && wanted.exercise_year != 0) return false;
  if (DatePart(date, 4, 2) != wanted.exercise_month && wanted.exercise_month != 0) return false;
  // has_a true keeps only option codes containing an A, and false only those without one; nullopt
  // skips the test.
  if (wanted.has_a && (contract.option_code.str().find('A') != std::string::npos) != *wanted.has_a) return false;
  return true;
}

OptionLevels Classify(const std::vector<RecordPtr>& records, double underlying_price,
                      const std::string& option_class, const std::set<int64_t>& exercise_times) {
  std::vector<LevelCandidate> candidates;
  for (const RecordPtr& record : records) {
    // An empty set of exercise times keeps every record.
    if (exercise_times.empty() || exercise_times.contains(record->Contract().last_exercise_datetime)) {
      candidates.push_back({record->symbol, record->strike_price});
    }
  }
  return SplitOptionLevels(std::move(candidates), underlying_price, option_class);
}

}  // namespace

std::string UnsupportedFinanceUnderlyingText(const std::string& underlying_symbol) {
  return "不支持的标的合约 " + underlying_symbol;
}

OptionLevels SplitOptionLevels(std::vector<LevelCandidate> candidates, double underlying_price,
                               const std::string& option_class) {
  OptionLevels levels;
  if (candidates.empty()) return levels;
  // The sort is stable, so candidates with equal strikes keep their symbol order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LevelCandidate& a, const LevelCandidate& b) { return a.strike_price < b.strike_price; });
  std::size_t at = 0;
  double nearest = kNoAtTheMoneyDistance;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double distance = std::fabs(candidates[i].strike_price - underlying_price);
    // Strict less-than keeps the first of equal distances. For example, strikes 2900, 3000 and
    // 3100 with price 3050 give distances 150, 50 and 50, so index 1 is at the money.
    if (distance < nearest) {
      nearest = distance;
      at = i;
    }
  }
  // Any class other than CALL is ordered as a put. For a call, strikes below the money go to
  // levels[0] and strikes above go to levels[2]; for a put it is the reverse.
  const bool call = option_class == "CALL";
  auto& below = call ? levels[0] : levels[2];
  auto& above = call ? levels[2] : levels[0];
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Continuing the example as a call: 2900 goes to levels[0], 3000 to levels[1] and 3100 to
    // levels[2].
    auto& level = i < at ? below : (i == at ? levels[1] : above);
    level.push_back(std::move(candidates[i].symbol));
  }
  return levels;
}

std::vector<std::string> QueryQuotes(LxPythonApi& api, const std::string& ins_class, const std::string& exchange_id,
                                     const std::string& product_id, std::optional<bool> expired,
                                     std::optional<bool> has_night) {
  // An empty class name means no class filter, and then Future, Cont and Index information are all
  // subscribed.
  const std::optional<uint8_t> class_code =
      ins_class.empty() ? std::nullopt : std::optional<uint8_t>(EnumCode(LxKit2::ProductClass, ins_class));
  const std::vector<uint8_t> classes =
      class_code ? std::vector<uint8_t>{*class_code}
                 : std::vector<uint8_t>{CodeOf(md::ProductClass::Future), CodeOf(md::ProductClass::Cont),
                                        CodeOf(md::ProductClass::Index)};
  SubscribeInstrumentInfo(api, "", product_id, exchange_id, classes, expired, has_night);
  return SymbolsOf(Select(api, [=](const RecordPtr& record) {
    const auto code = CodeOf(record->ProductClass());
    if (class_code && code != *class_code) return false;
    if (!exchange_id.empty() && record->ExchangeID() != exchange_id) return false;
    if (expired && record->expired != *expired) return false;
    if (!product_id.empty()) {
      // For Cont and Index records the product is read from the id; for all other classes it comes
      // from ProductID.
      const bool named_in_id = record->ProductClass() == md::ProductClass::Cont || record->ProductClass() == md::ProductClass::Index;
      if ((named_in_id ? AfterFirstDot(record->InstrumentID()) : record->ProductID()) != product_id) return false;
    }
    if (has_night && HasNight(*record) != *has_night) return false;
    return true;
  }));
}

std::vector<std::string> QueryContQuotes(LxPythonApi& api, const std::string& exchange_id,
                                         const std::string& product_id, std::optional<bool> has_night) {
  // Asks for both Cont and Future information with no exchange filter, since the exchange is
  // tested on the underlying below.
  SubscribeInstrumentInfo(api, "", product_id, "", {CodeOf(md::ProductClass::Cont), CodeOf(md::ProductClass::Future)},
                          std::nullopt, has_night);
  const auto selected = Select(api, [=](const RecordPtr& record) {
    if (record->ProductClass() != md::ProductClass::Cont) return false;
    if (!exchange_id.empty()) {
      // A continuous contract without its underlying fails the exchange test.
      const auto& underlying = record->Contract().underlying;
      const RecordPtr underlying_record = underlying ? underlying->current : nullptr;
      if (!underlying_record || underlying_record->ExchangeID() != exchange_id) return false;
    }
    if (!product_id.empty() && AfterFirstDot(record->InstrumentID()) != product_id) return false;
    if (has_night && HasNight(*record) != *has_night) return false;
    return true;
  });
  std::vector<std::string> underlyings;
  underlyings.reserve(selected.size());
  // The result lists each selected continuous contract's underlying symbol, not the continuous
  // symbol itself.
  for (const RecordPtr& record : selected) underlyings.push_back(record->Contract().underlying_symbol.str());
  return underlyings;
}

std::vector<std::string> QueryOptions(LxPythonApi& api, const std::string& underlying_symbol,
                                      const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
                                      double strike_price, std::optional<bool> expired, std::optional<bool> has_a) {
  SubscribeOptionsByUnderlying(api, underlying_symbol);
  // has_a is left out of PassesOption here because it is tested after the strike and expiry checks
  // below.
  const OptionConditions wanted{underlying_symbol, option_class, exercise_year, exercise_month, std::nullopt};
  // For a NaN strike, fabs is not below the tolerance, so the test runs and, through both_nan,
  // keeps only records whose strike is also NaN.
  const bool test_strike = !(std::fabs(strike_price) < kStrikeTolerance);
  return SymbolsOf(Select(api, [=](const RecordPtr& record) {
    if (!PassesOption(*record, wanted)) return false;
    if (test_strike) {
      const bool both_nan = std::isnan(record->strike_price) && std::isnan(strike_price);
      if (!both_nan && !(std::fabs(record->strike_price - strike_price) < kStrikeTolerance)) return false;
    }
    if (expired && record->expired != *expired) return false;
    if (has_a && (record->Contract().option_code.str().find('A') != std::string::npos) != *has_a) return false;
    return true;
  }));
}

OptionLevels QueryAllLevelOptions(LxPythonApi& api, const std::string& underlying_symbol, double underlying_price,
                                  const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
                                  std::optional<bool> has_a) {
  SubscribeOptionsByUnderlying(api, underlying_symbol);
  // Here has_a goes into PassesOption, so it is tested last among the option conditions.
  const OptionConditions wanted{underlying_symbol, option_class, exercise_year, exercise_month, has_a};
  const auto selected = Select(api, [=](const RecordPtr& record) { return PassesOption(*record, wanted); });
  return Classify(selected, underlying_price, option_class, {});
}

OptionLevels QueryAllLevelFinanceOptions(LxPythonApi& api, const std::string& underlying_symbol,
                                         double underlying_price, const std::string& option_class,
                                         const std::function<std::optional<std::vector<int32_t>>()>& read_nearbys,
                                         std::optional<bool> has_a) {
  SubscribeOptionsByUnderlying(api, underlying_symbol);
  if (std::find(std::begin(kFinanceUnderlyings), std::end(kFinanceUnderlyings), underlying_symbol) ==
      std::end(kFinanceUnderlyings)) {
    // The subscription above has already been requested when this throws.
    throw std::invalid_argument(UnsupportedFinanceUnderlyingText(underlying_symbol));
  }
  // nearbys is converted only now, so an unsupported underlying is reported before any conversion
  // error of nearbys.
  const std::optional<std::vector<int32_t>> nearbys = read_nearbys();
  if (!nearbys) throw std::invalid_argument(kNearbysInvalidText);
  const uint8_t class_code = EnumCode(OptionClass, option_class);
  const auto selected = Select(api, [=](const RecordPtr& record) {
    const auto& contract = record->Contract();
    if (record->ProductClass() != md::ProductClass::Option || contract.underlying_symbol.str().empty()) return false;
    if (!underlying_symbol.empty() && contract.underlying_symbol.str() != underlying_symbol) return false;
    if (!option_class.empty() && static_cast<uint8_t>(record->option_class) != class_code) return false;
    // Expired contracts are always dropped; this query has no expired argument.
    if (record->expired) return false;
    if (has_a && (contract.option_code.str().find('A') != std::string::npos) != *has_a) return false;
    return true;
  });
  std::set<int64_t> distinct;
  for (const RecordPtr& record : selected) distinct.insert(record->Contract().last_exercise_datetime);
  // Distinct last exercise times in ascending order, so index 0 is the nearest expiry.
  const std::vector<int64_t> ordered(distinct.begin(), distinct.end());
  std::set<int64_t> chosen;
  for (const int32_t n : *nearbys) {
    // Negative or too large indexes are ignored. For example, nearbys [0, 2, 5] with three times
    // t0 < t1 < t2 chooses t0 and t2.
    if (n >= 0 && static_cast<std::size_t>(n) < ordered.size()) chosen.insert(ordered[static_cast<std::size_t>(n)]);
  }
  return Classify(selected, underlying_price, option_class, chosen);
}

}  // namespace LxKit2

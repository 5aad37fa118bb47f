/*
 * Builds contract specifications from a product catalogue and resolves exchange-qualified symbols
 * back to them. Future, Continuous, Index, Security and Option each assemble one ContractSpec,
 * deriving codes and names from the calendar's month codes and StrikeText. ContractsOf and
 * OptionsOn list the contracts for a date. Resolve tries the derived exchange, a security, a
 * future, then an option. Option strikes come from Ladder, which reads closes of the underlying
 * from paths_, so the option paths are non-const.
 */
#include "contract_universe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "strike_grid.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// Continuous-contract and index prefixes under the derived exchange, each followed by the product
// key. ResolveDerived strips either prefix by the first one's length, so both must stay the same
// length.
constexpr std::string_view kContinuousPrefix = "m@";
constexpr std::string_view kIndexPrefix = "i@";

// The letter used in option codes and the text used in option names, per option class.
// OptionSeries adds both entries per strike, call first.
struct OptionLetters {
  md::OptionClass option_class;
  char letter;
  const char* name;
};
constexpr OptionLetters kOptionLetters[] = {
    {md::OptionClass::Call, 'C', "购"},
    {md::OptionClass::Put, 'P', "沽"},
};

// Any class other than Put maps to the call entry.
const OptionLetters& LettersOf(md::OptionClass option_class) {
  return option_class == md::OptionClass::Put ? kOptionLetters[1] : kOptionLetters[0];
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Always two year digits and two month digits, whatever the product's month_digits; 2024-05 gives
// 2405.
std::string FundMonthCode(YearMonth delivery) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d", delivery.year % 100, delivery.month);
  return text;
}

// The month part of an option code in the product's style; nothing when the
// text does not have that form. The rest of the code is checked by
// regenerating the series and comparing symbols.
std::optional<YearMonth> OptionMonthOf(const ProductSpec& option, std::string_view rest, std::int64_t trading_date) {
  // Fund-style codes put the option letter first, so the four month digits start at offset 1. For
  // example, rest C2406M02500 reads year 2024, month 6.
  if (option.option_symbol == OptionSymbolStyle::kFund) {
    if (rest.size() < 6) return std::nullopt;
    const std::string_view digits = rest.substr(1, 4);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    const int month = (digits[2] - '0') * 10 + (digits[3] - '0');
    if (month < 1 || month > 12) return std::nullopt;
    return YearMonth{2000 + (digits[0] - '0') * 10 + (digits[1] - '0'), month};
  }
  // Other styles put the product's month code right after the product code, and at least one
  // character must follow it.
  const auto digits = static_cast<std::size_t>(option.month_digits);
  if (rest.size() <= digits) return std::nullopt;
  return ParseMonthCode(option, rest.substr(0, digits), trading_date);
}

}  // namespace

// Formats to four decimals, then trims trailing zeros and a bare point: 2500.0 gives 2500, and
// 3.25 gives 3.25.
std::string StrikeText(double strike) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", strike);
  std::string result = text;
  result.erase(result.find_last_not_of('0') + 1);
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

// The instrument id and the name both append the same month code, to the product code and to the
// product name.
ContractSpec ContractUniverse::Future(const ProductSpec& product, YearMonth delivery) const {
  ContractSpec contract;
  contract.kind = ContractKind::kFuture;
  contract.product = &product;
  contract.exchange_id = product.exchange_id;
  contract.instrument_id = product.code + MonthCode(product, delivery);
  contract.symbol = JoinSymbol(contract.exchange_id, contract.instrument_id);
  contract.name = product.name + MonthCode(product, delivery);
  contract.delivery = delivery;
  contract.expire_datetime = ExpiryInstant(product, delivery);
  contract.volume_multiple = product.volume_multiple;
  return contract;
}

// Delivery and underlying symbol follow the main contract on trading_date, so both change as the
// main month rolls. No expiry is set.
ContractSpec ContractUniverse::Continuous(const ProductSpec& product, std::int64_t trading_date) const {
  const ContractSpec main = Future(product, MainMonth(product, trading_date));
  ContractSpec contract;
  contract.kind = ContractKind::kContinuous;
  contract.product = &product;
  contract.exchange_id = kDerivedExchange;
  contract.instrument_id = std::string(kContinuousPrefix) + product.Key();
  contract.symbol = JoinSymbol(contract.exchange_id, contract.instrument_id);
  contract.name = product.name + "主连";
  contract.delivery = main.delivery;
  contract.underlying_symbol = main.symbol;
  contract.volume_multiple = product.volume_multiple;
  return contract;
}

ContractSpec ContractUniverse::Index(const ProductSpec& product) const {
  ContractSpec contract;
  contract.kind = ContractKind::kIndex;
  contract.product = &product;
  contract.exchange_id = kDerivedExchange;
  contract.instrument_id = std::string(kIndexPrefix) + product.Key();
  contract.symbol = JoinSymbol(contract.exchange_id, contract.instrument_id);
  contract.name = product.name + "指数";
  contract.volume_multiple = product.volume_multiple;
  return contract;
}

// The symbol is the product key itself, not a joined exchange and instrument id.
ContractSpec ContractUniverse::Security(const ProductSpec& product) const {
  ContractSpec contract;
  contract.kind = ContractKind::kSecurity;
  contract.product = &product;
  contract.exchange_id = product.exchange_id;
  contract.instrument_id = product.product_id;
  contract.symbol = product.Key();
  contract.name = product.name;
  contract.volume_multiple = product.volume_multiple;
  return contract;
}

std::string ContractUniverse::UnderlyingSymbol(const ProductSpec& option, YearMonth delivery) const {
  return UnderlyingContract(option, delivery)->symbol;
}

// Throws std::logic_error when the underlying product is not in the catalogue. A futures
// underlying gives the future of the same delivery month; any other underlying gives its security,
// whatever the month.
std::optional<ContractSpec> ContractUniverse::UnderlyingContract(const ProductSpec& option, YearMonth delivery) const {
  const ProductSpec* underlying = catalogue_.FindProduct(option.underlying_product);
  if (!underlying) throw std::logic_error("option product " + option.Key() + " has no underlying product");
  return underlying->IsFuture() ? Future(*underlying, delivery) : Security(*underlying);
}

ContractSpec ContractUniverse::Option(const ProductSpec& product, YearMonth delivery, md::OptionClass option_class,
                                      double code_strike, const OptionAdjustment* adjustment) const {
  const OptionLetters& letters = LettersOf(option_class);
  const ProductSpec* underlying = catalogue_.FindProduct(product.underlying_product);
  ContractSpec contract;
  contract.kind = ContractKind::kOption;
  contract.product = &product;
  contract.exchange_id = product.exchange_id;
  contract.delivery = delivery;
  contract.option_class = option_class;
  contract.code_strike = code_strike;
  contract.adjusted = adjustment != nullptr;
  // An adjusted contract keeps the code strike in its symbol. Its strike is the code strike times
  // the ratio, rounded to the underlying's tick. Its multiplier is divided by the ratio and
  // rounded: ratio 1.1 with 10000 gives 9091.
  contract.strike = adjustment ? RoundToTick(code_strike * adjustment->ratio, underlying->price_tick,
                                             underlying->price_decs)
                               : code_strike;
  contract.volume_multiple = adjustment ? std::round(product.volume_multiple / adjustment->ratio)
                                        : product.volume_multiple;
  switch (product.option_symbol) {
    case OptionSymbolStyle::kJoined:
      contract.instrument_id = product.code + MonthCode(product, delivery) + letters.letter + StrikeText(code_strike);
      break;
    case OptionSymbolStyle::kDashed:
      contract.instrument_id = product.code + MonthCode(product, delivery) + "-" + letters.letter + "-" +
                               StrikeText(code_strike);
      break;
    case OptionSymbolStyle::kFund: {
      char strike[16];
      // Strike in thousandths over five digits, so 2.5 gives 02500; the A or M before it marks
      // adjusted or not.
      std::snprintf(strike, sizeof strike, "%05d", static_cast<int>(std::lround(code_strike * 1000.0)));
      contract.instrument_id =
          product.code + letters.letter + FundMonthCode(delivery) + (adjustment ? "A" : "M") + strike;
      contract.option_code = contract.instrument_id;
      break;
    }
  }
  contract.symbol = JoinSymbol(contract.exchange_id, contract.instrument_id);
  // The name shows the adjusted strike, while the symbol shows the code strike.
  contract.name = product.name + MonthCode(product, delivery) + letters.name + (adjustment ? "A" : "") +
                  StrikeText(contract.strike);
  contract.expire_datetime = ExpiryInstant(product, delivery);
  contract.underlying_symbol = UnderlyingSymbol(product, delivery);
  return contract;
}

// Futures read their own contract path, and securities and indexes read the product path rounded
// to the tick. A continuous contract recurses into the future that was main on that ordinal's
// date, and options throw.
double ContractUniverse::CloseOf(const ContractSpec& contract, std::int64_t ordinal) {
  const ProductSpec& product = *contract.product;
  switch (contract.kind) {
    case ContractKind::kFuture:
      return paths_.ContractClose(product, contract.symbol, ordinal);
    case ContractKind::kSecurity:
    case ContractKind::kIndex:
      return RoundToTick(paths_.ProductClose(product, ordinal), product.price_tick, product.price_decs);
    case ContractKind::kContinuous:
      return CloseOf(Future(product, MainMonth(product, DaysOfTradingOrdinal(ordinal))), ordinal);
    case ContractKind::kOption:
      break;
  }
  throw std::logic_error("options have no price path of their own");
}

std::vector<double> ContractUniverse::Ladder(const ProductSpec& option, YearMonth delivery, std::int64_t on_date) {
  const ContractSpec underlying = *UnderlyingContract(option, delivery);
  // Closes before the date only: the ladder of a day is known when it opens.
  const std::int64_t last = TradingOrdinalOnOrAfter(on_date) - 1;
  double low = CloseOf(underlying, last);
  double high = low;
  // The range spans the last kLadderWindow closes ending at `last`; `last` itself already seeded
  // both low and high.
  for (std::int64_t ordinal = last - kLadderWindow + 1; ordinal < last; ++ordinal) {
    const double close = CloseOf(underlying, ordinal);
    low = std::min(low, close);
    high = std::max(high, close);
  }
  return StrikeGrid(option.strike_steps).Ladder(low, high, option.strikes_each_side);
}

std::optional<std::int64_t> ContractUniverse::AdjustmentDate(const ProductSpec& option, YearMonth delivery,
                                                             std::int64_t trading_date) const {
  // The candidate is the first trading date on or after the rule's month and day, this year and
  // then last year. It counts only if it is not after trading_date or the month's expiry, and the
  // month was listed the trading date before it.
  if (!option.adjustment) return std::nullopt;
  const std::int64_t expiry = ExpiryDate(option, delivery);
  const int year = CivilFromDays(trading_date).year;
  for (int candidate = year; candidate >= year - 1; --candidate) {
    const std::int64_t date =
        TradingDateOnOrAfter(DaysFromCivil({candidate, option.adjustment->month, option.adjustment->day}));
    if (date > trading_date || date > expiry) continue;
    const auto before = ListedMonths(option, PreviousTradingDate(date));
    if (std::find(before.begin(), before.end(), delivery) != before.end()) return date;
  }
  return std::nullopt;
}

std::vector<ContractSpec> ContractUniverse::OptionSeries(const ProductSpec& option, YearMonth delivery,
                                                         std::int64_t trading_date) {
  std::vector<ContractSpec> series;
  const auto add = [&](const std::vector<double>& strikes, const OptionAdjustment* adjustment) {
    for (double strike : strikes) {
      for (const auto& letters : kOptionLetters) {
        series.push_back(Option(option, delivery, letters.option_class, strike, adjustment));
      }
    }
  };
  // Past expiry the ladder is frozen at the expiry date, so expired months still build their last
  // series.
  const std::int64_t on_date = std::min(trading_date, ExpiryDate(option, delivery));
  add(Ladder(option, delivery, on_date), nullptr);
  // When an adjustment applies, adjusted contracts are added, with strikes from the ladder as it
  // stood the trading date before the adjustment.
  if (const auto adjusted_on = AdjustmentDate(option, delivery, on_date)) {
    add(Ladder(option, delivery, PreviousTradingDate(*adjusted_on)), &*option.adjustment);
  }
  return series;
}

std::vector<YearMonth> ContractUniverse::MonthsOf(const ProductSpec& product, std::int64_t trading_date,
                                                  bool with_expired) const {
  std::vector<YearMonth> months;
  // Expired months come first, then listed months, each in delivery order.
  if (with_expired) months = RecentlyExpiredMonths(product, trading_date);
  for (const YearMonth& month : ListedMonths(product, trading_date)) months.push_back(month);
  return months;
}

std::vector<ContractSpec> ContractUniverse::ContractsOf(const ProductSpec& product, std::int64_t trading_date,
                                                        bool with_expired) {
  std::vector<ContractSpec> contracts;
  // A security has exactly one contract and no months.
  if (product.IsSecurity()) {
    contracts.push_back(Security(product));
    return contracts;
  }
  for (const YearMonth& month : MonthsOf(product, trading_date, with_expired)) {
    if (product.IsFuture()) {
      contracts.push_back(Future(product, month));
    } else {
      // Each option month expands into its full series, one call and one put per strike.
      for (auto& option : OptionSeries(product, month, trading_date)) contracts.push_back(std::move(option));
    }
  }
  // Each futures product also gets its continuous and index contracts, after its month contracts.
  if (product.IsFuture()) {
    contracts.push_back(Continuous(product, trading_date));
    contracts.push_back(Index(product));
  }
  return contracts;
}

std::vector<ContractSpec> ContractUniverse::OptionsOn(std::string_view underlying_symbol, std::int64_t trading_date,
                                                      bool with_expired) {
  std::vector<ContractSpec> options;
  const auto underlying = Resolve(underlying_symbol, trading_date);
  // Only a future or a security carries options; any other kind, or an unresolved symbol, gives an
  // empty list.
  if (!underlying || (underlying->kind != ContractKind::kFuture && underlying->kind != ContractKind::kSecurity)) {
    return options;
  }
  for (const ProductSpec* option : catalogue_.OptionsOf(underlying->product->Key())) {
    for (const YearMonth& month : MonthsOf(*option, trading_date, with_expired)) {
      // A futures underlying keeps only the option month equal to its delivery; a security keeps
      // every month.
      if (underlying->kind == ContractKind::kFuture && month != underlying->delivery) continue;
      for (auto& contract : OptionSeries(*option, month, trading_date)) options.push_back(std::move(contract));
    }
  }
  return options;
}

// The symbol splits at its first dot; with no dot nothing resolves. The first match wins, in the
// order derived, security, future, option.
std::optional<ContractSpec> ContractUniverse::Resolve(std::string_view symbol, std::int64_t trading_date) {
  const std::size_t dot = symbol.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view exchange_id = symbol.substr(0, dot);
  const std::string_view instrument_id = symbol.substr(dot + 1);
  if (exchange_id == kDerivedExchange) return ResolveDerived(instrument_id, trading_date);
  if (const ProductSpec* product = catalogue_.FindProduct(symbol); product && product->IsSecurity()) {
    return Security(*product);
  }
  if (auto future = ResolveFuture(exchange_id, instrument_id, trading_date)) return future;
  return ResolveOption(exchange_id, instrument_id, trading_date);
}

std::optional<ContractSpec> ContractUniverse::ResolveDerived(std::string_view instrument_id,
                                                             std::int64_t trading_date) const {
  const bool continuous = StartsWith(instrument_id, kContinuousPrefix);
  if (!continuous && !StartsWith(instrument_id, kIndexPrefix)) return std::nullopt;
  const ProductSpec* product = catalogue_.FindProduct(instrument_id.substr(kContinuousPrefix.size()));
  if (!product || !product->IsFuture()) return std::nullopt;
  return continuous ? Continuous(*product, trading_date) : Index(*product);
}

std::optional<ContractSpec> ContractUniverse::ResolveFuture(std::string_view exchange_id,
                                                            std::string_view instrument_id,
                                                            std::int64_t trading_date) const {
  // Every futures product of the exchange whose code prefixes the instrument id is tried in
  // catalogue order. The rest of the id must parse as a month known on trading_date.
  for (const ProductSpec& product : catalogue_.Products()) {
    if (!product.IsFuture() || product.exchange_id != exchange_id || !StartsWith(instrument_id, product.code)) {
      continue;
    }
    const auto month = ParseMonthCode(product, instrument_id.substr(product.code.size()), trading_date);
    if (month && IsKnownMonth(product, *month, trading_date)) return Future(product, *month);
  }
  return std::nullopt;
}

// Unlike ResolveFuture, this skips months already known on trading_date and returns the first date
// a not-yet-listed future month would list.
std::optional<std::int64_t> ContractUniverse::ListingDate(std::string_view symbol, std::int64_t trading_date) const {
  const std::size_t dot = symbol.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view exchange_id = symbol.substr(0, dot);
  const std::string_view instrument_id = symbol.substr(dot + 1);
  for (const ProductSpec& product : catalogue_.Products()) {
    if (!product.IsFuture() || product.exchange_id != exchange_id || !StartsWith(instrument_id, product.code)) {
      continue;
    }
    const auto month = ParseMonthCode(product, instrument_id.substr(product.code.size()), trading_date);
    if (!month || IsKnownMonth(product, *month, trading_date)) continue;
    if (auto date = FirstListedDate(product, *month, trading_date)) return date;
  }
  return std::nullopt;
}

std::optional<ContractSpec> ContractUniverse::ResolveOption(std::string_view exchange_id,
                                                            std::string_view instrument_id,
                                                            std::int64_t trading_date) {
  // An option resolves only by regenerating its month's series and finding an exact instrument id,
  // so a strike off the ladder gives nothing.
  for (const ProductSpec& product : catalogue_.Products()) {
    if (!product.IsOption() || product.exchange_id != exchange_id || !StartsWith(instrument_id, product.code)) {
      continue;
    }
    const auto month = OptionMonthOf(product, instrument_id.substr(product.code.size()), trading_date);
    if (!month || !IsKnownMonth(product, *month, trading_date)) continue;
    for (auto& contract : OptionSeries(product, *month, trading_date)) {
      if (contract.instrument_id == instrument_id) return std::move(contract);
    }
  }
  return std::nullopt;
}

}  // namespace gxlib::market

#pragma once
// Every instrument the catalogue yields for a trading date: futures of the
// listed months, options on a strike ladder around their underlying's recent
// prices, stocks, funds and indexes, and per futures product the continuous
// main contract "LX.m@EXCHANGE.product" and the product index
// "LX.i@EXCHANGE.product". Symbols resolve the other way, including
// contracts that have expired.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract_calendar.h"
#include "daily_path.h"
#include "product_catalogue.h"

namespace gxlib::market {

// The exchange id of continuous contracts and product indexes.
inline constexpr std::string_view kDerivedExchange = "LX";

enum class ContractKind { kFuture, kOption, kSecurity, kContinuous, kIndex };

struct ContractSpec {
  ContractKind kind = ContractKind::kFuture;
  const ProductSpec* product = nullptr;  // for options the option product
  std::string exchange_id;
  std::string instrument_id;
  std::string symbol;
  std::string name;
  YearMonth delivery;                // futures and options
  std::int64_t expire_datetime = 0;  // epoch ns; 0 when the instrument never expires
  // Options: the underlying; continuous contracts: the main contract of the date.
  std::string underlying_symbol;
  md::OptionClass option_class{};
  double strike = kNoPrice;       // after a dividend adjustment
  double code_strike = kNoPrice;  // as written in the code
  bool adjusted = false;
  double volume_multiple = 0.0;
  std::string option_code;  // the trading code that marks adjusted contracts with "A"

};

class ContractUniverse {
 public:
  ContractUniverse(const ProductCatalogue& catalogue, DailyPaths& paths) : catalogue_(catalogue), paths_(paths) {}

  // The contract `symbol` names at `trading_date`, or nothing.
  std::optional<ContractSpec> Resolve(std::string_view symbol, std::int64_t trading_date);

  // A futures contract `symbol` names that is not listed yet at
  // `trading_date`: the trading date it lists at. Nothing for any other
  // symbol, those that resolve included.
  std::optional<std::int64_t> ListingDate(std::string_view symbol, std::int64_t trading_date) const;

  // The contracts of one product: those trading at `trading_date`, and with
  // `with_expired` those that expired within the year before it. A futures
  // product also yields its continuous contract and its index.
  std::vector<ContractSpec> ContractsOf(const ProductSpec& product, std::int64_t trading_date, bool with_expired);

  // Options whose underlying is `underlying_symbol`.
  std::vector<ContractSpec> OptionsOn(std::string_view underlying_symbol, std::int64_t trading_date,
                                      bool with_expired);

  // The close of an instrument that has a price path of its own (futures,
  // securities, product indexes) on the trading date with `ordinal`.
  double CloseOf(const ContractSpec& contract, std::int64_t ordinal);

  // Trading dates of closes an option ladder is centred on.
  static constexpr int kLadderWindow = 40;

 private:
  ContractSpec Future(const ProductSpec& product, YearMonth delivery) const;
  ContractSpec Continuous(const ProductSpec& product, std::int64_t trading_date) const;
  ContractSpec Index(const ProductSpec& product) const;
  ContractSpec Security(const ProductSpec& product) const;
  ContractSpec Option(const ProductSpec& product, YearMonth delivery, md::OptionClass option_class,
                      double code_strike, const OptionAdjustment* adjustment) const;
  std::string UnderlyingSymbol(const ProductSpec& option, YearMonth delivery) const;
  std::optional<ContractSpec> UnderlyingContract(const ProductSpec& option, YearMonth delivery) const;

  std::vector<double> Ladder(const ProductSpec& option, YearMonth delivery, std::int64_t on_date);
  // The adjustment date that applies to a series at `trading_date`, if any.
  std::optional<std::int64_t> AdjustmentDate(const ProductSpec& option, YearMonth delivery,
                                             std::int64_t trading_date) const;
  std::vector<ContractSpec> OptionSeries(const ProductSpec& option, YearMonth delivery, std::int64_t trading_date);
  std::vector<YearMonth> MonthsOf(const ProductSpec& product, std::int64_t trading_date, bool with_expired) const;

  std::optional<ContractSpec> ResolveDerived(std::string_view instrument_id, std::int64_t trading_date) const;
  std::optional<ContractSpec> ResolveFuture(std::string_view exchange_id, std::string_view instrument_id,
                                            std::int64_t trading_date) const;
  std::optional<ContractSpec> ResolveOption(std::string_view exchange_id, std::string_view instrument_id,
                                            std::int64_t trading_date);

  const ProductCatalogue& catalogue_;
  DailyPaths& paths_;
};

// Strike text as contract codes write it: no trailing zeros ("3300", "2.45").
std::string StrikeText(double strike);

}  // namespace gxlib::market

/*
 * Builds instrument records for the synthetic market from contract specs. `Describe` fills a
 * record from the contract and its product, adds a shared contract part, and takes the day's
 * limits and previous levels from the market's tick at or before the given instant. Symbol
 * look-ups and contract lists are resolved through the market's universe at the trading date of
 * that instant. `Select` and `OptionsOn` gather such records and sort them by symbol; only
 * `Select` also drops repeated symbols.
 */
#include "synthetic_source.h"

#include <algorithm>

#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// The contract's kind decides the class; only a security falls through to its product's class.
md::ProductClass ClassOf(const ContractSpec& contract) {
  switch (contract.kind) {
    case ContractKind::kFuture:
      return md::ProductClass::Future;
    case ContractKind::kOption:
      return md::ProductClass::Option;
    case ContractKind::kContinuous:
      return md::ProductClass::Cont;
    case ContractKind::kIndex:
      return md::ProductClass::Index;
    case ContractKind::kSecurity:
      break;
  }
  return contract.product->product_class;
}

// The classes a product's instruments can have.
std::vector<md::ProductClass> ClassesOf(const ProductSpec& product) {
  // A futures product files its continuous contracts and indexes too, so a selector's product test
  // is offered all three classes.
  if (product.IsFuture()) return {md::ProductClass::Future, md::ProductClass::Cont, md::ProductClass::Index};
  return {product.product_class};
}

// Continuous contracts and indexes are filed under their futures product.
std::string ProductIdOf(const ContractSpec& contract) { return contract.product->product_id; }

// Delivery year and month are set only for futures and options. For an option the last exercise
// instant is its expiry, and the exercise date is that instant's local day as "YYYYMMDD". Margin,
// commission and trading time always come from the product.
std::shared_ptr<const md::InstrumentContract> ContractPartOf(const ContractSpec& contract) {
  const ProductSpec& product = *contract.product;
  auto part = std::make_shared<md::InstrumentContract>();
  part->underlying_symbol = contract.underlying_symbol;
  part->expire_datetime = contract.expire_datetime;
  if (contract.kind == ContractKind::kFuture || contract.kind == ContractKind::kOption) {
    part->delivery_year = contract.delivery.year;
    part->delivery_month = contract.delivery.month;
  }
  if (contract.kind == ContractKind::kOption) {
    part->last_exercise_datetime = contract.expire_datetime;
    part->last_exercise_date = FormatCompactDate(LocalDayOf(contract.expire_datetime));
    part->exercise_type = product.exercise_type;
    part->option_code = contract.option_code;
  }
  part->margin = product.margin;
  part->commission = product.commission;
  part->trading_time = product.trading_time;
  return part;
}

void SortBySymbol(std::vector<md::Instrument>& records) {
  std::sort(records.begin(), records.end(),
            [](const md::Instrument& a, const md::Instrument& b) { return a.symbol < b.symbol; });
}

}  // namespace

// The contract is adopted into the market before any of its ticks are looked up below.
md::Instrument SyntheticSource::Describe(const ContractSpec& contract, std::int64_t epoch_nano) {
  market_.Adopt(contract);
  const ProductSpec& product = *contract.product;
  md::Instrument record;
  record.symbol = contract.symbol;
  record.instrument_id = contract.instrument_id;
  record.instrument_name = contract.name;
  record.exchange_id = contract.exchange_id;
  record.product_id = ProductIdOf(contract);
  record.product_class = ClassOf(contract);
  record.price_tick = product.price_tick;
  record.price_decs = product.price_decs;
  record.volume_multiple = contract.volume_multiple;
  // An expiry of 0 means none, so such a contract is never expired; at exactly the expiry instant
  // it is not yet expired either.
  record.expired = contract.expire_datetime != 0 && epoch_nano > contract.expire_datetime;
  record.option_class = contract.option_class;
  record.strike_price = contract.strike;
  record.contract = ContractPartOf(contract);
  // With no tick by `epoch_nano`, the limits and previous-day levels keep the record's defaults.
  const auto index = market_.IndexAtOrBefore(contract.symbol, epoch_nano);
  if (index) {
    // The tick index is turned into a trading-date ordinal through the symbol's grid, and that
    // date's levels are read.
    const DayLevels levels = market_.LevelsOf(contract.symbol, market_.GridOf(contract.symbol).OrdinalOfIndex(*index));
    record.upper_limit = levels.upper_limit;
    record.lower_limit = levels.lower_limit;
    record.pre_close = levels.pre_close;
    record.pre_settlement = levels.pre_settlement;
    record.pre_open_interest = levels.pre_open_interest;
  }
  return record;
}

std::optional<md::Instrument> SyntheticSource::Describe(const std::string& symbol, std::int64_t epoch_nano) {
  // A symbol the universe cannot resolve on that trading date gives nothing.
  const auto contract = market_.Universe().Resolve(symbol, TradingDateOf(epoch_nano));
  if (!contract) return std::nullopt;
  return Describe(*contract, epoch_nano);
}

std::optional<std::int64_t> SyntheticSource::ListingDate(const std::string& symbol, std::int64_t epoch_nano) {
  return market_.Universe().ListingDate(symbol, TradingDateOf(epoch_nano));
}

std::vector<md::Instrument> SyntheticSource::Select(const InstrumentSelector& selector, std::int64_t epoch_nano) {
  std::vector<md::Instrument> records;
  const auto keep = [&](md::Instrument record) {
    if (selector.Matches(record)) records.push_back(std::move(record));
  };
  // Listed symbols are described one by one, and the product scan is skipped; an unresolved symbol
  // is left out, and each record still has to pass `Matches`.
  if (!selector.Symbols().empty()) {
    for (const std::string& symbol : selector.Symbols()) {
      if (auto record = Describe(symbol, epoch_nano)) keep(std::move(*record));
    }
  } else {
    const std::int64_t trading_date = TradingDateOf(epoch_nano);
    for (const ProductSpec& product : catalogue_.Products()) {
      // Whole products are skipped before any of their contracts is described.
      if (!selector.MayMatchProduct(product.exchange_id, product.product_id, ClassesOf(product))) continue;
      // Expired contracts are listed only when the selector asks for them.
      const auto contracts = market_.Universe().ContractsOf(product, trading_date, selector.WantsExpired());
      for (const ContractSpec& contract : contracts) keep(Describe(contract, epoch_nano));
    }
  }
  // `std::unique` removes only adjacent repeats, so the sort must come first; a symbol listed
  // twice in the selector yields one record.
  SortBySymbol(records);
  records.erase(std::unique(records.begin(), records.end(),
                            [](const md::Instrument& a, const md::Instrument& b) { return a.symbol == b.symbol; }),
                records.end());
  return records;
}

std::vector<md::Instrument> SyntheticSource::OptionsOn(const std::string& underlying_symbol, std::int64_t epoch_nano) {
  const std::int64_t trading_date = TradingDateOf(epoch_nano);
  std::vector<md::Instrument> records;
  // An empty underlying lists every contract of every option product, expired ones included.
  if (underlying_symbol.empty()) {
    for (const ProductSpec& product : catalogue_.Products()) {
      if (!product.IsOption()) continue;
      for (const ContractSpec& contract : market_.Universe().ContractsOf(product, trading_date, true)) {
        records.push_back(Describe(contract, epoch_nano));
      }
    }
  } else {
    // Expired options on the underlying are included here as well.
    for (const ContractSpec& contract : market_.Universe().OptionsOn(underlying_symbol, trading_date, true)) {
      records.push_back(Describe(contract, epoch_nano));
    }
  }
  // Records are sorted but, unlike `Select`, repeats are kept.
  SortBySymbol(records);
  return records;
}

}  // namespace gxlib::market

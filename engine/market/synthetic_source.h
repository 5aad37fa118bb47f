#pragma once
// The market source of the built-in catalogue: instruments derived for the
// engine clock's trading date, ticks from the synthetic market.
#include <memory>

#include "contract_universe.h"
#include "market_source.h"
#include "synthetic_market.h"

namespace gxlib::market {

class SyntheticSource final : public MarketSource {
 public:
  explicit SyntheticSource(const ProductCatalogue& catalogue) : catalogue_(catalogue), market_(catalogue) {}

  TickSource& Ticks() override { return market_; }
  SyntheticMarket& Market() { return market_; }

  std::optional<md::Instrument> Describe(const std::string& symbol, std::int64_t epoch_nano) override;
  std::optional<std::int64_t> ListingDate(const std::string& symbol, std::int64_t epoch_nano) override;
  std::vector<md::Instrument> Select(const InstrumentSelector& selector, std::int64_t epoch_nano) override;
  std::vector<md::Instrument> OptionsOn(const std::string& underlying_symbol, std::int64_t epoch_nano) override;

  // The record of a resolved contract as it stands at `epoch_nano`.
  md::Instrument Describe(const ContractSpec& contract, std::int64_t epoch_nano);

 private:
  const ProductCatalogue& catalogue_;
  SyntheticMarket market_;
};

}  // namespace gxlib::market

#pragma once
// Where the market service takes instruments and ticks from: the synthetic
// market over the built-in catalogue, or recorded files. Records come back
// without a quote and without the underlying's node (the service links it).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gxlib/records/md.h"
#include "instrument_selector.h"
#include "tick_source.h"

namespace gxlib::market {

class MarketSource {
 public:
  virtual ~MarketSource() = default;

  virtual TickSource& Ticks() = 0;

  // The instrument as it stands at `epoch_nano`: contract data and the
  // trading date's fixed figures (limits, previous close and settlement);
  // nothing when the symbol names no instrument.
  virtual std::optional<md::Instrument> Describe(const std::string& symbol, std::int64_t epoch_nano) = 0;

  // For a symbol Describe does not know at `epoch_nano` that names a
  // contract listed later: its listing date (local day number).
  virtual std::optional<std::int64_t> ListingDate(const std::string& symbol, std::int64_t epoch_nano) {
    (void)symbol;
    (void)epoch_nano;
    return std::nullopt;
  }

  // The instruments a request selects, ordered by symbol.
  virtual std::vector<md::Instrument> Select(const InstrumentSelector& selector, std::int64_t epoch_nano) = 0;

  // Options of an underlying, expired ones included; every option for an
  // empty symbol.
  virtual std::vector<md::Instrument> OptionsOn(const std::string& underlying_symbol, std::int64_t epoch_nano) = 0;
};

}  // namespace gxlib::market

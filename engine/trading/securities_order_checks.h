#pragma once
// The rules an order must pass before the counter takes it. A refused order
// leaves no record: the insert command finishes with the refusal.
//
// Checked before the quote is needed: direction, price type, volume, whole
// lots for buys, a positive limit price; then the instrument must be a
// security the store knows. Against the quote: the limit price within the
// price limits, the shares a sell needs (T+1), the funds a buy needs.
#include <optional>
#include <string>

#include "gxlib/commands/security.h"
#include "gxlib/node_db.h"
#include "securities_ledger.h"

namespace gxlib::securities_counter {

struct Refusal {
  int code = 0;
  std::string text;
};

std::optional<Refusal> CheckOrderFields(const security::InsertOrder& command);

// The instrument record of the command's symbol, or the refusal: unknown
// symbol, or an instrument that is no stock, fund or bond.
struct InstrumentLookup {
  ContentNodePtr<md::Instrument> node;
  std::optional<Refusal> refusal;
};
InstrumentLookup FindTradableInstrument(const MainNodeDb& node_db, const std::string& symbol);

// Needs the instrument's quote. `ledger` is the ordering account's.
std::optional<Refusal> CheckOrderAgainstQuote(const security::InsertOrder& command, const md::Instrument& quote,
                                              const SecuritiesLedger& ledger);

// Money a buy of `volume` shares at `price` takes: the amount and its fee.
double BuyFundsNeeded(double price, int32_t volume);

}  // namespace gxlib::securities_counter

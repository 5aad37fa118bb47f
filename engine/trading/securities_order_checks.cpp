/*
 * Applies the order-entry rules in stages, each returning the first refusal it meets or nothing
 * when the order passes. CheckOrderFields looks only at the command. FindTradableInstrument
 * resolves the symbol in the node store. CheckOrderAgainstQuote then weighs the command against
 * that instrument's latest quote and the ordering account's ledger. A caller chains the stages and
 * stops at the first refusal. The funds a buy needs come from BuyFundsNeeded: the amount plus the
 * buy fee.
 */
#include "securities_order_checks.h"

#include <array>
#include <cmath>
#include <functional>

#include "price_ticks.h"
#include "securities_counter_texts.h"
#include "securities_fees.h"
#include "securities_quote_matching.h"

namespace gxlib::securities_counter {
namespace {

using security::InsertOrder;

// Amounts below a tenth of a cent count as equal: sums of doubles drift.
constexpr double kMoneyTolerance = 1e-4;

using FieldCheck = std::function<std::optional<Refusal>(const InsertOrder&)>;

std::optional<Refusal> Refuse(int code, std::string text) { return Refusal{code, std::move(text)}; }

// Checks run in array order and the first refusal wins, so a bad direction is reported before a
// bad volume. The static array is built on first use and shared by every later call.
const std::array<FieldCheck, 5>& FieldChecks() {
  static const std::array<FieldCheck, 5> checks{
      [](const InsertOrder& c) {
        return c.direction == InsertOrder::kDirectionBuy || c.direction == InsertOrder::kDirectionSell
                   ? std::nullopt
                   : Refuse(kErrorBadRequest, DirectionInvalidText(c.direction));
      },
      [](const InsertOrder& c) {
        return c.price_type == InsertOrder::kPriceTypeLimit || c.price_type == InsertOrder::kPriceTypeAny
                   ? std::nullopt
                   : Refuse(kErrorBadRequest, PriceTypeInvalidText(c.price_type));
      },
      [](const InsertOrder& c) {
        return c.volume >= 1 ? std::nullopt : Refuse(kErrorBadRequest, VolumeInvalidText(c.volume));
      },
      [](const InsertOrder& c) {
        // Only buys must come in whole lots; a sell of any positive volume passes this check.
        return c.direction != InsertOrder::kDirectionBuy || c.volume % kSharesPerLot == 0
                   ? std::nullopt
                   : Refuse(kErrorRefused, BuyLotText(c.volume));
      },
      [](const InsertOrder& c) {
        // isfinite rejects NaN and infinity: NaN fails any comparison, but infinity would pass a
        // plain greater-than-zero test. Market orders skip the price check entirely.
        const bool valid = c.price_type != InsertOrder::kPriceTypeLimit ||
                           (std::isfinite(c.limit_price) && c.limit_price > 0.0);
        return valid ? std::nullopt : Refuse(kErrorBadRequest, LimitPriceInvalidText(c.limit_price));
      },
  };
  return checks;
}

bool IsTradableClass(md::ProductClass product_class) {
  static constexpr std::array kTradable{md::ProductClass::Stock, md::ProductClass::Fund, md::ProductClass::Bond};
  for (md::ProductClass tradable : kTradable) {
    if (product_class == tradable) return true;
  }
  return false;
}

std::optional<Refusal> CheckPriceLimits(const InsertOrder& command, const md::Instrument& quote) {
  if (command.price_type != InsertOrder::kPriceTypeLimit) return std::nullopt;
  const double price = command.limit_price;
  // A non-finite limit means no bound on that side, so an instrument without published limits
  // refuses nothing here.
  const bool below = std::isfinite(quote.lower_limit) && price < quote.lower_limit;
  const bool above = std::isfinite(quote.upper_limit) && price > quote.upper_limit;
  if (!below && !above) return std::nullopt;
  return Refuse(kErrorRefused, PriceOutsideLimitsText(price, quote.lower_limit, quote.upper_limit));
}

std::optional<Refusal> CheckPriceTick(const InsertOrder& command, const md::Instrument& quote) {
  if (command.price_type != InsertOrder::kPriceTypeLimit) return std::nullopt;
  // Only limit prices are checked against the tick; a market order has no price of its own.
  if (counter::IsWholeTicks(command.limit_price, quote.price_tick)) return std::nullopt;
  return Refuse(kErrorRefused, OffTickPriceText(quote.symbol, command.limit_price, quote.price_tick));
}

// A sell beyond its sellable shares gets one of two texts. With 200 sellable and 300 bought today,
// a sell of 400 is refused as needing today's shares (T+1). A sell of 600 exceeds even 500 and is
// refused as short.
std::optional<Refusal> CheckSellable(const InsertOrder& command, const SecuritiesLedger& ledger) {
  if (command.direction != InsertOrder::kDirectionSell) return std::nullopt;
  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  const int32_t sellable = ledger.SellableVolume(symbol);
  if (command.volume <= sellable) return std::nullopt;
  const int32_t bought_today = ledger.BoughtTodayVolume(symbol);
  if (bought_today > 0 && command.volume <= sellable + bought_today) {
    return Refuse(kErrorRefused, SellableTodayBoughtText(command.volume, sellable, bought_today));
  }
  return Refuse(kErrorRefused, SellableShortText(command.volume, sellable));
}

std::optional<Refusal> CheckFunds(const InsertOrder& command, const md::Instrument& quote,
                                  const SecuritiesLedger& ledger) {
  if (command.direction != InsertOrder::kDirectionBuy) return std::nullopt;
  double price = command.limit_price;
  int32_t volume = command.volume;
  // A market buy is priced by matching it against the quote now. The funds needed then use the
  // fill's price and volume, and that volume may be less than asked.
  if (command.price_type == InsertOrder::kPriceTypeAny) {
    const std::optional<Fill> fill = MatchOnArrival(quote, command.direction, std::nullopt, command.volume);
    if (!fill) return std::nullopt;  // no price to pay: the order is cancelled unfilled
    price = fill->price;
    volume = fill->volume;
  }
  const double needed = BuyFundsNeeded(price, volume);
  const double available = ledger.Account().available;
  // The tolerance lets a buy needing 1000.00005 pass with 1000.0 available.
  if (needed <= available + kMoneyTolerance) return std::nullopt;
  return Refuse(kErrorRefused, FundsShortText(needed, available));
}

}  // namespace

std::optional<Refusal> CheckOrderFields(const InsertOrder& command) {
  for (const FieldCheck& check : FieldChecks()) {
    if (auto refusal = check(command)) return refusal;
  }
  return std::nullopt;
}

// A missing node and a node without a latest quote both read as an unknown symbol.
InstrumentLookup FindTradableInstrument(const MainNodeDb& node_db, const std::string& symbol) {
  ContentNodePtr<md::Instrument> node = node_db.FindNode<md::Instrument>(symbol);
  if (!node || !node->latest) return {nullptr, Refusal{kErrorUnknownInstrument, UnknownInstrumentText(symbol)}};
  if (!IsTradableClass(node->latest->product_class)) {
    return {nullptr, Refusal{kErrorUnknownInstrument, NotSecurityText(symbol)}};
  }
  return {std::move(node), std::nullopt};
}

// The checks run in this order: price limits, tick, sellable shares, funds. Only the first refusal
// is returned.
std::optional<Refusal> CheckOrderAgainstQuote(const InsertOrder& command, const md::Instrument& quote,
                                              const SecuritiesLedger& ledger) {
  if (auto refusal = CheckPriceLimits(command, quote)) return refusal;
  if (auto refusal = CheckPriceTick(command, quote)) return refusal;
  if (auto refusal = CheckSellable(command, ledger)) return refusal;
  return CheckFunds(command, quote, ledger);
}

// Example: 100 shares at 12.5 give an amount of 1250, and the result is 1250 plus the fee TradeFee
// charges for a buy of 1250.
double BuyFundsNeeded(double price, int32_t volume) {
  const double amount = price * volume;
  return amount + TradeFee(security::kDirectionBuy, amount);
}

}  // namespace gxlib::securities_counter

/*
 * Carries out the securities trading calls of the Python API on the first account.
 * InsertStockOrder checks the engine, the texts and the volume, resolves the instrument and waits
 * for its first quote, then fills a gxlib security InsertOrder command and sends it through the
 * account, forwarding counter notices to the API's PrintNotice. CancelStockOrder sends a cancel by
 * order id the same way. Each getter requires an open engine through OpenFirstAccount before
 * reading the first account's records or tables, and keys are checked for NUL.
 */
#include "api/securities_forms.h"

#include <cmath>
#include <stdexcept>

#include "api/argument_checks.h"
#include "api/order_entry.h"
#include "api/quotes.h"
#include "gxlib/commands/security.h"

namespace LxKit2 {
namespace {

constexpr const char* kBuyText = "BUY";
constexpr const char* kSellText = "SELL";

std::string StockVolumeInvalidText(int32_t volume) {
  return "下单股数 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.";
}

std::string StockDirectionInvalidText(const std::string& direction) {
  return "下单方向 " + direction + " 错误, 请检查 direction 是否填写正确.";
}

// Any text but "BUY" would otherwise go out as a sell: a misspelt buy must
// not sell shares.
int32_t DirectionCode(const std::string& direction) {
  // Only these two exact, case-sensitive texts pass, so "buy" is refused rather than treated as
  // either side.
  if (direction == kBuyText) return gxlib::security::InsertOrder::kDirectionBuy;
  if (direction == kSellText) return gxlib::security::InsertOrder::kDirectionSell;
  throw std::invalid_argument(StockDirectionInvalidText(direction));
}

// A closed API object reaches nothing: its accounts outlive it and would
// still read (and, for a missing record, write) the engine's store.
LxBaseAccount& OpenFirstAccount(LxPythonApi& api) {
  api.RequireEngine();
  return FirstAccount(api);
}

}  // namespace

gxlib::ContentNodePtr<gxlib::security::Order> InsertStockOrder(LxPythonApi& api, const StockOrderRequest& request) {
  api.RequireEngine();
  RequireNoNul(request.symbol, "symbol");
  RequireNoNul(request.direction, "direction");
  // Zero or negative volumes are refused here; there is no lot-size check, so a volume of 150 goes
  // on to the counter.
  if (request.volume < 1) throw std::invalid_argument(StockVolumeInvalidText(request.volume));
  // The instrument is resolved and its first quote awaited before the direction or price is
  // examined, so an unknown symbol is reported ahead of a bad direction.
  const gxlib::md::InstrumentNodePtr instrument = EnsureInstrument(api, request.symbol);
  AwaitFirstQuote(api, request.symbol, instrument);
  LxBaseAccount& account = FirstAccount(api);
  // The symbol is split into exchange and instrument ids, "SSE.510300" giving the exchange and
  // instrument parts that the command carries separately.
  const gxlib::SymbolParts parts = gxlib::SplitSymbol(request.symbol);

  auto command = std::make_shared<gxlib::security::InsertOrder>(account.Key());
  command->exchange_id = parts.exchange_id;
  command->instrument_id = parts.instrument_id;
  command->direction = DirectionCode(request.direction);
  if (request.limit_price) {
    // The price is read only here, after every earlier check, so a limit_price that cannot be cast
    // to float raises only once the rest of the request has passed.
    const double price = request.limit_price();
    // An infinite price is no more a price than NaN.
    if (!std::isfinite(price)) throw std::invalid_argument(kStockPriceInvalidText);
    command->limit_price = price;
    command->price_type = gxlib::security::InsertOrder::kPriceTypeLimit;
  } else {
    // With no limit price the command keeps its default limit_price and is marked as an any-price
    // order.
    command->price_type = gxlib::security::InsertOrder::kPriceTypeAny;
  }
  command->volume = request.volume;
  // The account returns the order's node; the notice lambda only forwards counter texts to the API
  // for printing.
  return account.SendSecurityInsertOrder(command, [&api](const std::string& text) { api.PrintNotice(text); });
}

void CancelStockOrder(LxPythonApi& api, const std::optional<std::string>& order_id) {
  api.RequireEngine();
  // A None target reaches here as nullopt and is refused before the NUL check.
  if (!order_id) throw std::invalid_argument(kCancelTargetMissingText);
  RequireNoNul(*order_id, "order_or_order_id");
  FirstAccount(api).SendSecurityCancelOrder(*order_id, [&api](const std::string& text) { api.PrintNotice(text); });
}

gxlib::ContentNodePtr<gxlib::security::Account> GetStockAccount(LxPythonApi& api) {
  // Every getter goes through OpenFirstAccount, so after the API is closed they raise rather than
  // read the engine's store.
  return OpenFirstAccount(api).GetSecurityAccount();
}

gxlib::ContentNodePtr<gxlib::security::Position> GetStockPosition(LxPythonApi& api, const std::string& symbol) {
  LxBaseAccount& account = OpenFirstAccount(api);
  // The engine check runs before the key's NUL check, so a closed API reports that first.
  RequireNoNul(symbol, "symbol");
  return account.GetSecurityPosition(symbol);
}

gxlib::ContentNodePtr<gxlib::security::Order> GetStockOrder(LxPythonApi& api, const std::string& order_id) {
  LxBaseAccount& account = OpenFirstAccount(api);
  RequireNoNul(order_id, "order_id");
  return account.GetSecurityOrder(order_id);
}

gxlib::ContentNodePtr<gxlib::security::Trade> GetStockTrade(LxPythonApi& api, const std::string& trade_id) {
  LxBaseAccount& account = OpenFirstAccount(api);
  RequireNoNul(trade_id, "trade_id");
  return account.GetSecurityTrade(trade_id);
}

const gxlib::NodeMap<gxlib::security::Position>& GetStockPositionTable(LxPythonApi& api) {
  // The table is returned by reference into the account's store; the binding's reference_internal
  // ties its Python lifetime to the API object.
  return OpenFirstAccount(api).GetSecurityPositions();
}

const gxlib::NodeMap<gxlib::security::Order>& GetStockOrderTable(LxPythonApi& api) {
  return OpenFirstAccount(api).GetSecurityOrders();
}

const gxlib::NodeMap<gxlib::security::Trade>& GetStockTradeTable(LxPythonApi& api) {
  return OpenFirstAccount(api).GetSecurityTrades();
}

}  // namespace LxKit2

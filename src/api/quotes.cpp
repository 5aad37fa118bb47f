/*
 * Resolves symbols to instrument nodes of the engine's store and keeps live quotes subscribed for
 * the API object. A symbol missing from the store is requested with an information command and
 * then looked up again. Quote subscriptions name the registry's symbols together with the new
 * ones, and the registry grows only after the engine accepts. Each command takes a fresh id from
 * the API object, ExecuteCommand runs it to completion, and its error code is checked before any
 * result is used.
 */
#include "api/quotes.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "api/argument_checks.h"
#include "api/logging.h"
#include "api/subscriptions.h"
#include "foundation/instrument_serializer.h"
#include "gxlib/store_views.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

using gxlib::md::Instrument;
using gxlib::md::InstrumentNodePtr;
namespace md = gxlib::md;

// A class without a name in the product-class table; the engine cannot quote it.
constexpr uint8_t kUnquotedClassCode = 9;

// Store lookup only, nothing is requested; a closed API object throws from RequireEngine before
// the store is touched.
InstrumentNodePtr FindInstrument(LxPythonApi& api, const std::string& symbol) {
  return api.RequireEngine()->GetNodeDb()->FindNode<Instrument>(symbol);
}

void AddToQuoteCommand(gxlib::md::SubscribeQuote& command, const InstrumentNodePtr& node) {
  // A node with no latest record cannot be classified and is left out of the command.
  const std::shared_ptr<const Instrument> record = node->latest;
  if (!record) return;
  const auto code = static_cast<uint8_t>(record->ProductClass());
  if (code == kUnquotedClassCode) return;
  if (record->ProductClass() == md::ProductClass::Combine) {
    command.combinations.insert(node);
    return;
  }
  command.instruments.insert(node);
  // An option also brings its underlying into the command, so the underlying's quote is subscribed
  // along with it.
  if (record->ProductClass() == md::ProductClass::Option && record->Contract().underlying) {
    command.instruments.insert(record->Contract().underlying);
  }
}

}  // namespace

std::string InstrumentInfoFailedText(const std::string& symbol, const std::string& engine_text) {
  return "合约代码 " + symbol + " 信息订阅失败, " + engine_text;
}

std::string QuoteSubscriptionFailedText(const std::vector<std::string>& symbols, const std::string& engine_text) {
  std::string named;
  // Joins with commas: for {"a", "b"} the first pass adds "a" alone and the second ",b", giving
  // "a,b".
  for (const std::string& symbol : symbols) named += (named.empty() ? "" : ",") + symbol;
  return "合约代码 " + named + " 行情订阅失败, " + engine_text;
}

std::string UnknownSymbolText(const std::string& symbol) {
  return "合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.";
}

std::string NotListedText(const std::string& symbol, int64_t listing_day) {
  // The day number is scaled to nanoseconds since the epoch, so day 1 becomes 86,400,000,000,000
  // ns, and is then read back as a local date-time.
  const gxlib::LocalDateTime date = gxlib::EpochNanoToLocalDateTime(listing_day * 86'400'000'000'000LL, 0);
  // Room for any three numbers: an optimising build checks the widest case.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
  return "合约 " + symbol + " 此时尚未上市 (上市日期: " + text + "), 请检查合约代码或回测区间.";
}

// None is taken as true: an unset argument picks kExpiredAll, as True does; only False picks
// kExpiredLiveOnly.
uint8_t ExpiredSelector(std::optional<bool> expired) {
  return expired.value_or(true) ? gxlib::md::SubscribeObjectInfo::kExpiredAll
                                : gxlib::md::SubscribeObjectInfo::kExpiredLiveOnly;
}

// Same for night: None and True give kNightAny, and only False gives kNightWithout.
uint8_t NightSelector(std::optional<bool> has_night) {
  return has_night.value_or(true) ? gxlib::md::SubscribeObjectInfo::kNightAny
                                  : gxlib::md::SubscribeObjectInfo::kNightWithout;
}

bool SubscribeInstrumentInfo(LxPythonApi& api, const std::string& symbol, const std::string& product_id,
                             const std::string& exchange_id, const std::vector<uint8_t>& product_classes,
                             std::optional<bool> expired, std::optional<bool> has_night,
                             std::map<std::string, int64_t>* listing_days) {
  auto command = std::make_shared<gxlib::md::SubscribeObjectInfo>(api.NextCommandId());
  command->product_classes = product_classes;
  // An empty string leaves that filter unset on the command rather than filtering on an empty
  // value.
  if (!symbol.empty()) command->symbols = {symbol};
  if (!exchange_id.empty()) command->exchange_ids = {exchange_id};
  if (!product_id.empty()) command->product_ids = {product_id};
  command->expired = ExpiredSelector(expired);
  command->night = NightSelector(has_night);
  api.ExecuteCommand(command);
  // A refusal is both logged and thrown, so the function never returns false; true only follows an
  // accepted command.
  if (command->error_code != gxlib::UserCommand::kErrorNone) {
    LogError(kInstrumentInfoFailedLog + command->error_text);
    throw std::invalid_argument(InstrumentInfoFailedText(symbol, command->error_text));
  }
  // Overwrites the caller's map as a whole, and only after success, so a throw leaves it as it
  // was.
  if (listing_days != nullptr) *listing_days = command->listing_days;
  return true;
}

bool SubscribeOptionsByUnderlying(LxPythonApi& api, const std::string& underlying_symbol) {
  auto command = std::make_shared<gxlib::md::SubscribeOptionsByUnderlyingSymbol>(api.NextCommandId());
  command->underlying_symbols = {underlying_symbol};
  api.ExecuteCommand(command);
  if (command->error_code != gxlib::UserCommand::kErrorNone) {
    LogError(kInstrumentInfoFailedLog + command->error_text);
    // Unlike the information request, a refusal here is only logged and reported through the
    // return value.
    return false;
  }
  return true;
}

InstrumentNodePtr EnsureInstrument(LxPythonApi& api, const std::string& symbol) {
  RequireNoNul(symbol, "symbol");
  if (InstrumentNodePtr node = FindInstrument(api, symbol)) return node;
  std::map<std::string, int64_t> listing_days;
  // No filters but the symbol (no product classes, exchange or product id), and both selectors at
  // their None defaults, so expired and night contracts are included.
  SubscribeInstrumentInfo(api, symbol, "", "", {}, std::nullopt, std::nullopt, &listing_days);
  if (InstrumentNodePtr node = FindInstrument(api, symbol)) return node;
  // Still absent after the request: a listing date from the engine means the contract exists but
  // is not listed yet; otherwise the symbol is unknown.
  if (const auto listing = listing_days.find(symbol); listing != listing_days.end()) {
    throw std::invalid_argument(NotListedText(symbol, listing->second));
  }
  throw std::invalid_argument(UnknownSymbolText(symbol));
}

std::shared_ptr<gxlib::md::SubscribeQuote> SubscribeQuotes(LxPythonApi& api, const std::vector<std::string>& symbols) {
  auto command = std::make_shared<gxlib::md::SubscribeQuote>(api.NextCommandId());
  const auto node_db = api.RequireEngine()->GetNodeDb();
  const auto add_symbol = [&](const std::string& symbol) {
    // A node the engine has since dropped is skipped; the rest still go out.
    if (InstrumentNodePtr node = node_db->FindNode<Instrument>(symbol)) AddToQuoteCommand(*command, node);
  };
  // The registry remembers every symbol quoted so far; each command names
  // them all. The new ones join it only once the engine took them.
  std::set<std::string> named = Subscriptions(api).QuoteSymbols();
  // The set merges and orders: registry {"a"} with symbols ["b", "a"] gives {"a", "b"}, each named
  // once.
  named.insert(symbols.begin(), symbols.end());
  for (const std::string& symbol : named) add_symbol(symbol);
  return command;
}

void SendQuoteSubscription(LxPythonApi& api, const std::vector<std::string>& symbols) {
  const auto command = SubscribeQuotes(api, symbols);
  api.ExecuteCommand(command);
  if (command->error_code != gxlib::UserCommand::kErrorNone) {
    // The engine's text names the file and line it could not read; waiting
    // for the quote would only end in the network time-out.
    LogError(kQuoteSubscriptionFailedLog + command->error_text);
    throw std::runtime_error(QuoteSubscriptionFailedText(symbols, command->error_text));
  }
  SubscribeSymbol& registry = Subscriptions(api);
  for (const std::string& symbol : symbols) registry.AddQuote(symbol);
}

bool IsQuoteReady(const gxlib::MainNodeDb& node_db, const std::string& symbol) {
  const InstrumentNodePtr node = node_db.FindNode<Instrument>(symbol);
  if (!node) return false;
  // An absent snapshot counts as no quote yet.
  const std::shared_ptr<const Instrument> current = node->current;
  // A snapshot with an empty exchange time also counts as not quoted.
  return current && !current->ExchangeTimeStr().empty();
}

bool AreQuotesReady(const gxlib::MainNodeDb& node_db, const std::vector<std::string>& symbols) {
  // True for an empty list; otherwise it stops at the first symbol not yet quoted.
  for (const std::string& symbol : symbols) {
    if (!IsQuoteReady(node_db, symbol)) return false;
  }
  return true;
}

InstrumentNodePtr GetQuote(LxPythonApi& api, const std::string& symbol) {
  InstrumentNodePtr node = EnsureInstrument(api, symbol);
  // An entry in quote_views marks a symbol subscribed by an earlier call, even one whose wait then
  // timed out, so the call returns with no command and no wait.
  if (api.quote_views.contains(symbol)) return node;
  SendQuoteSubscription(api, {symbol});
  const auto node_db = api.RequireEngine()->GetNodeDb();
  // Stored before the wait, so that a time-out still leaves the symbol subscribed.
  api.quote_views[symbol] = gxlib::CreateStoreView<Instrument>(
      *api.RequireEngine(),
      [symbol](const std::shared_ptr<const Instrument>& record) { return record->symbol == symbol; });
  // The predicate reads both locals by reference; it is only called inside RunUntilQuoted, while
  // they still live.
  api.RunUntilQuoted([&node_db, &symbol] { return IsQuoteReady(*node_db, symbol); });
  return node;
}

std::vector<InstrumentNodePtr> GetQuoteList(LxPythonApi& api, const std::vector<std::string>& symbols) {
  // Every symbol is resolved before anything is sent, so an unknown one fails the whole call with
  // no subscription made.
  for (const std::string& symbol : symbols) EnsureInstrument(api, symbol);
  SendQuoteSubscription(api, symbols);
  const auto node_db = api.RequireEngine()->GetNodeDb();
  api.RunUntilQuoted([&node_db, &symbols] { return AreQuotesReady(*node_db, symbols); });
  std::vector<InstrumentNodePtr> nodes;
  nodes.reserve(symbols.size());
  // Looked up again after the wait, so the result follows the order and the repeats of `symbols`.
  for (const std::string& symbol : symbols) nodes.push_back(node_db->FindNode<Instrument>(symbol));
  return nodes;
}

std::string SerializeSymbolInfo(LxPythonApi& api, const std::vector<std::string>& symbols) {
  std::vector<Instrument> rows;
  rows.reserve(symbols.size());
  for (const std::string& symbol : symbols) {
    const InstrumentNodePtr node = EnsureInstrument(api, symbol);
    const std::shared_ptr<const Instrument> record = node->latest;
    // A node without a latest record has nothing to serialise and is reported as an unknown
    // symbol.
    if (!record) throw std::invalid_argument(UnknownSymbolText(symbol));
    rows.push_back(*record);
  }
  return InstrumentsToJsonArray(std::move(rows));
}

}  // namespace LxKit2

/*
 * Gives callers the futures records of an account chosen by a selector. Each accessor first
 * confirms that the API object is open and that the selector resolves to an account, then reads
 * from that account or straight from the engine's store. Trading units are read from a store view
 * of the first account's positions and deleted through the engine's trading-unit service. Margin
 * rates are asked of a direct CTP account.
 */
#include "api/record_accessors.h"

#include <set>
#include <stdexcept>

#include "accounts/accounts_direct_counter.h"
#include "accounts/trading_unit.h"
#include "api/argument_checks.h"
#include "api/quotes.h"
#include "gxlib/store_views.h"
#include "gxlib/trading_unit_service.h"

namespace LxKit2 {
namespace {

// Accounts always exist once the API object is made; a call after a failed
// start must still not reach through an empty pointer. A closed API object
// hands out no records: its accounts outlive it and would still read (and,
// for a missing record, write) the engine's store.
LxBaseAccount& RequireAccount(LxPythonApi& api, const AccountSelector& selector) {
  // Called only for its throw: a closed API object fails here, before any account is touched.
  api.RequireEngine();
  const std::shared_ptr<LxBaseAccount> account = ResolveAccount(api, selector);
  // A selector that resolves to no account ends in kNotAttachedText rather than a null
  // dereference.
  if (!account) throw std::runtime_error(kNotAttachedText);
  return *account;
}

}  // namespace

gxlib::ContentNodePtr<gxlib::future::Account> GetAccountRecord(LxPythonApi& api, const AccountSelector& selector,
                                                               int32_t trading_unit) {
  return RequireAccount(api, selector).GetAccount(trading_unit);
}

gxlib::ContentNodePtr<gxlib::future::Position> GetPositionRecord(LxPythonApi& api, const std::string& symbol,
                                                                 const AccountSelector& selector,
                                                                 int32_t trading_unit) {
  LxBaseAccount& account = RequireAccount(api, selector);
  // The account is resolved before the symbol is checked, so a closed or unattached API object
  // reports that first.
  RequireNoNul(symbol, "symbol");
  return account.GetPosition(symbol, trading_unit);
}

gxlib::ContentNodePtr<gxlib::future::Order> GetOrderRecord(LxPythonApi& api, const std::string& order_id,
                                                           const AccountSelector& selector) {
  const LxBaseAccount& account = RequireAccount(api, selector);
  RequireNoNul(order_id, "order_id");
  const std::shared_ptr<gxlib::LxApi> engine = api.RequireEngine();
  // Orders are found in the store directly, under a key built from the account's key and the order
  // id, not through the account.
  return engine->GetNodeDb()->FindNode<gxlib::future::Order>(
      gxlib::future::OrderBase::MakeKey(account.Key(), order_id));
}

gxlib::ContentNodePtr<gxlib::future::Trade> GetTradeRecord(LxPythonApi& api, const std::string& trade_id,
                                                           const AccountSelector& selector) {
  const LxBaseAccount& account = RequireAccount(api, selector);
  RequireNoNul(trade_id, "trade_id");
  return account.GetTrade(trade_id);
}

const gxlib::NodeMap<gxlib::future::Position>& GetPositionMap(LxPythonApi& api, const AccountSelector& selector,
                                                              int32_t trading_unit) {
  return RequireAccount(api, selector).GetPositions(trading_unit);
}

const gxlib::NodeMap<gxlib::future::Order>& GetOrderMap(LxPythonApi& api, const AccountSelector& selector,
                                                        int32_t trading_unit) {
  return RequireAccount(api, selector).GetOrders(trading_unit);
}

const gxlib::NodeMap<gxlib::future::Trade>& GetTradeMap(LxPythonApi& api, const AccountSelector& selector,
                                                        int32_t trading_unit) {
  return RequireAccount(api, selector).GetTrades(trading_unit);
}

std::vector<int32_t> GetTradingUnits(LxPythonApi& api) {
  const std::string account_key = FirstAccount(api).Key();
  const auto view = gxlib::CreateStoreView<gxlib::future::Position>(
      *api.RequireEngine(),
      [account_key](const std::shared_ptr<const gxlib::future::Position>& position) {
        // Unit 0 is excluded, and the view keeps only positions of the first account.
        return position && position->user_key.str() == account_key && position->unit_id != 0;
      });
  std::set<int32_t> units;
  for (const auto& [key, node] : view->KeyMap()) {
    const std::shared_ptr<const gxlib::future::Position> position = node ? node->latest : nullptr;
    // The set drops repeats and sorts: units 3, 1, 3 give [1, 3].
    if (position) units.insert(position->unit_id);
  }
  return {units.begin(), units.end()};
}

void DeleteTradingUnit(LxPythonApi& api, int32_t trading_unit) {
  constexpr uint32_t kHighestUnit = 99;
  // The unsigned cast folds the negative check into one comparison: -1 becomes 4294967295, which
  // is above 99 and is refused.
  if (static_cast<uint32_t>(trading_unit) > kHighestUnit) throw std::invalid_argument(kTradingUnitRangeText);
  const std::string account_key = FirstAccount(api).Key();
  api.RequireEngine()->GetTradingUnitService()->DeleteTradingUnit(account_key, trading_unit);
}

std::vector<double> GetMarginRates(LxPythonApi& api, const std::string& symbol, const AccountSelector& selector) {
  // Resolving the symbol first makes an unknown symbol fail with its own error before the account
  // kind is checked.
  EnsureInstrument(api, symbol);
  const std::shared_ptr<LxBaseAccount> account = ResolveAccount(api, selector);
  // The kind is checked before the cast; any other kind, or no account, ends in
  // kMarginRatesCtpOnlyText.
  auto* ctp = account && account->Kind() == account_kind::kLxCtp ? dynamic_cast<LxCtp*>(account.get()) : nullptr;
  if (ctp == nullptr) throw std::invalid_argument(kMarginRatesCtpOnlyText);
  // The account's notices go out through PrintNotice, so they are silent when printing is
  // disabled.
  return ctp->GetMarginRates(api.RequireEngine(), symbol, [&api](const std::string& text) { api.PrintNotice(text); });
}

}  // namespace LxKit2

/*
 * Builds and drives the API object's engine market-maker strategies: starting one for its single
 * account on a quoted instrument, naming its state, cancelling it with a bounded wait, and
 * stepping every started one after each update. Started strategies live in the API object's
 * market_makers list, which RunMarketMakers walks in order.
 */
#include "backtest/market_maker.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "api/api_texts.h"
#include "api/quotes.h"

namespace LxKit2 {

// Overflow is checked after every digit, so the int64 accumulator never exceeds ten times the
// bound plus nine. For example, "-2147483648" reaches exactly the bound 2147483648 and returns
// INT32_MIN, while "2147483648" throws.
int32_t ReadClockTimeText(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Kept as the magnitude; the negative range reaches one further.
  const int64_t bound = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
  int64_t value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > bound) throw std::invalid_argument(kTimeRangeFormatText);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::shared_ptr<gxlib::extension::MarketMakerStrategy> StartMarketMaker(LxPythonApi& api, const std::string& symbol) {
  const std::shared_ptr<gxlib::LxApi> engine = api.RequireEngine();
  // Several accounts are refused before an empty list is, so the key read below belongs to the
  // only account.
  if (api.accounts.size() > 1) throw std::invalid_argument(kMarketMakerAccountsText);
  if (api.accounts.empty()) throw std::runtime_error(kAccountListEmptyText);
  const std::string account_key = api.accounts.begin()->first;
  auto strategy = gxlib::extension::MarketMakerStrategy::Create(engine);
  // An unknown symbol fails here, before anything is started; the engine is
  // shared by every API object of the process and stays open.
  strategy->instrument = GetQuote(api, symbol);
  if (!strategy->instrument) throw std::invalid_argument(UnknownSymbolText(symbol));
  strategy->net_position_limit = 100;
  strategy->close_profit_limit = 10000.0;
  strategy->quote_spread_2 = 1;
  strategy->quote_volume_2 = 1;
  // Start receives the limits set above and a second pair of one tick and one lot; that pair is
  // zeroed only after Start returns.
  strategy->Start(account_key);
  // A second pair only when the strategy script asks for one.
  strategy->quote_spread_2 = 0;
  strategy->quote_volume_2 = 0;
  // Keeps the same strategy object from being listed twice, since each listed entry is stepped on
  // every update.
  if (std::find(api.market_makers.begin(), api.market_makers.end(), strategy) == api.market_makers.end()) {
    api.market_makers.push_back(strategy);
  }
  return strategy;
}

std::string MarketMakerStatus(const gxlib::extension::MarketMakerStrategy& strategy) {
  if (!strategy.running) return "NOT_RUNNING";
  return strategy.status_msg == gxlib::extension::kMarketMakerRunningText ? "RUNNING" : "PAUSE";
}

void CancelMarketMaker(gxlib::LxApi& engine, gxlib::extension::MarketMakerStrategy& strategy,
                       const std::string& reason, std::chrono::nanoseconds limit) {
  strategy.Cancel(reason);
  const auto start = std::chrono::steady_clock::now();
  while (strategy.HasAliveOrder() && std::chrono::steady_clock::now() - start <= limit) {
    // A non-blocking poll lets cancel results arrive, and Run lets the strategy react before
    // HasAliveOrder is checked again.
    engine.Poll(false);
    strategy.Run();
  }
}

void RunMarketMakers(const LxPythonApi& api) {
  for (const auto& strategy : api.market_makers) strategy->Run();
}

}  // namespace LxKit2

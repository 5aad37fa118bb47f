#pragma once
// The API object's side of the market maker: the engine strategy made for
// the API object's only account and one instrument, its status words, and a
// cancel that waits for the strategy's orders to go. Everything runs on the
// Python thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/python_api.h"
#include "gxlib/market_maker_strategy.h"

namespace LxKit2 {

inline constexpr const char* kMarketMakerAccountsText = "做市模块暂不支持多账户模式";
inline constexpr const char* kTimeRangeFormatText = "做市时间段格式错误.";
// How long cancel waits for the strategy's orders to end before it gives up.
inline constexpr std::chrono::seconds kMarketMakerCancelLimit{30};

// A clock-time text read as a decimal integer from its leading digits:
// leading blanks and a sign are allowed and reading stops at the first other
// character ("091000" is 91000, "abc" is 0). A value outside the 32-bit
// range is refused with std::invalid_argument (kTimeRangeFormatText).
int32_t ReadClockTimeText(const std::string& text);

// A started strategy quoting `symbol` for the API object's only account,
// appended to its market-maker list. Refusals, with nothing made: a closed
// API object (std::runtime_error kApiClosedText), several accounts
// (std::invalid_argument kMarketMakerAccountsText), an unknown symbol
// (std::invalid_argument; the engine stays open) and the quote wait's own
// failures.
std::shared_ptr<gxlib::extension::MarketMakerStrategy> StartMarketMaker(LxPythonApi& api, const std::string& symbol);

// "NOT_RUNNING", "RUNNING" (the running message exactly) or "PAUSE".
std::string MarketMakerStatus(const gxlib::extension::MarketMakerStrategy& strategy);

// Stops the strategy with `reason`, then polls the engine (never blocking)
// and steps the strategy until none of its orders works any more, or gives
// up silently after `limit`.
void CancelMarketMaker(gxlib::LxApi& engine, gxlib::extension::MarketMakerStrategy& strategy,
                       const std::string& reason, std::chrono::nanoseconds limit = kMarketMakerCancelLimit);

// One step of every market maker of the API object, in list order: the
// update loop's step after every round that changed records.
void RunMarketMakers(const LxPythonApi& api);

}  // namespace LxKit2

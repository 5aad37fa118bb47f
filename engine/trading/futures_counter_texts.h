#pragma once
// Error codes and texts of the simulated futures counter. A refused command
// finishes with one of these codes and its text; the texts reach the trader
// (placeholder orders, notices, exceptions), so they are written for them.
#include <cstdint>
#include <optional>
#include <string>

namespace gxlib::futures_counter {

// The engine's own command errors are 1001 to 1004; the futures counter's start here.
inline constexpr int kErrorBadRequest = 2001;         // a field of the command is invalid
inline constexpr int kErrorNotLoggedIn = 2002;        // no futures account under the command's key
inline constexpr int kErrorUnknownInstrument = 2003;  // the symbol names no tradable future
inline constexpr int kErrorRefused = 2004;            // the counter's rules refuse the order or transfer
inline constexpr int kErrorOrderNotFound = 2005;
inline constexpr int kErrorOrderFinished = 2006;
inline constexpr int kErrorBackendUnavailable = 2007;  // the login names a back end not served here

// A resting limit order while its market is shut; the next open when known.
std::string MarketClosedWaitingText(std::optional<int64_t> next_open);
std::string EmptyKeyText();
std::string NotLoggedInText(const std::string& key);
std::string SymbolFormatText(const std::string& symbol);
std::string UnknownInstrumentText(const std::string& symbol);
std::string NotFutureText(const std::string& symbol);
std::string ExpiredText(const std::string& symbol);
std::string NoVolumeMultipleText(const std::string& symbol);
std::string PriceOutsideLimitsText(const std::string& symbol, double price, double lower, double upper, int decimals);
std::string NoMarginText(const std::string& symbol);
std::string NoCommissionText(const std::string& symbol);
std::string FundsShortText(double margin, double commission, double available);
std::string PositionShortText(const std::string& symbol, int32_t volume, int32_t closable);
std::string DuplicateOrderIdText(const std::string& order_id);
std::string TradingUnitFailedText(const std::string& reason);
std::string OrderNotFoundText(const std::string& order_id);
std::string OrderFinishedText(const std::string& order_id);
std::string TransferAmountText(double amount);
std::string TransferDirectionText(int direction);
std::string TransferOverdrawnText(double amount, double balance);
std::string RateValueText(const std::string& what, double value);
std::string OffTickPriceText(const std::string& symbol, double price, double tick);
std::string DayEndNoticeText(const std::string& order_id, const std::string& symbol, const std::string& trading_day);

}  // namespace gxlib::futures_counter

#pragma once
// Error codes and texts of the simulated securities counter. A refused
// command finishes with one of these codes and its text; the texts are what
// the strategy sees (notices, status messages), so they are written for it.
#include <cstdint>
#include <string>

namespace gxlib::securities_counter {

// The engine's own command errors are 1001 to 1004; the counter's start here.
inline constexpr int kErrorBadRequest = 3001;         // a field of the command is invalid
inline constexpr int kErrorNotLoggedIn = 3002;        // no securities account under the command's key
inline constexpr int kErrorUnknownInstrument = 3003;  // the symbol names no tradable security
inline constexpr int kErrorRefused = 3004;            // the counter's rules refuse the order
inline constexpr int kErrorOrderNotFound = 3005;
inline constexpr int kErrorOrderFinished = 3006;
inline constexpr int kErrorBackendUnavailable = 3007;  // the login names a back end not served here

// Texts of the engine itself.
inline constexpr char kEngineClosedText[] = "engine closed";

// Status messages of orders.
inline constexpr char kStatusNoFill[] = "未成交";
inline constexpr char kStatusPartFilled[] = "部分成交";
inline constexpr char kStatusFilled[] = "全部成交";
inline constexpr char kStatusCancelled[] = "已撤单";
inline constexpr char kStatusMarketNoPrice[] = "市价委托无对手盘可成交, 已撤单";
inline constexpr char kStatusMarketRestCancelled[] = "市价委托剩余部分无对手量, 已撤单";
inline constexpr char kStatusMarketClosed[] = "当前不在合约的交易时间内, 市价委托已撤单";
inline constexpr char kStatusDayEnded[] = "交易日结束, 未成交部分已撤单";

// Prices with as many decimals as they need, at least two: an order's price
// is shown before the instrument (and its decimals) is known.
std::string FormatPrice(double price);

std::string EmptyKeyText();
std::string UnknownBackendText(int32_t backend);
std::string RemoteBackendText(const std::string& backend_name, const std::string& address);
std::string NotLoggedInText(const std::string& key);
std::string DirectionInvalidText(int32_t direction);
std::string PriceTypeInvalidText(int32_t price_type);
std::string VolumeInvalidText(int32_t volume);
std::string BuyLotText(int32_t volume);
std::string LimitPriceInvalidText(double price);
std::string DuplicateOrderIdText(const std::string& order_id);
std::string UnknownInstrumentText(const std::string& symbol);
std::string NotSecurityText(const std::string& symbol);
std::string PriceOutsideLimitsText(double price, double lower_limit, double upper_limit);
std::string OffTickPriceText(const std::string& symbol, double price, double tick);
std::string SellableShortText(int32_t volume, int32_t sellable);
std::string SellableTodayBoughtText(int32_t volume, int32_t sellable, int32_t bought_today);
std::string FundsShortText(double needed, double available);
std::string OrderNotFoundText(const std::string& order_id);
std::string OrderFinishedText(const std::string& order_id);

}  // namespace gxlib::securities_counter

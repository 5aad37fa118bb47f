#pragma once
// Instrument information and quote subscriptions of the API object: the
// instrument node of a symbol (requested from the engine when the store lacks
// it), live quotes and the instrument rows behind query_symbol_info. Every
// request is submitted and waited for at once on the Python thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/python_api.h"
#include "gxlib/commands/md.h"
#include "gxlib/records/md.h"

namespace LxKit2 {

inline constexpr const char* kInstrumentInfoFailedLog = "合约信息订阅失败, ";

// "合约代码 <symbol> 信息订阅失败, <engine text>"
std::string InstrumentInfoFailedText(const std::string& symbol, const std::string& engine_text);
inline constexpr const char* kQuoteSubscriptionFailedLog = "行情订阅失败, ";

// "合约代码 <symbols joined by ','> 行情订阅失败, <engine text>"
std::string QuoteSubscriptionFailedText(const std::vector<std::string>& symbols, const std::string& engine_text);
// "合约代码 <symbol> 不存在, 请检查合约代码是否填写正确."
std::string UnknownSymbolText(const std::string& symbol);
// A known contract that is not listed yet at the engine clock (a backtest's
// start, say): the date it lists at, a local day number.
std::string NotListedText(const std::string& symbol, int64_t listing_day);

// The selector values of an information request; nullopt stands for Python's None.
uint8_t ExpiredSelector(std::optional<bool> expired);
uint8_t NightSelector(std::optional<bool> has_night);

// Requests instrument information; std::invalid_argument with the engine's
// text (after the log record) when the engine refuses.
// With `listing_days`, receives the engine's listing dates of the named
// symbols that are not listed yet.
bool SubscribeInstrumentInfo(LxPythonApi& api, const std::string& symbol, const std::string& product_id,
                             const std::string& exchange_id, const std::vector<uint8_t>& product_classes,
                             std::optional<bool> expired, std::optional<bool> has_night,
                             std::map<std::string, int64_t>* listing_days = nullptr);

// Requests the options of an underlying; false (after the log record) when
// the engine refuses, since every caller selects from the store regardless.
bool SubscribeOptionsByUnderlying(LxPythonApi& api, const std::string& underlying_symbol);

// The instrument node of `symbol`; std::invalid_argument when the engine knows none.
gxlib::md::InstrumentNodePtr EnsureInstrument(LxPythonApi& api, const std::string& symbol);

// A quote subscription, not yet submitted, for `symbols` and every symbol
// that already has a live quote: the engine's subscriptions add up, so
// repeating them costs nothing and keeps one request complete.
std::shared_ptr<gxlib::md::SubscribeQuote> SubscribeQuotes(LxPythonApi& api, const std::vector<std::string>& symbols);

// Sends SubscribeQuotes(symbols) and waits for the engine. An engine failure
// (a data file it cannot read) is std::runtime_error with the engine's text,
// and leaves `symbols` out of the registry, so that no later command names
// them again and no later call hands out their empty quotes.
void SendQuoteSubscription(LxPythonApi& api, const std::vector<std::string>& symbols);

// Whether the symbol's current-round snapshot holds a quote.
bool IsQuoteReady(const gxlib::MainNodeDb& node_db, const std::string& symbol);
bool AreQuotesReady(const gxlib::MainNodeDb& node_db, const std::vector<std::string>& symbols);

// Body of get_quote: subscribes and waits once per symbol for the API
// object's life; later calls return at once.
gxlib::md::InstrumentNodePtr GetQuote(LxPythonApi& api, const std::string& symbol);

// Body of get_quote_list: subscribes on every call and waits for all; the
// nodes in the order of `symbols`.
std::vector<gxlib::md::InstrumentNodePtr> GetQuoteList(LxPythonApi& api, const std::vector<std::string>& symbols);

// The JSON array behind query_symbol_info, one object per symbol in order.
std::string SerializeSymbolInfo(LxPythonApi& api, const std::vector<std::string>& symbols);

}  // namespace LxKit2

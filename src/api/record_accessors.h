#pragma once
// The API object's accessors of the futures trading records: record nodes and
// the accounts' live record maps, which the engine keeps current in later
// rounds, and the trading-unit and margin-rate services.
#include <cstdint>
#include <string>
#include <vector>

#include "api/order_entry.h"
#include "api/python_api.h"

namespace LxKit2 {

inline constexpr const char* kMarginRatesCtpOnlyText = "保证金率查询暂时仅支持直连 CTP 柜台使用.";

// Never null: the account writes an empty funds record when it has none.
gxlib::ContentNodePtr<gxlib::future::Account> GetAccountRecord(LxPythonApi& api, const AccountSelector& selector,
                                                               int32_t trading_unit);
// Never null: the account writes an empty position when it has none.
gxlib::ContentNodePtr<gxlib::future::Position> GetPositionRecord(LxPythonApi& api, const std::string& symbol,
                                                                 const AccountSelector& selector, int32_t trading_unit);
// Null when the engine holds no such order or trade; nothing is written.
gxlib::ContentNodePtr<gxlib::future::Order> GetOrderRecord(LxPythonApi& api, const std::string& order_id,
                                                           const AccountSelector& selector);
gxlib::ContentNodePtr<gxlib::future::Trade> GetTradeRecord(LxPythonApi& api, const std::string& trade_id,
                                                           const AccountSelector& selector);

// The account's live maps; valid while the account lives.
const gxlib::NodeMap<gxlib::future::Position>& GetPositionMap(LxPythonApi& api, const AccountSelector& selector,
                                                              int32_t trading_unit);
const gxlib::NodeMap<gxlib::future::Order>& GetOrderMap(LxPythonApi& api, const AccountSelector& selector,
                                                        int32_t trading_unit);
const gxlib::NodeMap<gxlib::future::Trade>& GetTradeMap(LxPythonApi& api, const AccountSelector& selector,
                                                        int32_t trading_unit);

// Units of the first account that hold a position record, ascending, each once.
std::vector<int32_t> GetTradingUnits(LxPythonApi& api);
// 0 deletes every unit of the first account; above 99 (negatives included) is refused.
void DeleteTradingUnit(LxPythonApi& api, int32_t trading_unit);
// The long and the short margin rate; only a direct CTP account can ask.
std::vector<double> GetMarginRates(LxPythonApi& api, const std::string& symbol, const AccountSelector& selector);

}  // namespace LxKit2

#pragma once
// The securities forms of the API object's trading methods: order entry and
// the record accessors of a securities account. They always work on the
// first account (the one with the smallest key) and take no account or
// trading unit; a lone securities account gets them under the ordinary names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/python_api.h"
#include "foundation/node_db_view.h"
#include "gxlib/records/security.h"

namespace LxKit2 {

inline constexpr const char* kStockPriceInvalidText = "委托价格非法, 请检查价格是否填写正确.";

// A securities order request. The price is read lazily, after the checks
// that come before it, so an earlier refusal wins over a conversion error.
struct StockOrderRequest {
  std::string symbol;
  std::string direction;
  int32_t volume = 0;
  std::function<double()> limit_price;  // empty: market order
};

// Body of _insert_stock_order: the order's node (a finished placeholder with
// the counter's reason and a notice when the counter refused it).
gxlib::ContentNodePtr<gxlib::security::Order> InsertStockOrder(LxPythonApi& api, const StockOrderRequest& request);
// Body of _cancel_stock_order; nullopt stands for None. Waits for the
// counter; a refusal becomes a notice.
void CancelStockOrder(LxPythonApi& api, const std::optional<std::string>& order_id);

// Null when the engine holds no such record.
gxlib::ContentNodePtr<gxlib::security::Account> GetStockAccount(LxPythonApi& api);
gxlib::ContentNodePtr<gxlib::security::Position> GetStockPosition(LxPythonApi& api, const std::string& symbol);
gxlib::ContentNodePtr<gxlib::security::Order> GetStockOrder(LxPythonApi& api, const std::string& order_id);
// By the record key or by the bare trade id of the first account.
gxlib::ContentNodePtr<gxlib::security::Trade> GetStockTrade(LxPythonApi& api, const std::string& trade_id);

// The record store's tables of every account's securities records.
const gxlib::NodeMap<gxlib::security::Position>& GetStockPositionTable(LxPythonApi& api);
const gxlib::NodeMap<gxlib::security::Order>& GetStockOrderTable(LxPythonApi& api);
const gxlib::NodeMap<gxlib::security::Trade>& GetStockTradeTable(LxPythonApi& api);

}  // namespace LxKit2

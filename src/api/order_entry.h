#pragma once
// Order entry of the API object: turns a strategy's order request into an
// engine order command, checking every argument before anything is sent, and
// picks the account a call is meant for.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/account_base.h"
#include "api/python_api.h"

namespace LxKit2 {

inline constexpr const char* kAccountRequiredText = "多账户模式下, 需要指定账户实例 account";
inline constexpr const char* kUnknownAccountText = "无该账户实例, 请确认账户实例参数 account 是否正确";
inline constexpr const char* kAdvancedInvalidText = "advanced 参数错误，只支持以下选项之一 'FAK', 'FOK', None.";
inline constexpr const char* kPriceInvalidText = "合约价格非法, 请检查价格是否填写正确.";
inline constexpr const char* kCancelTargetMissingText = "撤单失败, 委托或委托单号不能为空.";

// The strategy's `account` argument. The key is read only when several
// accounts make it matter, so an unrelated object passes with one account.
struct AccountSelector {
  std::function<std::string()> account_key;  // empty: None
};

// The one account, the selected one of several, or null without accounts;
// std::invalid_argument when several accounts leave the choice open or the
// key names none of them.
std::shared_ptr<LxBaseAccount> ResolveAccount(LxPythonApi& api, const AccountSelector& selector);

// The account with the smallest key, which the calls without an account
// argument work on; std::runtime_error without accounts.
LxBaseAccount& FirstAccount(LxPythonApi& api);

// The first order for a symbol waits for its quote (up to the quote wait's
// time-out), so the engine prices the order against a market it has seen.
void AwaitFirstQuote(LxPythonApi& api, const std::string& symbol, const gxlib::md::InstrumentNodePtr& instrument);

// Arguments whose conversion may fail are read lazily, in the order of the
// checks, so an earlier refusal wins over a later conversion error.
struct OrderRequest {
  std::string symbol;
  std::string direction;
  std::string offset;
  int32_t volume = 0;
  std::function<double()> limit_price;  // empty: market order
  std::function<std::string()> advanced;  // empty: none
  int32_t trading_unit = 0;
};

// Body of insert_order: the order's node, null when the account gives none.
gxlib::ContentNodePtr<gxlib::future::Order> InsertOrder(LxPythonApi& api, const OrderRequest& request,
                                                       const AccountSelector& selector);

// Body of cancel_order; nullopt stands for None. Submits without waiting.
void CancelOrder(LxPythonApi& api, const std::optional<std::string>& order_id, const AccountSelector& selector);

}  // namespace LxKit2

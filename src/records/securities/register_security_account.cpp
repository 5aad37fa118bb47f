// Python class SecurityAccount: the funds of one securities account.
#include <string>

#include "gxlib/records/security.h"
#include "records/record_members.h"
#include "records/securities/securities_record_classes.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::security::Account;
using namespace record_members;

// The securities counter keeps its books in yuan only, so an absent record
// still names it; amounts of an absent record read as no money at all.
constexpr const char* kDefaultCurrency = "CNY";
constexpr double kMissingAmount = 0.0;

struct AmountRow {
  const char* name;
  double Account::*field;
  const char* doc;
};

// Registration order, which is also the order of the JSON keys after the currency.
constexpr AmountRow kAmountRows[] = {
    {"available", &Account::available, "可用金额"},
    {"available_his", &Account::available_his, "期初可用"},
    {"buy_frozen_balance", &Account::buy_frozen_balance, "委托买入冻结金额"},
    {"buy_frozen_fee", &Account::buy_frozen_fee, "委托买入冻结费用"},
    {"buy_balance_today", &Account::buy_balance_today, "当日买入占用资金"},
    {"buy_fee_today", &Account::buy_fee_today, "当日买入费用"},
    {"sell_balance_today", &Account::sell_balance_today, "当日卖出释放资金"},
    {"sell_fee_today", &Account::sell_fee_today, "当日卖出交易费用金额"},
    {"deposit", &Account::deposit, "当日入今"},
    {"withdraw", &Account::withdraw, "当日出金"},
    {"drawable", &Account::drawable, "可取资金"},
    {"market_value", &Account::market_value, "持仓市值"},
    {"asset", &Account::asset, "总资产"},
    {"asset_his", &Account::asset_his, "期初资产"},
    {"dividend_balance_today", &Account::dividend_balance_today, "当日分红金额"},
    {"cost", &Account::cost, "当前买入成本"},
    {"hold_profit", &Account::hold_profit, "持仓盈亏"},
    {"float_profit_today", &Account::float_profit_today, "当日浮动盈亏"},
    {"real_profit_today", &Account::real_profit_today, "当日实现盈亏"},
    {"profit_today", &Account::profit_today, "当日盈亏"},
    {"profit_rate_today", &Account::profit_rate_today, "当日收益率"},
};

}  // namespace

void RegisterSecurityAccountClass(py::module_& module) {
  NodeClass<Account> cls(module, "SecurityAccount");
  AddField<Account, std::string>(cls, "user_id", [](const Account& a) { return a.UserID(); }, "", "资金账号.");
  AddField<Account, std::string>(cls, "currency", [](const Account& a) { return a.Currency(); },
                                 std::string(kDefaultCurrency), "币种");
  for (const AmountRow& row : kAmountRows) {
    AddField<Account, double>(cls, row.name, [field = row.field](const Account& a) { return a.*field; },
                              kMissingAmount, row.doc);
  }
  AddLength(cls);
  AddRepr(cls, [](const Node<Account>& node) { return node.latest; });
}

}  // namespace LxKit2

// Python class Account: the funds of one futures account in one trading unit.
#include <string>

#include "gxlib/records/future.h"
#include "records/futures/futures_record_classes.h"
#include "records/record_members.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

using gxlib::future::Account;
using namespace record_members;

// Funds are kept in yuan; an absent record still names the currency.
constexpr const char* kDefaultCurrency = "CNY";

struct AmountRow {
  const char* name;
  double Account::*field;
  const char* doc;
};

// Registration order; the two last rows are the counter's names of the same fields.
constexpr AmountRow kAmountRows[] = {
    {"pre_balance", &Account::pre_balance, "昨日账户权益(不包含期权)."},
    {"balance", &Account::balance, "账户权益."},
    {"client_equity", &Account::client_equity, "客户权益."},
    {"available", &Account::available,
     "可用资金（可用资金 = 账户权益 - 冻结保证金 - 保证金 - 冻结权利金 - 冻结手续费 - 期权市值）."},
    {"float_profit", &Account::float_profit, "浮动盈亏."},
    {"position_profit", &Account::position_profit, "持仓盈亏."},
    {"close_profit", &Account::close_profit, "本交易日内平仓盈亏."},
    {"frozen_margin", &Account::frozen_margin, "冻结保证金."},
    {"margin", &Account::margin, "保证金占用."},
    {"frozen_commission", &Account::frozen_commission, "冻结手续费."},
    {"commission", &Account::commission, "本交易日内交纳的手续费."},
    {"frozen_premium", &Account::frozen_premium, "冻结权利金."},
    {"premium", &Account::premium, "权利金."},
    {"deposit", &Account::deposit, "入金金额."},
    {"withdraw", &Account::withdraw, "出金金额."},
    {"risk_ratio", &Account::risk_ratio, "风险度."},
    {"market_value", &Account::market_value, "期权市值."},
    {"ctp_balance", &Account::balance, "期货公司返回的balance."},
    {"ctp_available", &Account::available, "期货公司返回的available."},
};

}  // namespace

void RegisterAccountClass(py::module_& module) {
  NodeClass<Account> cls(module, "Account");
  AddField<Account, std::string>(cls, "currency", [](const Account& a) { return a.Currency(); },
                                 std::string(kDefaultCurrency), " 币种.");
  for (const AmountRow& row : kAmountRows) {
    AddField<Account, double>(cls, row.name, [field = row.field](const Account& a) { return a.*field; },
                              kMissingFloat, row.doc);
  }
  AddField<Account, std::string>(cls, "investor_id", [](const Account& a) { return a.InvestorID(); }, "",
                                 "投资者帐号.");
  AddField<Account, std::string>(cls, "_user_key", [](const Account& a) { return a.UserKey(); }, "",
                                 "多账户中用于区分用户");
  // The key under which the account keeps its funds view: always the yuan book.
  AddProperty<Account, std::string>(
      cls, "_key", [](const Account& a) { return JoinRecordIndex(a.user_key, a.unit_id, kDefaultCurrency); }, "",
      "账户对象在 LxKit2 内部的唯一索引");
  AddLength(cls);
  AddRepr(cls, [](const Node<Account>& node) { return node.latest; });
}

}  // namespace LxKit2

// Python classes of the accounts. The base class keeps the binding's default
// holder; every account class is held by shared pointer, the same pointer the
// API object keeps, and names the registered base type object as its base so
// that the two holders may differ. Python code tells the kinds apart with
// isinstance against the account classes.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "accounts/account_base.h"
#include "accounts/accounts_direct_counter.h"
#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_relay.h"
#include "accounts/accounts_simulated_service.h"
#include "api/argument_checks.h"
#include "api/registration.h"
#include "foundation/py_mac_address.h"

namespace py = pybind11;

namespace LxKit2 {
namespace {

// These docstrings go to pybind11 below. Their Args sections list the arguments in the same order
// and with the same defaults as the py::arg lists in RegisterAccountClasses, so a change to one
// must be made in both.
constexpr const char* kBaseAccountDoc = "所有账户类型的基类, 不能直接创建.";
constexpr const char* kAccountKeyDoc = "账户 user_key";

constexpr const char* kLxAccountDoc = R"(期货公司实盘账户, 经翎舟中继网关登录.

Args:
    broker_id (str): 期货公司代码, 会去除首尾空白.
    account_id (str): 资金账号, 会去除首尾空白.
    password (str): 资金账户密码, 按原样发送.
    default_trading_unit (int): [可选] 默认交易单元 1 - 99, 0 表示不使用交易单元, 默认为 0.
    _td_url (str): [可选] 交易前置地址; 为空时从期货公司的配置中查找.

Example::

    from lxkit2 import LxApi, LxAccount
    api = LxApi(LxAccount("期货公司", "account_id", "password"), auth="user,password")
)";

constexpr const char* kLxNzDoc = R"(翎舟期货模拟账户, 账户为登录用户本人的模拟账户.

Args:
    default_trading_unit (int): [可选] 默认交易单元 1 - 99, 0 表示不使用交易单元, 默认为 0.
    _td_url (str): [可选] 模拟交易服务地址, 为空时使用默认地址.

Example::

    from lxkit2 import LxApi, LxNz
    api = LxApi(LxNz(), auth="user,password")
)";

constexpr const char* kLxNzStockDoc = R"(翎舟股票模拟账户, 账户为登录用户本人的股票模拟账户.

Args:
    default_trading_unit (int): [可选] 默认交易单元 1 - 99, 0 表示不使用交易单元, 默认为 0.
    _td_url (str): [可选] 股票模拟交易服务地址, 为空时使用默认地址.

Example::

    from lxkit2 import LxApi, LxNzStock
    api = LxApi(LxNzStock(), auth="user,password")
)";

constexpr const char* kLxSimDoc = R"(本地模拟账户, 由本地模拟撮合成交; 回测时只能使用本账户.

Args:
    init_balance (float): [可选] 初始资金, 默认为 10000000.0.
    account_id (str): [可选] 账户标识, 为空时由系统生成.

Example::

    from lxkit2 import LxApi, LxSim
    api = LxApi(LxSim(init_balance=5000000), auth="user,password")
)";

// The text begins with a newline, so DirectCounterDoc leaves a blank line between the title and
// Args. Its entries are indented four spaces, the same as kTradingUnitArg, which is appended after
// the password line.
constexpr const char* kDirectCounterArgs = R"(
Args:
    td_url (str): [可选] 交易前置地址.
    broker_id (str): [可选] 期货公司代码.
    app_id (str): [可选] 期货公司分配的 AppID.
    auth_code (str): [可选] 期货公司分配的授权码.
    user_name (str): [可选] 资金账号.
    password (str): [可选] 资金账户密码.
)";

constexpr const char* kTradingUnitArg =
    "    default_trading_unit (int): [可选] 默认交易单元 1 - 99, 0 表示不使用交易单元, 默认为 0.\n";

constexpr const char* kSetMarginDoc = R"(设置本地模拟账户中合约每手的保证金.

Args:
    symbol (str): 合约代码, 如 "SHFE.cu2405".
    margin (float): 每手保证金.

Returns:
    float: 设置的保证金.

Example::

    sim = LxSim()
    api = LxApi(sim, auth="user,password")
    sim.set_margin("SHFE.cu2405", 40000)
)";

constexpr const char* kGetMarginDoc = R"(读取本地模拟账户中合约每手的保证金.

Args:
    symbol (str): 合约代码, 如 "SHFE.cu2405".

Returns:
    float: 每手保证金; 未设置时为合约的保证金.

Example::

    print(sim.get_margin("SHFE.cu2405"))
)";

constexpr const char* kSetCommissionDoc = R"(设置本地模拟账户中合约每手的手续费.

Args:
    symbol (str): 合约代码, 如 "SHFE.cu2405".
    commission (float): 每手手续费.
    type (str): [可选] "ALL" (默认), "OPEN", "CLOSE" 或 "CLOSETODAY" (仅上期所合约).

Returns:
    float: 设置的手续费.

Example::

    sim.set_commission("SHFE.cu2405", 5, "OPEN")
)";

constexpr const char* kGetCommissionDoc = R"(读取本地模拟账户中合约每手的手续费.

Args:
    symbol (str): 合约代码, 如 "SHFE.cu2405".
    type (str): [可选] "ALL" (默认), "OPEN", "CLOSE" 或 "CLOSETODAY".

Returns:
    float: 每手手续费; "ALL" 或未设置时为合约的手续费.

Example::

    print(sim.get_commission("SHFE.cu2405", "OPEN"))
)";

// Each read of lxkit_stat runs BuildStatDict again, which is why the doc promises a new dict every
// time.
constexpr const char* kLxkitStatDoc = R"(回测统计结果 (dict), 每次读取都生成新的 dict.

回测结束前可以读取, 但各项仍为初始值; 回测进行中不会更新.

Keys:
    init_balance: 起始资金
    balance: 结束资金
    max_drawdown: 最大回撤
    profit_loss_ratio: 盈亏额比例
    winning_rate: 胜率
    ror: 收益率
    annual_yield: 年化收益率
    sharpe_ratio: 年化夏普率
    lxkit_punchline: 回测评语
)";

// For the title "T", the result is "T", an empty line, "Args:" and the six argument lines. The
// default_trading_unit line follows only when with_trading_unit is true.
std::string DirectCounterDoc(const char* title, bool with_trading_unit) {
  std::string doc = std::string(title) + "\n" + kDirectCounterArgs;
  if (with_trading_unit) doc += kTradingUnitArg;
  return doc;
}

// Each text passes through RequireNoNul with its Python argument name, in argument order, so the
// first bad one is the one named. Only then are the texts packed, unchanged and untrimmed, into
// the login.
DirectCounterLogin MakeDirectCounterLogin(const std::string& td_url, const std::string& broker_id,
                                          const std::string& app_id, const std::string& auth_code,
                                          const std::string& user_name, const std::string& password) {
  RequireNoNul(td_url, "td_url");
  RequireNoNul(broker_id, "broker_id");
  RequireNoNul(app_id, "app_id");
  RequireNoNul(auth_code, "auth_code");
  RequireNoNul(user_name, "user_name");
  RequireNoNul(password, "password");
  return DirectCounterLogin{td_url, broker_id, app_id, auth_code, user_name, password};
}

// Copies the simulated account's current profit report into a new dict, one key per field. The
// report pointer is dereferenced directly, so GetProfitReport must return a report.
py::dict BuildStatDict(const std::shared_ptr<LxSim>& sim) {
  const ProfitReport& report = *sim->GetProfitReport();
  py::dict stat;
  stat["init_balance"] = report.init_balance;
  stat["balance"] = report.balance;
  stat["max_drawdown"] = report.max_drawdown;
  stat["profit_loss_ratio"] = report.profit_loss_ratio;
  // These three fields are cast to double before storing, so Python always receives a float for
  // them.
  stat["winning_rate"] = static_cast<double>(report.winning_rate);
  stat["ror"] = static_cast<double>(report.ror);
  stat["annual_yield"] = report.annual_yield;
  stat["sharpe_ratio"] = static_cast<double>(report.sharpe_ratio);
  stat["lxkit_punchline"] = py::cast(report.lxkit_punchline);
  return stat;
}

// The constructor arguments of the direct counter kinds, all with defaults.
auto DirectCounterArgs() {
  // The six py::arg objects, names and empty-text defaults together, are built in one place. Both
  // register templates therefore give the direct counter kinds the same argument names.
  return std::make_tuple(py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
                         py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "");
}

// Registers a direct counter class whose constructor takes default_trading_unit after the six
// login texts. The class is held by shared pointer and has `base` as its Python base.
template <class Account>
void RegisterDirectCounterWithUnit(py::module_& module, const py::handle& base, const char* name,
                                   const char* title) {
  // The six args are unpacked so that they can be passed to .def in the same order as the lambda's
  // first six parameters.
  const auto [td_url, broker_id, app_id, auth_code, user_name, password] = DirectCounterArgs();
  py::class_<Account, std::shared_ptr<Account>>(module, name, base)
      .def(py::init([](const std::string& td, const std::string& broker, const std::string& app,
                       const std::string& auth_code_text, const std::string& user, const std::string& pass,
                       int32_t default_trading_unit) {
             // MakeDirectCounterLogin is evaluated before the constructor runs, so a rejected text
             // raises before any account exists.
             return std::make_shared<Account>(MakeDirectCounterLogin(td, broker, app, auth_code_text, user, pass),
                                              default_trading_unit);
           }),
           td_url, broker_id, app_id, auth_code, user_name, password, py::arg("default_trading_unit") = 0,
           DirectCounterDoc(title, true).c_str());
}

// Same as the template above, for classes whose constructor takes only the login. Their Python
// constructor has no default_trading_unit argument, and their doc omits that line.
template <class Account>
void RegisterDirectCounter(py::module_& module, const py::handle& base, const char* name, const char* title) {
  const auto [td_url, broker_id, app_id, auth_code, user_name, password] = DirectCounterArgs();
  py::class_<Account, std::shared_ptr<Account>>(module, name, base)
      .def(py::init([](const std::string& td, const std::string& broker, const std::string& app,
                       const std::string& auth_code_text, const std::string& user, const std::string& pass) {
             return std::make_shared<Account>(MakeDirectCounterLogin(td, broker, app, auth_code_text, user, pass));
           }),
           td_url, broker_id, app_id, auth_code, user_name, password, DirectCounterDoc(title, false).c_str());
}

}  // namespace

void RegisterAccountClasses(py::module_& module) {
  // The base keeps pybind11's default holder and defines no py::init, so constructing it from
  // Python raises a TypeError. Its handle is the base named by every account class below.
  const py::handle base =
      py::class_<LxBaseAccount>(module, "LxBaseAccount", kBaseAccountDoc)
          .def_property_readonly(
              "_account_key",
              // Converted by the binding, so a key that is no UTF-8 raises Python's decoding error.
              [](const LxBaseAccount& account) -> const std::string& { return account.Key(); }, kAccountKeyDoc);

  // The four texts go through RequireNoNul and are then passed on unchanged. The value of
  // GetMacAddress() is taken at each construction and handed to the account.
  py::class_<LxAccount, std::shared_ptr<LxAccount>>(module, "LxAccount", base)
      .def(py::init([](const std::string& broker_id, const std::string& account_id, const std::string& password,
                       int32_t default_trading_unit, const std::string& td_url) {
             RequireNoNul(broker_id, "broker_id");
             RequireNoNul(account_id, "account_id");
             RequireNoNul(password, "password");
             RequireNoNul(td_url, "_td_url");
             return std::make_shared<LxAccount>(broker_id, account_id, password, default_trading_unit, td_url,
                                                GetMacAddress());
           }),
           py::arg("broker_id"), py::arg("account_id"), py::arg("password"), py::arg("default_trading_unit") = 0,
           py::arg("_td_url") = "", kLxAccountDoc);

  py::class_<LxNz, std::shared_ptr<LxNz>>(module, "LxNz", base)
      .def(py::init([](int32_t default_trading_unit, const std::string& td_url) {
             RequireNoNul(td_url, "_td_url");
             return std::make_shared<LxNz>(default_trading_unit, td_url);
           }),
           py::arg("default_trading_unit") = 0, py::arg("_td_url") = "", kLxNzDoc);

  // init_balance defaults to 10000000.0, the same figure as in kLxSimDoc. The margin and
  // commission calls are bound straight to LxSim's methods. lxkit_stat is a read-only property
  // computed by BuildStatDict on every access.
  py::class_<LxSim, std::shared_ptr<LxSim>>(module, "LxSim", base)
      .def(py::init([](double init_balance, const std::string& account_id) {
             RequireNoNul(account_id, "account_id");
             return std::make_shared<LxSim>(init_balance, account_id);
           }),
           py::arg("init_balance") = 10000000.0, py::arg("account_id") = "", kLxSimDoc)
      .def("set_margin", &LxSim::SetMargin, py::arg("symbol"), py::arg("margin"), kSetMarginDoc)
      .def("get_margin", &LxSim::GetMargin, py::arg("symbol"), kGetMarginDoc)
      .def("set_commission", &LxSim::SetCommission, py::arg("symbol"), py::arg("commission"),
           py::arg("type") = "ALL", kSetCommissionDoc)
      .def("get_commission", &LxSim::GetCommission, py::arg("symbol"), py::arg("type") = "ALL", kGetCommissionDoc)
      .def_property_readonly("lxkit_stat", &BuildStatDict, kLxkitStatDoc);

  // LxCtp and LxRohon take a default trading unit, while LxJees, LxYida and LxCtpMini do not. Each
  // title becomes the first line of its class's constructor doc.
  RegisterDirectCounterWithUnit<LxCtp>(module, base, "LxCtp", "LxCtp 柜台账户, 直连期货公司交易前置; 可查询合约保证金率.");
  RegisterDirectCounterWithUnit<LxRohon>(module, base, "LxRohon", "LxRohon 柜台账户, 直连期货公司交易前置, 参数 (密码除外) 会去除首尾空白.");
  RegisterDirectCounter<LxJees>(module, base, "LxJees", "LxJees 柜台账户, 直连期货公司交易前置, 参数 (密码除外) 会去除首尾空白.");
  RegisterDirectCounter<LxYida>(module, base, "LxYida", "LxYida 柜台账户, 直连期货公司交易前置, 参数 (密码除外) 会去除首尾空白.");
  RegisterDirectCounter<LxCtpMini>(module, base, "LxCtpMini", "LxCtpMini 柜台账户, 直连期货公司交易前置.");

  // Its constructor has the same arguments, checks and defaults as LxNz's.
  py::class_<LxNzStock, std::shared_ptr<LxNzStock>>(module, "LxNzStock", base)
      .def(py::init([](int32_t default_trading_unit, const std::string& td_url) {
             RequireNoNul(td_url, "_td_url");
             return std::make_shared<LxNzStock>(default_trading_unit, td_url);
           }),
           py::arg("default_trading_unit") = 0, py::arg("_td_url") = "", kLxNzStockDoc);
}

}  // namespace LxKit2

#pragma once
// LxBaseAccount: what every trading account shares. An account knows its kind
// and key (the user key of its records in the engine), reaches the engine and
// its record store once the API object attached it, logs in through the
// engine, reports what happens to it through notices, sends and cancels
// orders, and answers the per-account queries from live record views it
// keeps for its whole life.
//
// Accounts are made on the heap and held by shared pointer (the Python object
// and the API object share one). Everything runs on the Python thread; the
// views only change inside engine polls on that thread, so nothing is locked
// except the record store around the account's own record replacements.
//
// Set-up by the API object, in this order: SetAuth, (EnterBacktest,)
// AttachApi, StartNotices, Login, StartOrderNotices.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "accounts/trading_unit.h"
#include "gxlib/api.h"
#include "gxlib/commands.h"
#include "gxlib/node_db.h"

class LxAuth;

namespace gxlib::extension {
class DataMonitor;
}

namespace LxKit2 {

// Receives one notice text ("通知: ..."); the API object prints it.
using NoticeCallback = std::function<void(const std::string&)>;

inline constexpr const char* kNotAttachedText = "LxApi 实例未正确初始化.";
inline constexpr const char* kLoginFailedPrefix = "用户登录失败, ";

// Account kind codes; other subsystems test them (2 mutes the order notices,
// 0 marks the local simulated account, 3 admits the margin-rate query, 18 a
// securities account).
namespace account_kind {
inline constexpr int32_t kLxSim = 0;
inline constexpr int32_t kLxNz = 1;
inline constexpr int32_t kLxAccount = 2;
inline constexpr int32_t kLxCtp = 3;
inline constexpr int32_t kLxCtpMini = 4;
inline constexpr int32_t kLxRohon = 6;
inline constexpr int32_t kLxJees = 7;
inline constexpr int32_t kLxYida = 17;
inline constexpr int32_t kLxNzStock = 18;
}  // namespace account_kind

class LxBaseAccount {
 public:
  template <class Record>
  using NodePtr = gxlib::ContentNodePtr<Record>;
  template <class Record>
  using KeyMap = gxlib::NodeMap<Record>;

  LxBaseAccount(const LxBaseAccount&) = delete;
  LxBaseAccount& operator=(const LxBaseAccount&) = delete;

  // --- virtual operations -----------------------------------------------------

  virtual ~LxBaseAccount();
  virtual void SetAuth(std::shared_ptr<LxAuth> login);
  // Posts the connection notice, then every changed engine notice record
  // (of any account) once per round, under this account's key. An empty
  // callback posts nothing.
  virtual void StartNotices(const NoticeCallback& notice);
  // Returns when the engine reports the login complete; throws on failure.
  virtual void Login() = 0;
  virtual void EnterBacktest();
  // Submits and waits for the engine. A refusal never throws: without an
  // engine record of the order the result is a finished placeholder order
  // carrying the error (each refusal its own), with one a notice is posted.
  // Null only when the engine accepted the command and holds no record.
  virtual NodePtr<gxlib::future::Order> SendInsertOrder(const std::shared_ptr<gxlib::future::InsertOrder>& command,
                                                        const NoticeCallback& notice);
  // Submits the cancellation and returns at once; its outcome shows later in
  // the order's record.
  virtual void SendCancelOrder(const std::string& order_id, const NoticeCallback& notice);
  // The account id shown to the user.
  virtual std::string AccountId();

  // --- set-up -----------------------------------------------------------------

  // Keeps the engine, its record store and the web GUI's data monitor (null
  // without a web GUI); a second call replaces all three.
  void AttachApi(std::shared_ptr<gxlib::LxApi> engine, std::shared_ptr<gxlib::extension::DataMonitor> data_monitor);
  // Posts a line for every new order of this account and for every round
  // that changes an order's volume left or status (not for LxAccount). The
  // order view is made either way; an empty callback posts nothing.
  void StartOrderNotices(const NoticeCallback& notice);

  // --- securities orders --------------------------------------------------------

  // Like SendInsertOrder; a refusal without an engine record gives a
  // placeholder and a notice, with a record only the record.
  NodePtr<gxlib::security::Order> SendSecurityInsertOrder(const std::shared_ptr<gxlib::security::InsertOrder>& command,
                                                          const NoticeCallback& notice);
  // Waits for the engine; a refusal posts a notice and throws nothing.
  void SendSecurityCancelOrder(const std::string& order_id, const NoticeCallback& notice);

  // --- queries (need AttachApi) -------------------------------------------------

  // The unit a unit-taking call works on; std::invalid_argument otherwise.
  int32_t ResolveTradingUnit(int32_t requested_unit) const;

  // Never null: without a funds record of the unit an empty "CNY" one is written.
  NodePtr<gxlib::future::Account> GetAccount(int32_t trading_unit);
  // Live maps (valid while the account lives): orders by order id and trades
  // by exchange trade id of the unit, of every unit when it resolves to 0;
  // positions by symbol of exactly the unit.
  const KeyMap<gxlib::future::Order>& GetOrders(int32_t trading_unit);
  const KeyMap<gxlib::future::Trade>& GetTrades(int32_t trading_unit);
  const KeyMap<gxlib::future::Position>& GetPositions(int32_t trading_unit);
  // Never null: without a position record an empty one is written.
  NodePtr<gxlib::future::Position> GetPosition(const std::string& symbol, int32_t trading_unit);
  // Null when the engine holds no such record; nothing is written.
  NodePtr<gxlib::future::Trade> GetTrade(const std::string& trade_id) const;
  NodePtr<gxlib::security::Account> GetSecurityAccount() const;
  NodePtr<gxlib::security::Order> GetSecurityOrder(const std::string& order_id) const;
  NodePtr<gxlib::security::Position> GetSecurityPosition(const std::string& symbol) const;
  // A trade by its record key ("account key|trade id", of any account) or by
  // the bare trade id of this account; null when neither names a record.
  NodePtr<gxlib::security::Trade> GetSecurityTrade(const std::string& key_or_trade_id) const;
  // The record store's own tables of every account's securities records,
  // valid while the store lives (this account keeps it).
  const KeyMap<gxlib::security::Position>& GetSecurityPositions() const;
  const KeyMap<gxlib::security::Order>& GetSecurityOrders() const;
  const KeyMap<gxlib::security::Trade>& GetSecurityTrades() const;

  // --- change tests (is_changing) ------------------------------------------------

  // Whether the view this account keeps under `key` saw a change in the
  // latest round; false when it keeps none under that key.
  bool AccountViewChanged(const std::string& key) const;
  bool TradeViewChanged(const std::string& key) const;
  bool PositionViewChanged(const std::string& key) const;
  // Whether any futures order of the record store changed in the latest round.
  bool OrderViewChanged() const;
  // The first order changed in the latest round with this unit and order id.
  NodePtr<gxlib::future::Order> FindChangedOrder(int32_t unit, const std::string& order_id) const;

  // --- what other subsystems read -------------------------------------------------

  int32_t Kind() const { return kind_; }
  const std::string& Key() const { return key_; }
  double InitBalance() const { return init_balance_; }
  const TradingUnit& GetTradingUnit() const { return *trading_unit_; }
  // Null for accounts whose login is no futures login command (LxNzStock).
  std::shared_ptr<const gxlib::future::ReqLogin> LoginCommand() const { return login_command_; }
  std::shared_ptr<const gxlib::security::ReqLogin> SecurityLoginCommand() const { return security_login_command_; }
  const std::shared_ptr<gxlib::LxApi>& GetEngine() const { return engine_; }
  // The decimal text of this object's address: unique among live accounts.
  // Keys this account's view callbacks and names its placeholder orders.
  std::string AddressText() const;

 protected:
  LxBaseAccount();

  // The engine, or std::runtime_error (kNotAttachedText) before AttachApi.
  const std::shared_ptr<gxlib::LxApi>& RequireEngine() const;
  // The engine's record store, or std::runtime_error (kNotAttachedText)
  // before AttachApi.
  gxlib::MainNodeDb& RequireStore() const;
  // The login object, or std::runtime_error (kNotAttachedText) before SetAuth.
  LxAuth& RequireAuth() const;
  // Sets the default unit when one was asked for (not 0).
  void OpenDefaultTradingUnit(int32_t default_trading_unit);

  // Binds the futures login's user name to the user when the user service
  // does not list it yet; true when a binding was made. Throws what the
  // binding request throws.
  bool BindAccountIfNeeded();
  // Sends the futures login, throws "用户登录失败, " + the engine's text when
  // it is refused, then waits for both readiness flags (60 s).
  void SendLoginAndAwaitReady();
  // The binding check, then SendLoginAndAwaitReady: the login of the kinds
  // whose login command is complete once constructed.
  void LoginWithBinding();
  // Whether the engine's futures login content of this account is ready.
  bool IsLoginReady() const;

  // Writes a record of the account's own making into the engine's store.
  template <class Record>
  NodePtr<Record> ReplaceIntoStore(std::shared_ptr<const Record> record);

  int32_t kind_ = 0;
  std::string key_;
  double init_balance_ = 0.0;
  std::shared_ptr<gxlib::LxApi> engine_;
  std::shared_ptr<gxlib::MainNodeDb> node_db_;
  std::shared_ptr<LxAuth> auth_;
  // Set when a web GUI runs: the orders the account inserts are reported to
  // it for the web console. The API object attaches accounts before it makes
  // the web GUI, so today this stays null.
  std::shared_ptr<gxlib::extension::DataMonitor> data_monitor_;
  gxlib::NodeDbViewPtr<gxlib::future::Notice> notice_view_;
  gxlib::NodeDbViewPtr<gxlib::future::Order> order_view_;
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::future::Account>> account_views_;
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::future::Order>> order_views_;
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::future::Trade>> trade_views_;
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::future::Position>> position_views_;
  std::shared_ptr<gxlib::future::ReqLogin> login_command_;
  std::shared_ptr<gxlib::security::ReqLogin> security_login_command_;
  std::shared_ptr<TradingUnit> trading_unit_;

 private:
  void PostAccountNotice(const NodePtr<gxlib::future::Notice>& node, const NoticeCallback& notice) const;
  void PostOrderNotice(const NodePtr<gxlib::future::Order>& node, const NoticeCallback& notice) const;
  std::string NextPlaceholderOrderId();
  gxlib::future::Position MakeEmptyPosition(const std::string& symbol, int32_t trading_unit) const;

  uint64_t placeholder_count_ = 0;  // placeholder orders made so far
};

template <class Record>
LxBaseAccount::NodePtr<Record> LxBaseAccount::ReplaceIntoStore(std::shared_ptr<const Record> record) {
  // The web GUI's thread reads the store under this lock.
  std::lock_guard lock(gxlib::StoreMutex(*RequireEngine()));
  return node_db_->ReplaceRecord<Record>(std::move(record));
}

// Whether the login content of `key` in `node_db` has both readiness flags
// set in its current-round snapshot.
template <class LoginContent>
bool IsLoginContentReady(const gxlib::MainNodeDb& node_db, const std::string& key) {
  const auto node = node_db.FindNode<LoginContent>(key);
  return node && node->current && node->current->IsTradeReady();
}

}  // namespace LxKit2

/*
 * Keeps the account's login object, engine, record store and web GUI data monitor, and runs the
 * futures login. The Require accessors throw kNotAttachedText until SetAuth or AttachApi has
 * supplied what they guard. LoginWithBinding first asks the login object's client whether the
 * login's user name is already listed, binding it when not. It then sends login_command_ through
 * the engine and waits until the store's login content under key_ reports ready. AttachApi must
 * run before the login, since the login reads engine_ and node_db_.
 */
#include "accounts/account_base.h"

#include <stdexcept>

#include "accounts/account_requests.h"
#include "accounts/account_waits.h"
#include "accounts/lx_auth.h"

namespace LxKit2 {

LxBaseAccount::LxBaseAccount() : trading_unit_(std::make_shared<TradingUnit>()) {}

LxBaseAccount::~LxBaseAccount() = default;

void LxBaseAccount::SetAuth(std::shared_ptr<LxAuth> login) { auth_ = std::move(login); }

void LxBaseAccount::EnterBacktest() {}

std::string LxBaseAccount::AccountId() { return key_; }

void LxBaseAccount::AttachApi(std::shared_ptr<gxlib::LxApi> engine,
                              std::shared_ptr<gxlib::extension::DataMonitor> data_monitor) {
  // Checked before anything is assigned, so a null engine leaves the previous engine, store and
  // monitor in place.
  if (!engine) throw std::invalid_argument("AttachApi needs an engine");
  // The store is taken before the engine is moved from, because the move leaves the parameter
  // null.
  node_db_ = engine->GetNodeDb();
  engine_ = std::move(engine);
  data_monitor_ = std::move(data_monitor);
}

int32_t LxBaseAccount::ResolveTradingUnit(int32_t requested_unit) const {
  // The shared trading unit's current default and whether this is the local simulated account both
  // go to the free resolver, which throws std::invalid_argument for a unit it rejects.
  return LxKit2::ResolveTradingUnit(requested_unit, trading_unit_->unit, kind_ == account_kind::kLxSim);
}

std::string LxBaseAccount::AddressText() const {
  // Cast through intptr_t so the address prints as plain decimal digits; two live objects never
  // share an address, so the text tells live accounts apart.
  return std::to_string(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)));
}

const std::shared_ptr<gxlib::LxApi>& LxBaseAccount::RequireEngine() const {
  if (!engine_) throw std::runtime_error(kNotAttachedText);
  return engine_;
}

gxlib::MainNodeDb& LxBaseAccount::RequireStore() const {
  if (!node_db_) throw std::runtime_error(kNotAttachedText);
  return *node_db_;
}

LxAuth& LxBaseAccount::RequireAuth() const {
  if (!auth_ || !auth_->client) throw std::runtime_error(kNotAttachedText);
  return *auth_;
}

void LxBaseAccount::OpenDefaultTradingUnit(int32_t default_trading_unit) {
  if (default_trading_unit != 0) trading_unit_->Open(default_trading_unit);
}

bool LxBaseAccount::BindAccountIfNeeded() {
  LxAuth& login = RequireAuth();
  // login_command_ must already be set here; no binding is made when the client already lists its
  // user name.
  if (login.client->HasFuturesAccount(login_command_->user_name)) return false;
  return BindGrantAccount(auth_, login_command_->user_name);
}

void LxBaseAccount::SendLoginAndAwaitReady() {
  const auto& engine = RequireEngine();
  SendAndWait(engine, login_command_);
  // SendAndWait has filled in the command's outcome; a refused login throws before the readiness
  // wait, so that wait only runs after the engine accepted.
  if (login_command_->error_code != gxlib::UserCommand::kErrorNone) {
    throw std::runtime_error(kLoginFailedPrefix + login_command_->error_text);
  }
  // The predicate is re-checked through the engine until the store's login content of key_ has
  // both readiness flags.
  WaitUntil(engine, [this] { return IsLoginReady(); });
}

void LxBaseAccount::LoginWithBinding() {
  BindAccountIfNeeded();
  SendLoginAndAwaitReady();
}

// Dereferences node_db_ directly, so it relies on AttachApi having run; SendLoginAndAwaitReady
// makes sure of this through RequireEngine first.
bool LxBaseAccount::IsLoginReady() const { return IsLoginContentReady<gxlib::future::LoginContent>(*node_db_, key_); }

}  // namespace LxKit2

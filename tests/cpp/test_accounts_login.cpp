// The accounts' engine waits and login paths against a real engine: the
// local simulated counter serves LxSim, LxNz and LxNzStock, every broker back
// end is refused by the engine until its gateway exists. The user login comes
// from the local user store in a throw-away configuration directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../engine/trading/futures_counter_texts.h"
#include "../../engine/trading/futures_login.h"
#include "../../engine/trading/securities_login.h"
#include "accounts/account_waits.h"
#include "accounts/accounts_direct_counter.h"
#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_relay.h"
#include "accounts/accounts_simulated_service.h"
#include "accounts/lx_auth.h"
#include "gxlib/api.h"
#include "gxlib/time.h"
#include "scoped_variable.h"

namespace {

using LxKit2::LxBaseAccount;
using LxKit2::NoticeCallback;
namespace future = gxlib::future;

// Local time text to epoch nanoseconds; used to freeze the engine clock with MockDateTime.
int64_t At(const char* local_time) { return gxlib::StringToEpochNano(local_time, nullptr, 8, 0); }

using test_support::ScopedVariable;

// Passing false makes the engine refuse the local simulator's logins. Market data is on so that
// instruments can be subscribed.
std::shared_ptr<gxlib::LxApi> MakeEngine(bool local_simulator = true) {
  gxlib::LxApiOptions options;
  options.enable_local_simulator = local_simulator;
  options.enable_market_data = true;
  return gxlib::LxApi::Create(options, nullptr);
}

// A real engine behind a front that counts the polls and, when asked, takes
// futures logins itself and reports them done without the counter ever
// hearing of them: a back end that accepts a login and never sends its data.
class EngineFront final : public gxlib::LxApi {
 public:
  // Takes shared ownership of the real engine; every override forwards to it except the two hooks
  // noted below.
  explicit EngineFront(std::shared_ptr<gxlib::LxApi> engine) : engine_(std::move(engine)) {}

  // Counts every poll, blocking or not, before forwarding, so WaitUntil's polls can be observed.
  bool Poll(bool block) override {
    ++polls;
    return engine_->Poll(block);
  }
  void SubmitCommandWithCallback(CommandPtr command, CommandCallback callback) override {
    engine_->SubmitCommandWithCallback(std::move(command), std::move(callback));
  }
  void SubmitCommand(CommandPtr command) override {
    // A swallowed login is marked finished but never reaches the engine. The account therefore
    // sees a done login but never receives its data.
    if (swallow_futures_logins && command->CommandNumber() == future::ReqLogin::kNumber) {
      command->status = gxlib::UserCommand::kStatusFinished;
      return;
    }
    engine_->SubmitCommand(std::move(command));
  }
  void SetBlockingHooks(BlockingHook release, BlockingHook acquire) override {
    engine_->SetBlockingHooks(std::move(release), std::move(acquire));
  }
  void Wake() override { engine_->Wake(); }
  void SetAccessToken(const std::string& access_token) override { engine_->SetAccessToken(access_token); }
  std::shared_ptr<gxlib::MainNodeDb> GetNodeDb() override { return engine_->GetNodeDb(); }
  std::shared_ptr<gxlib::KlineStoreMap> GetKlineStore() override { return engine_->GetKlineStore(); }
  std::shared_ptr<gxlib::TickStoreMap> GetTickStore() override { return engine_->GetTickStore(); }
  void Close() override { engine_->Close(); }
  boost::asio::io_context& GetIoContext() override { return engine_->GetIoContext(); }
  gxlib::HistoryStore* GetHistoryStore() override { return engine_->GetHistoryStore(); }
  std::shared_ptr<gxlib::TradingUnitService> GetTradingUnitService() override {
    return engine_->GetTradingUnitService();
  }
  std::mutex& GetStoreMutex() override { return engine_->GetStoreMutex(); }

  // Read directly by the tests; it is not synchronised.
  int polls = 0;
  // Set before the account logs in. Only futures ReqLogin commands are affected.
  bool swallow_futures_logins = false;

 private:
  std::shared_ptr<gxlib::LxApi> engine_;
};

// --- waits ----------------------------------------------------------------------

class AccountWaits : public testing::Test {
 protected:
  // Each test runs on the same frozen date and time.
  void SetUp() override { gxlib::MockDateTime(At("2024-03-11 10:00:00")); }
  // Zero returns the clock to real time, so the frozen time does not carry into later tests.
  void TearDown() override {
    engine_->Close();
    gxlib::MockDateTime(0);
  }

  // A fresh engine for each test; TearDown closes it.
  std::shared_ptr<gxlib::LxApi> engine_ = MakeEngine();
};

// The command must come back finished without error, and the instrument must be in the node
// database afterwards.
TEST_F(AccountWaits, SendAndWaitReturnsOnceTheEngineFinishedTheCommand) {
  auto request = std::make_shared<gxlib::md::SubscribeObjectInfo>("1");
  request->symbols = {"SHFE.rb2405"};
  LxKit2::SendAndWait(engine_, request);
  EXPECT_TRUE(request->IsFinished());
  EXPECT_EQ(request->error_code, 0) << request->error_text;
  EXPECT_NE(engine_->GetNodeDb()->FindNode<gxlib::md::Instrument>("SHFE.rb2405"), nullptr);
}

// The predicate is asked once before any poll, and since it already holds, WaitUntil returns
// without polling.
TEST_F(AccountWaits, WaitUntilReturnsWithoutPollingWhenThePredicateHolds) {
  auto front = std::make_shared<EngineFront>(engine_);
  int asked = 0;
  LxKit2::WaitUntil(front, [&] { return ++asked > 0; });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(front->polls, 0);
}

// The predicate is read after each poll, so the wait stops on exactly the third.
TEST_F(AccountWaits, WaitUntilPollsUntilThePredicateHolds) {
  auto front = std::make_shared<EngineFront>(engine_);
  LxKit2::WaitUntil(front, [&] { return front->polls == 3; });
  EXPECT_EQ(front->polls, 3);
}

// With a 300 ms limit and a predicate that is never true, the wait must throw the data time-out
// text no sooner than 300 ms. A later subscription then checks that the engine still works.
TEST_F(AccountWaits, WaitUntilGivesUpPastItsLimitAndTheEngineStaysUsable) {
  const auto start = std::chrono::steady_clock::now();
  try {
    LxKit2::WaitUntil(engine_, [] { return false; }, std::chrono::milliseconds(300));
    FAIL() << "the wait did not give up";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "接收数据超时，请检查客户端及网络是否正常.");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  auto request = std::make_shared<gxlib::md::SubscribeObjectInfo>("2");
  request->symbols = {"DCE.m2405"};
  LxKit2::SendAndWait(engine_, request);
  EXPECT_EQ(request->error_code, 0) << request->error_text;
}

// --- logins -----------------------------------------------------------------------

class AccountsLogin : public testing::Test {
 protected:
  // Member initialisers have already unset the host variables, so LxAuth logs in against the local
  // user store. That store lives under APPDATA, which here points at a directory named after the
  // process id, so parallel runs do not share a store.
  void SetUp() override {
    gxlib::MockDateTime(At("2024-03-11 10:00:00"));
    config_dir_ = std::filesystem::temp_directory_path() / ("lxkit2-accounts-" + std::to_string(getpid()));
    std::filesystem::create_directories(config_dir_);
    appdata_.emplace("APPDATA", config_dir_.c_str());
    auth_ = std::make_shared<LxAuth>("trader", "secret", "");
    // The user id and name of the store's user; the LxNz and broker tests compare against them.
    auth_->client->GetUserId(user_id_);
    auth_->client->GetUserName(user_name_);
  }
  // APPDATA is restored before the directory is deleted, and the engine is closed before the clock
  // is released.
  void TearDown() override {
    engine_->Close();
    gxlib::MockDateTime(0);
    appdata_.reset();
    std::filesystem::remove_all(config_dir_);
  }

  // The set-up steps the API object runs before and including the login.
  void Connect(LxBaseAccount& account, std::shared_ptr<gxlib::LxApi> engine = nullptr) {
    account.SetAuth(auth_);
    account.AttachApi(engine ? engine : engine_, nullptr);
    account.StartNotices(Collect());
    account.Login();
  }

  NoticeCallback Collect() {
    return [this](const std::string& text) { notices_.push_back(text); };
  }

  // Balance of the account's funds record for unit 0.
  double Balance(LxBaseAccount& account) { return account.GetAccount(0)->latest->balance; }

  // Scans every TransferLog in the first replica and keeps the amounts whose user key matches, in
  // table order.
  std::vector<double> TransfersOf(const std::string& key) {
    std::vector<double> amounts;
    for (const auto& [record_key, node] : engine_->GetNodeDb()->FirstReplica().Table<future::TransferLog>()) {
      if (node->latest->user_key.str() == key) amounts.push_back(node->latest->amount);
    }
    return amounts;
  }

  // These four members keep the variables unset for the whole fixture, so every login goes to
  // local services.
  ScopedVariable no_auth_host_{"LXKIT2_AUTH_HOST", nullptr};
  ScopedVariable no_file_host_{"LXKIT2_FILE_HOST", nullptr};
  ScopedVariable no_nz_url_{"LXKIT2_NZ_URL", nullptr};
  ScopedVariable no_nz_stock_url_{"LXKIT2_NZ_STOCK_URL", nullptr};
  std::filesystem::path config_dir_;
  // Optional so that TearDown can end the override at a chosen point, before the directory is
  // removed.
  std::optional<ScopedVariable> appdata_;
  std::shared_ptr<LxAuth> auth_;
  std::string user_id_;
  std::string user_name_;
  std::shared_ptr<gxlib::LxApi> engine_ = MakeEngine();
  std::vector<std::string> notices_;
};

// The simulator's balance before login is 10,000,000. The login transfers the difference, so for
// example 5,000,000 means a transfer of -5,000,000.
struct OpeningBalance {
  double init_balance;
  double transferred;  // into the account; negative out of it
};

class LxSimOpeningBalance : public AccountsLogin, public testing::WithParamInterface<OpeningBalance> {};

// The account id comes from the balance, for example "SIM-5000000". The only notice is the
// connection line.
TEST_P(LxSimOpeningBalance, LoginMovesTheSimulatorBalanceToTheInitialBalance) {
  LxKit2::LxSim sim(GetParam().init_balance, "SIM-" + std::to_string(static_cast<int64_t>(GetParam().init_balance)));
  Connect(sim);
  EXPECT_DOUBLE_EQ(Balance(sim), GetParam().init_balance);
  // One transfer, sent even when there is nothing to move.
  EXPECT_EQ(TransfersOf(sim.Key()), std::vector<double>{GetParam().transferred});
  EXPECT_EQ(notices_, std::vector<std::string>{"通知: 账户 " + sim.Key() + " 与交易服务器的网络连接已建立."});
}

INSTANTIATE_TEST_SUITE_P(Balances, LxSimOpeningBalance,
                         testing::Values(OpeningBalance{10'000'000.0, 0.0}, OpeningBalance{5'000'000.0, -5'000'000.0},
                                         OpeningBalance{20'000'000.0, 10'000'000.0}));

// Without an account id, the key is the object's address text, so two accounts never share a key.
// An explicit id such as "mine" is used as the key.
TEST_F(AccountsLogin, LxSimWithoutAccountIdIsKeyedByItsAddress) {
  LxKit2::LxSim first(10'000'000.0, "");
  LxKit2::LxSim second(10'000'000.0, "");
  EXPECT_EQ(first.Key(), first.AddressText());
  EXPECT_NE(first.Key(), second.Key());
  EXPECT_EQ(first.AccountId(), "LXSIM");
  EXPECT_EQ(LxKit2::LxSim(1.0, "mine").Key(), "mine");
  EXPECT_EQ(first.LoginCommand()->user_name, first.Key());
  EXPECT_EQ(first.LoginCommand()->backend, future::backend::kLocalSimulator);
}

// An engine with the local simulator off. RouteLogin with false computes the refusal that engine
// gives, and the login error must be that text after the prefix.
TEST_F(AccountsLogin, LxSimLoginRefusedByTheEngineGivesTheEngineText) {
  auto engine = MakeEngine(false);
  LxKit2::LxSim sim(10'000'000.0, "SIM-OFF");
  const auto refusal = gxlib::futures_counter::RouteLogin(*sim.LoginCommand(), false);
  ASSERT_TRUE(std::holds_alternative<std::string>(refusal));
  try {
    Connect(sim, engine);
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), "用户登录失败, " + std::get<std::string>(refusal));
  }
  engine->Close();
}

// A balance of -1 needs a transfer of -10,000,001 out of 10,000,000. That transfer is refused, and
// the balance stays as it was.
TEST_F(AccountsLogin, LxSimWithOverdrawingInitialBalanceFailsWithTheTransferRefusal) {
  LxKit2::LxSim sim(-1.0, "SIM-NEGATIVE");
  try {
    Connect(sim);
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), gxlib::futures_counter::TransferOverdrawnText(10'000'001.0, 10'000'000.0));
  }
  EXPECT_DOUBLE_EQ(Balance(sim), 10'000'000.0);
}

// The key is empty until login sets it to the store user's id. The login command uses that id as
// both user name and password.
TEST_F(AccountsLogin, LxNzLogsInOnTheSimulatedCounterAsTheUser) {
  LxKit2::LxNz nz(0, "");
  EXPECT_EQ(nz.Key(), "");
  Connect(nz);
  EXPECT_EQ(nz.Key(), user_id_);
  EXPECT_EQ(nz.AccountId(), user_name_);
  const auto login = nz.LoginCommand();
  EXPECT_EQ(login->user_name, user_id_);
  EXPECT_EQ(login->password, user_id_);
  EXPECT_EQ(login->broker_name, "翎舟模拟");
  EXPECT_EQ(login->backend, future::backend::kGateway);
  EXPECT_DOUBLE_EQ(Balance(nz), 10'000'000.0);
}

// The key is known as soon as the auth is set, before any login. Only the securities login command
// is used; the futures one stays null.
TEST_F(AccountsLogin, LxNzStockIsKeyedWhenTheLoginObjectIsSetAndLogsIn) {
  LxKit2::LxNzStock stock(0, "");
  stock.SetAuth(auth_);
  EXPECT_EQ(stock.Key(), user_id_ + "-sim-securities");
  Connect(stock);
  EXPECT_EQ(stock.LoginCommand(), nullptr);
  const auto login = stock.SecurityLoginCommand();
  EXPECT_EQ(login->user_name, stock.Key());
  EXPECT_EQ(login->password, stock.Key());
  EXPECT_EQ(login->broker_name, "翎舟股票模拟");
  EXPECT_EQ(login->backend, gxlib::security::backend::kSimulatedService);
  EXPECT_NE(stock.GetSecurityAccount(), nullptr);
}

// A remote trading address makes the securities route refused. CheckLoginRoute with true gives the
// same text, and TdUrl reports the address taken from the variable.
TEST_F(AccountsLogin, LxNzStockRefusedGivesTheSecuritiesCommandText) {
  ScopedVariable remote("LXKIT2_NZ_STOCK_URL", "wss://127.0.0.1:9/trade");
  LxKit2::LxNzStock stock(0, "");
  try {
    Connect(stock);
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    const auto refusal = gxlib::securities_counter::CheckLoginRoute(*stock.SecurityLoginCommand(), true);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(error.what(), "用户登录失败, " + refusal->text);
  }
  EXPECT_EQ(stock.TdUrl(), "wss://127.0.0.1:9/trade");
}

// The broker kinds under the user's own id, which the local user store lists
// as bound, so that the login reaches the engine.
using AccountFactory = std::function<std::shared_ptr<LxBaseAccount>(const std::string& user_id)>;

// Test name and a factory that builds the account under the store user's id.
struct BrokerKind {
  const char* name;
  AccountFactory make;
};

// The same counter login for every broker kind; only the user id varies.
LxKit2::DirectCounterLogin CounterLogin(const std::string& user_id) {
  return {"tcp://127.0.0.1:9", "9999", "app", "code", user_id, "pw"};
}

class BrokerKindLogin : public AccountsLogin, public testing::WithParamInterface<BrokerKind> {};

// The account is bound, so the login reaches the engine. The expected error is the engine's
// RouteLogin refusal for the account's own login command.
TEST_P(BrokerKindLogin, FailsWithTheEngineRefusal) {
  const auto account = GetParam().make(user_id_);
  try {
    Connect(*account);
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    const auto refusal = gxlib::futures_counter::RouteLogin(*account->LoginCommand(), true);
    ASSERT_TRUE(std::holds_alternative<std::string>(refusal));
    EXPECT_EQ(error.what(), "用户登录失败, " + std::get<std::string>(refusal));
  }
}

// Every kind in the list must be refused by the engine. For LxNz, setting the remote address is
// what makes it a broker back end.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BrokerKindLogin,
    testing::Values(
        BrokerKind{"LxCtp",
                   [](const std::string& id) { return std::make_shared<LxKit2::LxCtp>(CounterLogin(id), 0); }},
        BrokerKind{"LxCtpMini",
                   [](const std::string& id) { return std::make_shared<LxKit2::LxCtpMini>(CounterLogin(id)); }},
        BrokerKind{"LxRohon",
                   [](const std::string& id) { return std::make_shared<LxKit2::LxRohon>(CounterLogin(id), 0); }},
        BrokerKind{"LxJees",
                   [](const std::string& id) { return std::make_shared<LxKit2::LxJees>(CounterLogin(id)); }},
        BrokerKind{"LxYida",
                   [](const std::string& id) { return std::make_shared<LxKit2::LxYida>(CounterLogin(id)); }},
        BrokerKind{"LxAccount",
                   [](const std::string& id) {
                     return std::make_shared<LxKit2::LxAccount>("9999", id, "pw", 0, "wss://127.0.0.1:9/relay",
                                                                "02:00:00:00:00:01");
                   }},
        BrokerKind{"LxNzWithRemoteService",
                   [](const std::string&) {
                     // Set inside the factory, since it runs in the test after the fixture has
                     // unset the variable.
                     setenv("LXKIT2_NZ_URL", "wss://127.0.0.1:9/trade", 1);  // the fixture puts it back
                     return std::make_shared<LxKit2::LxNz>(0, "");
                   }}),
    [](const testing::TestParamInfo<BrokerKind>& info) { return std::string(info.param.name); });

// The local store does not list "someone-else" as bound. Login therefore tries the binding first,
// and its logic_error ends the login before any command is sent.
TEST_F(AccountsLogin, UnboundBrokerAccountAsksForTheBindingBeforeTheLogin) {
  LxKit2::LxCtpMini account(CounterLogin("someone-else"));
  try {
    Connect(account);
    FAIL() << "the login did not fail";
  } catch (const std::logic_error& error) {
    EXPECT_EQ(std::string(error.what()).rfind("添加期货账户失败, ", 0), 0u) << error.what();
  }
  // A pending status shows that the login command never reached the engine.
  EXPECT_EQ(account.LoginCommand()->status, gxlib::UserCommand::kStatusPending) << "no login was sent";
}

// With no front address, the broker package is looked up. The file host is unset, so the look-up
// fails with the refusal for the trimmed id "9999".
TEST_F(AccountsLogin, LxAccountWithoutFrontAddressLooksUpTheBrokerPackage) {
  LxKit2::LxAccount account(" 9999 ", user_id_, "pw", 0, "", "02:00:00:00:00:01");
  try {
    Connect(account);
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "不支持该期货公司 - 9999，请联系期货公司.");
  }
  EXPECT_EQ(account.LoginCommand()->status, gxlib::UserCommand::kStatusPending) << "no login was sent";
}

// Without AttachApi the account has no engine, and Login refuses with the fixed text.
TEST_F(AccountsLogin, LoginBeforeAttachingIsRefused) {
  LxKit2::LxSim sim(10'000'000.0, "SIM-LOOSE");
  try {
    sim.Login();
    FAIL() << "the login did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "LxApi 实例未正确初始化.");
  }
}

// Takes the full 60 s of the readiness wait.
TEST_F(AccountsLogin, SlowLoginWithoutReadinessEndsInTheDataTimeout) {
  // The login is swallowed, so the account never becomes ready and the readiness wait runs its
  // full length.
  auto front = std::make_shared<EngineFront>(engine_);
  front->swallow_futures_logins = true;
  LxKit2::LxSim sim(10'000'000.0, "SIM-SILENT");
  const auto start = std::chrono::steady_clock::now();
  try {
    Connect(sim, front);
    FAIL() << "the login did not time out";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "接收数据超时，请检查客户端及网络是否正常.");
  }
  // Proves that the error came from the wait's limit and not from an earlier failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace

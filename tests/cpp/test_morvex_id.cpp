/*
 * Exercises the MorvexId login client in two modes. LocalMorvexIdTest unsets the auth host
 * variable and gives each test its own temporary directory, where logins create and check users in
 * a store file. It covers creating users, checking passwords, random tokens, bound accounts,
 * closing, empty input, users created at once, and log text. RemoteMorvexIdTest starts a
 * ServiceProcess and points the client at it through environment variables, then checks claims
 * read from tokens, refreshing after a binding, and that a closed client sends nothing.
 * CapturedLog redirects every log record into a string so the tests can search it for secrets. Two
 * further tests check that the configuration and data directories agree with the engine's own.
 */
#include <gtest/gtest.h>
#include "scoped_variable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_requests.h"
#include "accounts/lx_auth.h"
#include "foundation/utilities.h"
#include "../../engine/net/configs_directory.h"
#include "gxlib/morvex_id.h"
#include "jotwell/logger.h"
#include "service_process.h"

namespace {

constexpr const char* kStoreFileName = "local_users.json";
// The encoding is unpadded: 32 bytes are 256 bits, and 256 / 6 rounds up to 43 six-bit characters.
constexpr std::size_t kTokenLength = 43;  // 32 random bytes in base64url

// Reads the whole file as bytes, so the tests can search the stored JSON text. A file that cannot
// be opened yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// Turns the getter's out-parameter into a return value so tokens can be compared and collected
// inline; UserId below does the same for the user id.
std::string AccessToken(gxlib::MorvexId& client) {
  std::string token;
  client.GetAccessToken(token);
  return token;
}

std::string UserId(gxlib::MorvexId& client) {
  std::string user_id;
  client.GetUserId(user_id);
  return user_id;
}

// Sends every log record to a string for the test's life.
class CapturedLog {
 public:
  // The level is raised to debug so that debug records are searched for secrets as well.
  CapturedLog() {
    jotwell::SetLevel(jotwell::kLevelDebug);
    jotwell::SetOutput(&output_);
  }
  // Restores the level to info, not to whatever level was set before. Output is cleared first, so
  // no record goes to output_ after this object is gone.
  ~CapturedLog() {
    jotwell::SetOutput(nullptr);
    jotwell::SetLevel(jotwell::kLevelInfo);
  }
  std::string Text() const { return output_.str(); }

 private:
  // Holds every record written while this object lives. Because the destructor body unregisters it
  // before members are destroyed, the logger never writes into a destroyed stream.
  std::ostringstream output_;
};

// The ASSERT guards against an empty secret, such as the token of a failed login: find("") returns
// 0 on any text and would report a false leak. A fatal failure here only returns from this helper.
void ExpectNoneOf(const std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "a secret was written";
  }
}

// ---- local user store --------------------------------------------------------

class LocalMorvexIdTest : public testing::Test {
 protected:
  // Unsetting the host variable keeps every client of this fixture local. The directory name joins
  // the process id and the test name, so parallel runs and separate tests never share a store, and
  // remove_all clears anything left by an earlier crashed run.
  void SetUp() override {
    unsetenv(gxlib::kAuthHostVariable);
    directory_ = std::filesystem::temp_directory_path() /
                 ("lxkit2-morvex-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // Each call makes a fresh client over the same directory, so several clients in one test read
  // and write one store file. The secret and options arguments are empty.
  std::shared_ptr<gxlib::MorvexId> NewClient() {
    jotwell::Logger logger;
    logger.AddContext("lxkit2", "");
    return gxlib::MorvexId::Create(logger, "morvex_lx", "", "", directory_.string());
  }

  // error_ is cleared so message checks see only this attempt. error_code_ is not cleared and
  // keeps the last code it was given.
  bool Login(gxlib::MorvexId& client, const std::string& user_name, const std::string& password) {
    error_.clear();
    return client.Login(user_name, password, error_, error_code_);
  }

  std::filesystem::path StoreFile() const { return directory_ / kStoreFileName; }

  std::filesystem::path directory_;
  std::string error_;
  std::string error_code_;
};

// A first login under an unknown name creates the user. A second client with the same password
// must get the same id, 36 characters long like a hyphenated UUID, and report the same user name.
TEST_F(LocalMorvexIdTest, FirstLoginCreatesTheUserAndLaterLoginsNeedItsPassword) {
  const auto first = NewClient();
  ASSERT_TRUE(Login(*first, "trader", "first secret")) << error_;
  const auto second = NewClient();
  ASSERT_TRUE(Login(*second, "trader", "first secret")) << error_;
  EXPECT_EQ(UserId(*first), UserId(*second));
  EXPECT_EQ(UserId(*first).size(), 36u);
  std::string user_name;
  second->GetUserName(user_name);
  EXPECT_EQ(user_name, "trader");

  // Passwords are case sensitive: one changed letter is refused with invalid_grant, and the client
  // stays logged out with no token.
  const auto third = NewClient();
  EXPECT_FALSE(Login(*third, "trader", "First secret"));
  EXPECT_EQ(error_, "用户名或密码错误");
  EXPECT_EQ(error_code_, "invalid_grant");
  EXPECT_FALSE(third->IsLoggedIn());
  EXPECT_EQ(AccessToken(*third), "");

  // Masking with 07777 drops the file-type bits. The store must be readable and writable by its
  // owner alone, with no setuid, setgid or sticky bits.
  struct stat status {};
  ASSERT_EQ(::stat(StoreFile().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Two logins and one refresh must give three distinct tokens, which is why the set must hold 3.
// None of them may appear in the store file.
TEST_F(LocalMorvexIdTest, AccessTokensAreRandomPerLoginAndRefreshAndNeverStored) {
  const auto first = NewClient();
  const auto second = NewClient();
  ASSERT_TRUE(Login(*first, "trader", "secret"));
  ASSERT_TRUE(Login(*second, "trader", "secret"));
  std::set<std::string> tokens{AccessToken(*first), AccessToken(*second)};
  first->RefreshToken();
  tokens.insert(AccessToken(*first));
  ASSERT_EQ(tokens.size(), 3u);
  const std::string store = ReadFile(StoreFile());
  for (const std::string& token : tokens) {
    EXPECT_EQ(token.size(), kTokenLength);
    EXPECT_EQ(store.find(token), std::string::npos);
  }
  // Searching for the password followed by a quote matches it only as a stored JSON string value,
  // not as part of some other word.
  EXPECT_EQ(store.find("secret\""), std::string::npos);
}

// A local user is bound to exactly two accounts, in this order: its own id and its id with
// "-sim-securities". Neither its user name nor an unrelated number counts as its account.
TEST_F(LocalMorvexIdTest, OnlyTheUsersOwnSimulatedAccountsAreBound) {
  const auto client = NewClient();
  ASSERT_TRUE(Login(*client, "trader", "secret"));
  const std::string user_id = UserId(*client);
  std::vector<std::string> bound;
  client->GetBoundAccounts(bound);
  EXPECT_EQ(bound, (std::vector<std::string>{user_id, user_id + "-sim-securities"}));
  EXPECT_TRUE(client->HasFuturesAccount(user_id));
  EXPECT_TRUE(client->HasFuturesAccount(user_id + "-sim-securities"));
  EXPECT_FALSE(client->HasFuturesAccount("trader"));
  EXPECT_FALSE(client->HasFuturesAccount("12345678"));
}

// Close may be called twice. Afterwards the token is gone and refresh and login both fail, while
// the user id of the last login stays readable.
TEST_F(LocalMorvexIdTest, ClosedClientForgetsItsTokenAndRefusesEverything) {
  const auto client = NewClient();
  EXPECT_THROW(client->RefreshToken(), std::logic_error);  // not logged in yet
  ASSERT_TRUE(Login(*client, "trader", "secret"));
  const std::string user_id = UserId(*client);
  client->Close();
  client->Close();
  EXPECT_EQ(AccessToken(*client), "");
  EXPECT_FALSE(client->IsLoggedIn());
  EXPECT_EQ(UserId(*client), user_id);
  EXPECT_THROW(client->RefreshToken(), std::logic_error);
  EXPECT_FALSE(Login(*client, "trader", "secret"));
  EXPECT_EQ(error_, "用户服务客户端已关闭");
}

// Either field empty is refused before anything touches the disk, so no store file appears.
TEST_F(LocalMorvexIdTest, EmptyCredentialsCreateNothing) {
  const auto client = NewClient();
  EXPECT_FALSE(Login(*client, "", "secret"));
  EXPECT_FALSE(Login(*client, "trader", ""));
  EXPECT_EQ(error_, "用户名或密码不能为空");
  EXPECT_FALSE(std::filesystem::exists(StoreFile()));
}

// A non-empty fourth argument to Create is refused with invalid_argument.
TEST_F(LocalMorvexIdTest, CreateTakesNoOptions) {
  jotwell::Logger logger;
  EXPECT_THROW(gxlib::MorvexId::Create(logger, "morvex_lx", "", "x", directory_.string()), std::invalid_argument);
}

// Each thread creates a different user through its own client at the same time. Afterwards every
// user must sign in with its password and be refused with another, so no concurrent write may drop
// another user's record.
TEST_F(LocalMorvexIdTest, UsersCreatedAtOnceAreAllKept) {
  constexpr int kUsers = 3;
  std::vector<std::thread> threads;
  // A vector of char gives each thread its own byte to write. A vector of bool packs bits
  // together, so writes to different elements would race.
  std::vector<char> logged_in(kUsers, 0);
  for (int index = 0; index < kUsers; ++index) {
    threads.emplace_back([this, index, &logged_in] {
      std::string error;
      std::string code;
      logged_in[index] = NewClient()->Login("user" + std::to_string(index), "secret", error, code);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int index = 0; index < kUsers; ++index) {
    EXPECT_TRUE(logged_in[index]);
    const auto client = NewClient();
    EXPECT_TRUE(Login(*client, "user" + std::to_string(index), "secret"));
    EXPECT_FALSE(Login(*client, "user" + std::to_string(index), "other"));
  }
}

// Gathers every secret the clients saw: both passwords of the local user, both tokens, and the
// remote password and client secret. The log must hold the login and refresh events and both
// failure messages, yet none of those secrets, and neither may the last error text.
TEST_F(LocalMorvexIdTest, LogRecordsCarryNeitherPasswordsNorTokens) {
  const CapturedLog log;
  const auto client = NewClient();
  ASSERT_TRUE(Login(*client, "trader", "correct horse"));
  std::vector<std::string> secrets{"correct horse", "wrong horse", AccessToken(*client)};
  client->RefreshToken();
  secrets.push_back(AccessToken(*client));
  EXPECT_FALSE(Login(*NewClient(), "trader", "wrong horse"));
  client->Close();

  // Nobody listens on port 1: the remote client fails at once and logs why.
  setenv(gxlib::kAuthHostVariable, "127.0.0.1:1", 1);
  jotwell::Logger logger;
  // A non-empty secret and an empty directory make this a remote client; the same secret is later
  // searched for in the log.
  const auto remote = gxlib::MorvexId::Create(logger, "morvex_lx", "0f5e2d1c-aaaa-4bbb-8ccc-1234567890ab", "", "");
  EXPECT_FALSE(Login(*remote, "trader", "remote horse"));
  // Unset again at once so that tests which follow stay local.
  unsetenv(gxlib::kAuthHostVariable);
  secrets.insert(secrets.end(), {"remote horse", "0f5e2d1c-aaaa-4bbb-8ccc-1234567890ab"});

  const std::string text = log.Text();
  EXPECT_NE(text.find("\"event\":\"user_login\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"event\":\"token_refresh\""), std::string::npos) << text;
  EXPECT_NE(text.find("用户名或密码错误"), std::string::npos) << text;
  EXPECT_NE(text.find("无法连接用户服务"), std::string::npos) << text;
  ExpectNoneOf(text, secrets);
  ExpectNoneOf(error_, secrets);
}

using test_support::ScopedVariable;

// The engine finds the configuration directory on its own; it must be the module's.
TEST(MorvexIdConfigsDirectoryTest, IsTheModulesConfigsDirectory) {
  // The base directory is unique per process. XDG_CONFIG_HOME points inside it, and APPDATA is
  // tried both set and empty. In every case the engine's directory must equal the module's, and
  // rfind(base, 0) == 0 checks that it lies under base.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("lxkit2-configs-" + std::to_string(::getpid()));
  const ScopedVariable xdg("XDG_CONFIG_HOME", (base / "xdg").string());
  for (const std::string& appdata : {(base / "appdata").string(), std::string()}) {
    const ScopedVariable variable("APPDATA", appdata);
    EXPECT_EQ(gxlib::net::ConfigsDirectory(), std::filesystem::path(LxKit2::GetConfigsDir())) << appdata;
    EXPECT_EQ(gxlib::net::ConfigsDirectory().string().rfind(base.string(), 0), 0u);
  }
  std::filesystem::remove_all(base);
}

// The same for the data directory, where the engine keeps the paper accounts.
TEST(MorvexIdConfigsDirectoryTest, DataDirectoryIsTheModulesDataDirectory) {
  // The same check as above, made for the data directory with XDG_DATA_HOME.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("lxkit2-data-" + std::to_string(::getpid()));
  const ScopedVariable xdg("XDG_DATA_HOME", (base / "xdg").string());
  for (const std::string& appdata : {(base / "appdata").string(), std::string()}) {
    const ScopedVariable variable("APPDATA", appdata);
    EXPECT_EQ(gxlib::net::DataDirectory(), std::filesystem::path(LxKit2::GetDataDir())) << appdata;
    EXPECT_EQ(gxlib::net::DataDirectory().string().rfind(base.string(), 0), 0u);
  }
  std::filesystem::remove_all(base);
}

// ---- the user service ---------------------------------------------------------

using test_services::ServiceProcess;

// As in tests/services/catalog.py.
constexpr const char* kAlice = "alice";
constexpr const char* kAlicePassword = "alice-pass-1";
constexpr const char* kAliceUserId = "5f0c2b1e-8d4a-4c1b-9a57-3e2d6c9b7a10";

class RemoteMorvexIdTest : public testing::Test {
 protected:
  // If the services cannot start, FAIL returns from SetUp and the test body is skipped. TearDown
  // still runs and resets the null pointer.
  void SetUp() override {
    try {
      services_ = std::make_unique<ServiceProcess>();
    } catch (const std::exception& failure) {
      FAIL() << failure.what();
    }
    secret_ = services_->Where("client_secret");
    // The client reads the service host, the CA file and the client secret from these variables,
    // so they must be set before any client is created.
    setenv(gxlib::kAuthHostVariable, services_->Where("user_host").c_str(), 1);
    setenv("LXKIT2_CA_FILE", services_->Where("ca_file").c_str(), 1);
    setenv(LxAuth::kClientSecretVariable, secret_.c_str(), 1);
  }
  // The variables are cleared before the services stop, so no later test reaches a service that is
  // gone.
  void TearDown() override {
    for (const char* variable : {gxlib::kAuthHostVariable, "LXKIT2_CA_FILE", LxAuth::kClientSecretVariable}) {
      unsetenv(variable);
    }
    services_.reset();
  }

  // Unlike the local fixture, the secret is passed to Create, and the directory is empty.
  std::shared_ptr<gxlib::MorvexId> NewClient() {
    jotwell::Logger logger;
    return gxlib::MorvexId::Create(logger, "morvex_lx", secret_, "", "");
  }

  std::unique_ptr<ServiceProcess> services_;
  std::string secret_;
};

// Remote claims bind alice to account 1001 only. Her user id is not one of her accounts, which
// differs from the local mode. A wrong password returns the service's own message and the
// invalid_grant code.
TEST_F(RemoteMorvexIdTest, LoginReadsUserAndBoundAccountsFromTheTokenClaims) {
  const auto client = NewClient();
  std::string error;
  std::string code;
  ASSERT_TRUE(client->Login(kAlice, kAlicePassword, error, code)) << error;
  EXPECT_EQ(UserId(*client), kAliceUserId);
  std::string user_name;
  client->GetUserName(user_name);
  EXPECT_EQ(user_name, kAlice);
  EXPECT_TRUE(client->HasFuturesAccount("1001"));
  EXPECT_FALSE(client->HasFuturesAccount("2001"));
  EXPECT_FALSE(client->HasFuturesAccount(kAliceUserId));

  EXPECT_FALSE(NewClient()->Login(kAlice, "wrong", error, code));
  EXPECT_EQ(error, "Invalid user credentials");
  EXPECT_EQ(code, "invalid_grant");
}

TEST_F(RemoteMorvexIdTest, RefreshAfterABindingListsTheNewAccount) {
  // The test reads a token without calling Login, so an LxAuth built from the name and password
  // must come with a logged-in client. The account name carries the process id so that it is
  // unique per run.
  const auto auth = std::make_shared<LxAuth>(kAlice, kAlicePassword, "");
  gxlib::MorvexId& client = *auth->client;
  const std::string account = "bound-" + std::to_string(::getpid());
  const std::string first_token = AccessToken(client);
  EXPECT_FALSE(client.HasFuturesAccount(account));
  EXPECT_TRUE(LxKit2::BindGrantAccount(auth, account));
  EXPECT_FALSE(client.HasFuturesAccount(account));  // the old token predates the binding
  // Only a new token carries the new binding in its claims: after the refresh both the new account
  // and 1001 are listed, and the token has changed.
  client.RefreshToken();
  EXPECT_TRUE(client.HasFuturesAccount(account));
  EXPECT_TRUE(client.HasFuturesAccount("1001"));
  EXPECT_NE(AccessToken(client), first_token);

  // The user service must have seen exactly three requests: the second is a PUT carrying the first
  // token as its bearer, and the third is a refresh_token grant.
  const std::vector<std::string> requests = services_->Requests("user");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[1].find("\"method\": \"PUT\""), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find("\"Authorization\", \"Bearer " + first_token + "\""), std::string::npos);
  EXPECT_NE(requests[2].find("grant_type=refresh_token"), std::string::npos) << requests[2];
}

// After Close, both refresh and login fail locally; the service still counts only the one login
// request.
TEST_F(RemoteMorvexIdTest, ClosedClientSendsNothing) {
  const auto client = NewClient();
  std::string error;
  std::string code;
  ASSERT_TRUE(client->Login(kAlice, kAlicePassword, error, code)) << error;
  client->Close();
  EXPECT_EQ(AccessToken(*client), "");
  EXPECT_THROW(client->RefreshToken(), std::logic_error);
  EXPECT_FALSE(client->Login(kAlice, kAlicePassword, error, code));
  EXPECT_EQ(error, "用户服务客户端已关闭");
  EXPECT_EQ(services_->Requests("user").size(), 1u);
}

// The same log check as for the local client, with the client secret added to the secrets.
TEST_F(RemoteMorvexIdTest, LogRecordsCarryNeitherPasswordsNorTokensNorTheSecret) {
  const CapturedLog log;
  const auto client = NewClient();
  std::string error;
  std::string code;
  ASSERT_TRUE(client->Login(kAlice, kAlicePassword, error, code)) << error;
  std::vector<std::string> secrets{kAlicePassword, secret_, AccessToken(*client)};
  client->RefreshToken();
  secrets.push_back(AccessToken(*client));
  EXPECT_FALSE(NewClient()->Login(kAlice, "wrong password", error, code));
  secrets.push_back("wrong password");
  client->Close();
  const std::string text = log.Text();
  EXPECT_NE(text.find("Invalid user credentials"), std::string::npos) << text;
  EXPECT_NE(text.find("\"event\":\"token_refresh\""), std::string::npos) << text;
  ExpectNoneOf(text, secrets);
}

}  // namespace

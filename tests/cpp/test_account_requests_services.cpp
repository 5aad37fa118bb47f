// The broker package look-up and the account binding against the local HTTPS
// test services: what is sent, and what each answer of the services becomes.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_requests.h"
#include "accounts/lx_auth.h"
#include "gxlib/http_client.h"
#include "gxlib/morvex_id.h"
#include "service_process.h"

namespace {

using test_services::RecordedRequest;
using test_services::ServiceProcess;

// As in tests/services/catalog.py.
constexpr const char* kAlice = "alice";
// The password the test services hold for kAlice; GrantAccountTest logs in with this pair in its
// SetUp, and that login is the first request the user service records in each binding test.
constexpr const char* kAlicePassword = "alice-pass-1";
// Prefix of every binding path; the account is appended percent-encoded, so "sim user/2" is sent
// as ".../update-grant-accounts/sim%20user%2F2".
constexpr const char* kGrantAccountsPath = "/auth/realms/morvextech/rest/update-grant-accounts/";

// These three names are the keys for the services' recorded requests and for seen_before_, so
// NewRequests accepts only these.
constexpr const char* kFileService = "file";
constexpr const char* kUserService = "user";
constexpr const char* kUntrustedUserService = "untrusted_user";

// Expected refusal when no package could be read at all: a timed-out transfer, or a certificate
// that is refused.
std::string NotSupportedText(const std::string& broker_id) {
  return "不支持该期货公司 - " + broker_id + "，请联系期货公司.";
}

// Expected refusal when the file service did answer but its reply does not give a usable front
// address; this covers the not-found page and the redirect too.
std::string NoKitLoginText(const std::string& broker_id) {
  return "该期货公司 - " + broker_id + " 暂不支持 LxKit2 登录，请联系期货公司.";
}

// Wraps the out-parameter getter so the tests can compare the login token with the refreshed token
// by value.
std::string AccessToken(gxlib::MorvexId& client) {
  std::string token;
  client.GetAccessToken(token);
  return token;
}

// One set of services for every test here (starting them makes two
// authorities); each test looks only at the requests made since it began.
class AccountServicesTest : public testing::Test {
 protected:
  // services_ is static, so the first test to get here starts the services for all the tests.
  // FAIL() only returns from SetUp, so after a failed start services_ stays null and the next test
  // tries again.
  void SetUp() override {
    if (!services_) {
      try {
        services_ = std::make_unique<ServiceProcess>();
      } catch (const std::exception& failure) {
        FAIL() << failure.what();
      }
    }
    // The variables are set again for every test, because BrokerUnreachableTest and the
    // untrusted-host test overwrite or unset some of them.
    for (const auto& [variable, where] : kSettings) setenv(variable, services_->Where(where).c_str(), 1);
    for (const char* service : {kFileService, kUserService, kUntrustedUserService}) {
      // Each count taken here is the number of requests NewRequests drops, so a test sees only its
      // own traffic even though the services are shared.
      seen_before_[service] = services_->Requests(service).size();
    }
  }

  // All four variables are unset, including any that a test changed, so the next SetUp starts
  // again from kSettings.
  void TearDown() override {
    for (const auto& setting : kSettings) unsetenv(setting.variable);
  }

  // The requests `service` received during this test.
  std::vector<RecordedRequest> NewRequests(const std::string& service) const {
    // Requests from earlier tests come first in the list; removing the first seen_before_ entries
    // leaves this test's requests. For a service outside the three, at() throws.
    std::vector<RecordedRequest> requests = services_->RecordedRequests(service);
    requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(seen_before_.at(service)));
    return requests;
  }

  // Static so that parameterised tests can point a variable at some other key of the services,
  // such as "untrusted_user_host".
  static std::string Where(const char* key) { return services_->Where(key); }

 private:
  // Pairs an environment variable with the key under which ServiceProcess::Where gives its value.
  struct Setting {
    const char* variable;
    const char* where;
  };
  // The four variables SetUp sets and TearDown unsets.
  static constexpr Setting kSettings[] = {
      {"LXKIT2_FILE_HOST", "file_host"},
      {"LXKIT2_AUTH_HOST", "user_host"},
      {"LXKIT2_CA_FILE", "ca_file"},
      {"LXKIT2_CLIENT_SECRET", "client_secret"},
  };

  // One process of services for every fixture derived from this one. It is created on first use
  // and kept until the program exits.
  static inline std::unique_ptr<ServiceProcess> services_;
  // Per test: how many requests each service had recorded when the test began.
  std::map<std::string, std::size_t> seen_before_;
};

// ---- broker package look-up ----------------------------------------------------

struct BrokerCase {
  // Test name suffix; INSTANTIATE_TEST_SUITE_P uses it as the case's name.
  const char* name;
  // The id as it is passed in. It selects which canned package the file service returns.
  std::string broker_id;
  // The path the file service must record: the percent-encoded id with ".json" appended. For
  // example, "" gives "/.json".
  std::string sent_path;
  // Expected front address, or null when FetchBrokerFrontUrl must throw the NoKitLoginText
  // refusal.
  const char* front_url;  // null: refused for not listing the kit's category
};

// Gets both the shared services and a BrokerCase parameter.
class BrokerFrontUrlTest : public AccountServicesTest, public testing::WithParamInterface<BrokerCase> {};

// Catching only runtime_error means any other exception type also fails the case. Whatever the
// outcome, the request that was sent is checked afterwards.
TEST_P(BrokerFrontUrlTest, IsJudgedByTheAnswersBodyAlone) {
  const BrokerCase& test = GetParam();
  if (test.front_url != nullptr) {
    EXPECT_EQ(LxKit2::FetchBrokerFrontUrl(test.broker_id), test.front_url);
  } else {
    try {
      LxKit2::FetchBrokerFrontUrl(test.broker_id);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& refused) {
      EXPECT_EQ(refused.what(), NoKitLoginText(test.broker_id));
    }
  }
  // Exactly one GET: a redirect is judged by its own page, never followed.
  const std::vector<RecordedRequest> sent = NewRequests(kFileService);
  // ASSERT so that indexing sent[0] below is valid.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, test.sent_path);
  // The look-up identifies itself by its User-Agent and sends no Authorization header, so it needs
  // no login.
  EXPECT_EQ(sent[0].Header("User-Agent"), "lxkit2-python");
  EXPECT_EQ(sent[0].Header("Authorization"), std::nullopt);
}

// The ids pick answers of the file service: plain listings, a body with a byte order mark, an id
// that must be percent-encoded, category spellings that do not match, a 404 page, a redirect and
// an empty id.
INSTANTIATE_TEST_SUITE_P(
    Packages, BrokerFrontUrlTest,
    testing::Values(
        BrokerCase{"Listed", "9999", "/9999.json", "tcp://127.0.0.1:41205"},
        BrokerCase{"ByteOrderMark", "8888", "/8888.json", "tcp://127.0.0.1:41206"},
        BrokerCase{"IdWithBlankSlashAndHan", "中信 期货/1", "/%E4%B8%AD%E4%BF%A1%20%E6%9C%9F%E8%B4%A7%2F1.json",
                   "tcp://127.0.0.1:41210"},
        BrokerCase{"CategoryInLowerCase", "7777", "/7777.json", nullptr},
        BrokerCase{"CategoryWithMoreCharacters", "6666", "/6666.json", nullptr},
        BrokerCase{"CategoryOfWrongType", "3333", "/3333.json", nullptr},
        BrokerCase{"NotFoundPage", "1234", "/1234.json", nullptr},
        BrokerCase{"Redirect", "4444", "/4444.json", nullptr},
        BrokerCase{"EmptyId", "", "/.json", nullptr}),
    [](const testing::TestParamInfo<BrokerCase>& info) { return info.param.name; });

// One way the package look-up can fail before any usable answer arrives.
struct UnreachableCase {
  const char* name;
  const char* broker_id;
  // The file host variable is pointed at the value under this key.
  const char* file_host;  // a key of the services' start line
  // False unsets LXKIT2_CA_FILE, so the test authority that signed the services' certificates is
  // no longer supplied.
  bool trust_test_authority;
  // Name of the service whose recorded requests are counted.
  const char* service;  // where the request would be recorded
  // Requests that must reach that service: 0 when the TLS handshake is refused before any request.
  std::size_t recorded;
  // Lower bound on the time the look-up takes before it gives up.
  std::chrono::milliseconds at_least;
};

class BrokerUnreachableTest : public AccountServicesTest, public testing::WithParamInterface<UnreachableCase> {};

// Every failure here must give the NotSupportedText refusal, not the NoKitLoginText one. The
// elapsed time is checked on both sides.
TEST_P(BrokerUnreachableTest, IsNotSupportedWithinTheTimeOut) {
  const UnreachableCase& test = GetParam();
  // This overrides SetUp's value; TearDown unsets it afterwards.
  setenv("LXKIT2_FILE_HOST", Where(test.file_host).c_str(), 1);
  if (!test.trust_test_authority) unsetenv("LXKIT2_CA_FILE");
  // steady_clock, so changes to the system clock cannot skew the measurement.
  const auto start = std::chrono::steady_clock::now();
  try {
    LxKit2::FetchBrokerFrontUrl(test.broker_id);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& refused) {
    EXPECT_EQ(refused.what(), NotSupportedText(test.broker_id));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, test.at_least);
  // 3900 ms is above the 3 s transfer limit and below the 4 s delay of the slow service, so
  // passing shows that the time-out ended the wait.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3900));
  // Shows whether the failure came after the request reached the service (1) or during the
  // handshake (0).
  EXPECT_EQ(NewRequests(test.service).size(), test.recorded);
}

using std::chrono_literals::operator""ms;

// SlowAnswer needs at least 2900 ms. The two certificate cases fail in the handshake, so they have
// no lower bound and record nothing.
INSTANTIATE_TEST_SUITE_P(
    Failures, BrokerUnreachableTest,
    testing::Values(
        // The service answers after 4 s; the whole transfer is given 3 s.
        UnreachableCase{"SlowAnswer", "5555", "file_host", true, kFileService, 1, 2900ms},
        UnreachableCase{"CertificateOfAnotherAuthority", "9999", "untrusted_user_host", true, kUntrustedUserService,
                        0, 0ms},
        UnreachableCase{"TestAuthorityNotTrusted", "9999", "file_host", false, kFileService, 0, 0ms}),
    [](const testing::TestParamInfo<UnreachableCase>& info) { return info.param.name; });

// ---- account binding -------------------------------------------------------------

class GrantAccountTest : public AccountServicesTest {
 protected:
  // Stops if the base SetUp failed, since services_ may then be null. Constructing LxAuth logs in,
  // which sends the token request that SentBinding skips.
  void SetUp() override {
    AccountServicesTest::SetUp();
    if (HasFatalFailure()) return;
    auth_ = std::make_shared<LxAuth>(kAlice, kAlicePassword, "");
  }

  // The one binding request of this test.
  RecordedRequest SentBinding() const {
    // This throws instead of asserting, so it can be used as a value inside EXPECT_EQ. A missing
    // binding then fails the test as an uncaught exception.
    const std::vector<RecordedRequest> sent = NewRequests(kUserService);
    // The login's token request comes first.
    if (sent.size() < 2) throw std::runtime_error("no binding was sent");
    // The binding is the last request, after the login's token request.
    return sent.back();
  }

  // Shared because BindGrantAccount takes the shared pointer, and the tests reach the same client
  // through auth_->client.
  std::shared_ptr<LxAuth> auth_;
};

// An account that the user service accepts, with the encoded path segment it must record.
struct AcceptedCase {
  const char* name;
  const char* account;
  const char* sent_segment;
};

class GrantAccountAcceptedTest : public GrantAccountTest, public testing::WithParamInterface<AcceptedCase> {};

// Each binding carries the token the client holds at that moment: the login's,
// then the refreshed one, which differs since it lists the new account.
TEST_P(GrantAccountAcceptedTest, SendsAnEmptyPutWithTheCurrentAccessToken) {
  // Taken before the first binding, so the first PUT can be matched against the login's token.
  const std::string login_token = AccessToken(*auth_->client);
  EXPECT_TRUE(LxKit2::BindGrantAccount(auth_, GetParam().account));
  // A refresh sent to the user service; it is the third of the four recorded requests.
  auth_->client->RefreshToken();
  const std::string refreshed_token = AccessToken(*auth_->client);
  // If the token did not change, the two PUTs could not be told apart, so the test stops here.
  ASSERT_NE(refreshed_token, login_token);
  EXPECT_TRUE(LxKit2::BindGrantAccount(auth_, GetParam().account));

  const std::vector<RecordedRequest> sent = NewRequests(kUserService);
  // Order: login, binding, refresh, binding; indices 1 and 3 are the bindings.
  ASSERT_EQ(sent.size(), 4u);  // login, binding, refresh, binding
  // Both bindings must be identical except for the bearer token.
  for (const auto& [binding, token] : {std::pair{sent[1], login_token}, std::pair{sent[3], refreshed_token}}) {
    EXPECT_EQ(binding.method, "PUT");
    EXPECT_EQ(binding.path, std::string(kGrantAccountsPath) + GetParam().sent_segment);
    EXPECT_EQ(binding.Header("Authorization"), "Bearer " + token);
    EXPECT_EQ(binding.Header("User-Agent"), "lxkit2-python");
    // The PUT is sent with an explicit zero length and no body.
    EXPECT_EQ(binding.Header("Content-Length"), "0");
    EXPECT_EQ(binding.body, "");
  }
}

// "sim user/2" checks that the blank and the slash are percent-encoded as %20 and %2F.
INSTANTIATE_TEST_SUITE_P(Accounts, GrantAccountAcceptedTest,
                         testing::Values(AcceptedCase{"Digits", "20240001", "20240001"},
                                         AcceptedCase{"BlankAndSlash", "sim user/2", "sim%20user%2F2"}),
                         [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

// Which exception type BindGrantAccount must throw for a reply.
enum class Refusal {
  kErrorText,        // logic error: the prefix and the reply's "error"
  kUnreadableReply,  // the JSON reader's parse failure
  kNoErrorMember,    // the JSON reader's "No such node" failure naming "error"
};

// The account name selects the user service's reply. text is used only with kErrorText and is null
// in the other cases.
struct RefusedCase {
  const char* account;
  Refusal refusal;
  const char* text;  // for kErrorText
};

class GrantAccountRefusedTest : public GrantAccountTest, public testing::WithParamInterface<RefusedCase> {};

// Each catch checks that the exception type matches the case's Refusal, and whatever the outcome,
// the binding must have been sent.
TEST_P(GrantAccountRefusedTest, EveryStatusButOkIsAFailure) {
  const RefusedCase& test = GetParam();
  try {
    LxKit2::BindGrantAccount(auth_, test.account);
    ADD_FAILURE() << "accepted";
  } catch (const boost::property_tree::json_parser::json_parser_error& unreadable) {
    EXPECT_EQ(test.refusal, Refusal::kUnreadableReply) << unreadable.what();
  } catch (const boost::property_tree::ptree_bad_path& missing) {
    EXPECT_EQ(test.refusal, Refusal::kNoErrorMember) << missing.what();
    EXPECT_NE(std::string(missing.what()).find("error"), std::string::npos) << missing.what();
  } catch (const std::logic_error& refused) {
    EXPECT_EQ(test.refusal, Refusal::kErrorText);
    // For example, the "refused-1" reply's error text is expected after the fixed prefix.
    EXPECT_EQ(refused.what(), std::string("添加期货账户失败, ") + test.text);
  }
  // The accounts here need no encoding, so the plain name appears in the path.
  EXPECT_EQ(SentBinding().path, std::string(kGrantAccountsPath) + test.account);
}

// Status codes other than OK all refuse: three with an "error" member, a 204 with an empty body, a
// 500 with plain text, and a 400 whose JSON has no "error".
INSTANTIATE_TEST_SUITE_P(
    Replies, GrantAccountRefusedTest,
    testing::Values(RefusedCase{"refused-1", Refusal::kErrorText, "期货账户不存在"},
                    RefusedCase{"created-1", Refusal::kErrorText, "账户已创建"},
                    RefusedCase{"redirect-1", Refusal::kErrorText, "账户地址已迁移"},
                    RefusedCase{"empty-204", Refusal::kUnreadableReply, nullptr},
                    RefusedCase{"plain-500", Refusal::kUnreadableReply, nullptr},
                    RefusedCase{"no-error-400", Refusal::kNoErrorMember, nullptr}),
    [](const testing::TestParamInfo<RefusedCase>& info) {
      // gtest test names allow only letters, digits and underscores, so "no-error-400" becomes
      // "noerror400".
      std::string name = info.param.account;
      std::erase(name, '-');
      return name;
    });

// After Close the client's token is empty, but the binding is still sent, and it is the service
// that refuses it.
TEST_F(GrantAccountTest, ClosedClientSendsAnEmptyTokenAndGetsTheServicesRefusal) {
  auth_->client->Close();
  try {
    LxKit2::BindGrantAccount(auth_, "20240002");
    FAIL() << "accepted";
  } catch (const std::logic_error& refused) {
    EXPECT_STREQ(refused.what(), "添加期货账户失败, 无效的访问令牌");
  }
  // The header keeps the "Bearer " prefix with nothing after it.
  EXPECT_EQ(SentBinding().Header("Authorization"), "Bearer ");
}

// A failed transfer has status 0 and an empty body, which the reader refuses.
TEST_F(GrantAccountTest, ServerWithCertificateOfAnotherAuthorityIsNeverAsked) {
  // Only the binding goes to the untrusted host; the login already ran against the trusted user
  // service in SetUp.
  setenv("LXKIT2_AUTH_HOST", Where("untrusted_user_host").c_str(), 1);
  EXPECT_THROW(LxKit2::BindGrantAccount(auth_, "20240003"), boost::property_tree::json_parser::json_parser_error);
  EXPECT_EQ(NewRequests(kUntrustedUserService).size(), 0u);
  // The one request the user service has is the login from SetUp; nothing was sent to it by the
  // binding.
  EXPECT_EQ(NewRequests(kUserService).size(), 1u);  // the login only
}

// ---- user login before any request -------------------------------------------------

struct EmptyCredentialsCase {
  // Either field empty must be refused.
  const char* user_name;
  const char* password;
};

class EmptyCredentialsTest : public AccountServicesTest,
                             public testing::WithParamInterface<EmptyCredentialsCase> {};

// The constructor validates the credentials before it contacts the user service; the temporary is
// discarded.
TEST_P(EmptyCredentialsTest, AreRefusedWithoutARequest) {
  try {
    LxAuth(GetParam().user_name, GetParam().password, "");
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& refused) {
    EXPECT_STREQ(refused.what(), "用户权限认证失败, 用户名或密码不能为空, 请输入正确的恒钧账户信息.");
  }
  // Checks that the refusal came before any login request.
  EXPECT_EQ(NewRequests(kUserService).size(), 0u);
}

// The three empty combinations; there is no name generator, so gtest numbers the cases.
INSTANTIATE_TEST_SUITE_P(Credentials, EmptyCredentialsTest,
                         testing::Values(EmptyCredentialsCase{"", kAlicePassword}, EmptyCredentialsCase{kAlice, ""},
                                         EmptyCredentialsCase{"", ""}));

}  // namespace

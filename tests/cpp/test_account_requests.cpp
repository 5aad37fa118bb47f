/*
 * Tests the account-request helpers. It covers building the broker-package and grant-account URLs
 * with percent-encoding, form encoding, and the chunk collector for response bodies. It also
 * covers finding the front URL in a broker package and reading the error text of a refused
 * binding. The last fixture runs the network-facing calls with no service at all: with the
 * settings unset, or pointed at a closed local port, under a private APPDATA directory.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_requests.h"
#include "accounts/lx_auth.h"
#include "gxlib/http_client.h"

namespace {

// An input id or account and the encoded text expected from it.
struct UrlCase {
  const char* id;
  const char* expected;
};

class BrokerPackageUrlTest : public testing::TestWithParam<UrlCase> {};

// Unreserved characters (letters, digits, - _ . ~) pass through; space, slash, ?, #, % and every
// non-ASCII byte become upper-case %XX. ".." is kept, so with the .json suffix it reads "...json".
TEST_P(BrokerPackageUrlTest, EncodesOnlyWhatIsNotUnreserved) {
  EXPECT_EQ(LxKit2::BrokerPackageUrl("files.example:8443", GetParam().id), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, BrokerPackageUrlTest,
    testing::Values(UrlCase{"9999", "https://files.example:8443/9999.json"},
                    UrlCase{"Ab-1_2.3~", "https://files.example:8443/Ab-1_2.3~.json"},
                    UrlCase{"中信 期货/1", "https://files.example:8443/%E4%B8%AD%E4%BF%A1%20%E6%9C%9F%E8%B4%A7%2F1.json"},
                    UrlCase{"a?b#c%", "https://files.example:8443/a%3Fb%23c%25.json"},
                    UrlCase{"..", "https://files.example:8443/...json"}));

class GrantAccountUrlTest : public testing::TestWithParam<UrlCase> {};

// Unlike the package URL, a segment that is exactly "." or ".." has its dots encoded so it cannot
// act as a path step, while "1.2" keeps its dot; an empty account leaves the URL ending in a
// slash.
TEST_P(GrantAccountUrlTest, EncodesTheAccountAsOnePathSegment) {
  EXPECT_EQ(LxKit2::GrantAccountUrl("auth.example", GetParam().id),
            std::string("https://auth.example/auth/realms/morvextech/rest/update-grant-accounts/") +
                GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Accounts, GrantAccountUrlTest,
                         testing::Values(UrlCase{"12345678", "12345678"}, UrlCase{"sim-User_01", "sim-User_01"},
                                         UrlCase{"a b/c", "a%20b%2Fc"}, UrlCase{"..", "%2E%2E"}, UrlCase{".", "%2E"},
                                         UrlCase{"1.2", "1.2"}, UrlCase{"", ""}));

// A space becomes %20 rather than +, the form's own &, = and + are encoded, as is %; an empty
// value still keeps its =.
TEST(FormEncodeTest, EncodesNamesAndValues) {
  EXPECT_EQ(gxlib::FormEncode({{"username", "alice smith"}, {"password", "p&ss=1+%"}, {"empty", ""}}),
            "username=alice%20smith&password=p%26ss%3D1%2B%25&empty=");
}

// Size 1 times count 3 appends three bytes and reports 3; a count of zero appends nothing and
// reports 0, so the return is always the whole chunk taken.
TEST(CollectResponseBodyTest, AppendsEveryChunkAndTakesItWhole) {
  std::string body = "ab";
  char chunk[] = "cde";
  EXPECT_EQ(gxlib::CollectResponseBody(chunk, 1, 3, &body), 3u);
  EXPECT_EQ(gxlib::CollectResponseBody(chunk, 1, 0, &body), 0u);
  EXPECT_EQ(body, "abcde");
}

struct PackageCase {
  const char* name;
  std::string body;
  // Null expects a refusal; an empty text expects success with an empty URL.
  const char* front_url;  // null: refused
};

class FrontUrlFromBrokerPackageTest : public testing::TestWithParam<PackageCase> {};

TEST_P(FrontUrlFromBrokerPackageTest, NeedsExactlyTheKitCategory) {
  const PackageCase& test = GetParam();
  if (test.front_url != nullptr) {
    EXPECT_EQ(LxKit2::FrontUrlFromBrokerPackage(test.body, "9999"), test.front_url);
    return;
  }
  try {
    LxKit2::FrontUrlFromBrokerPackage(test.body, "9999");
    FAIL() << "accepted";
  } catch (const std::runtime_error& refused) {
    EXPECT_STREQ(refused.what(), "该期货公司 - 9999 暂不支持 LxKit2 登录，请联系期货公司.");
  }
}

// Other members of the package are ignored and a leading UTF-8 byte order mark is skipped. The
// category list must hold "LX" exactly, with case and spacing as given. A missing or non-text url
// gives an empty URL rather than a refusal. A list root, another broker's entry, an HTML page and
// an empty body all get the same refusal.
INSTANTIATE_TEST_SUITE_P(
    Packages, FrontUrlFromBrokerPackageTest,
    testing::Values(
        PackageCase{"Listed", R"({"other": 1, "9999": {"category": ["FUTURE", "LX"], "url": "tcp://a:1"}})", "tcp://a:1"},
        PackageCase{"ByteOrderMark", "\xEF\xBB\xBF{\"9999\": {\"category\": [\"LX\"], \"url\": \"tcp://b:2\"}}", "tcp://b:2"},
        PackageCase{"NoUrl", R"({"9999": {"category": ["LX"]}})", ""},
        PackageCase{"UrlOfWrongType", R"({"9999": {"category": ["LX"], "url": 5}})", ""},
        PackageCase{"WrongCase", R"({"9999": {"category": ["lx"], "url": "tcp://a:1"}})", nullptr},
        PackageCase{"LongerCategory", R"({"9999": {"category": ["LXKIT", " LX"], "url": "tcp://a:1"}})", nullptr},
        PackageCase{"CategoryOfWrongType", R"({"9999": {"category": "LX", "url": "tcp://a:1"}})", nullptr},
        PackageCase{"OtherBroker", R"({"8888": {"category": ["LX"], "url": "tcp://a:1"}})", nullptr},
        PackageCase{"RootIsList", R"([{"9999": {"category": ["LX"]}}])", nullptr},
        PackageCase{"NotFoundPage", "<html><body><h1>404 Not Found</h1></body></html>", nullptr},
        PackageCase{"Empty", "", nullptr}),
    [](const testing::TestParamInfo<PackageCase>& info) { return info.param.name; });

TEST(BindingRefusalTextTest, ReadsTheTopLevelError) {
  EXPECT_EQ(LxKit2::BindingRefusalText(R"({"error": "期货账户不存在", "code": 3})"), "期货账户不存在");
}

// Empty and non-JSON bodies throw the property-tree reader's parse error; a JSON object without
// "error" throws ptree_bad_path, whose message names the missing path.
TEST(BindingRefusalTextTest, ReportsTheReadersOwnFailure) {
  EXPECT_THROW(LxKit2::BindingRefusalText(""), boost::property_tree::ptree_error);
  EXPECT_THROW(LxKit2::BindingRefusalText("internal error"), boost::property_tree::ptree_error);
  try {
    LxKit2::BindingRefusalText(R"({"message": "no error member"})");
    FAIL() << "accepted";
  } catch (const boost::property_tree::ptree_bad_path& missing) {
    EXPECT_NE(std::string(missing.what()).find("error"), std::string::npos) << missing.what();
  }
}

// Requests whose outcome needs no service: a missing setting, or nobody listening.
class AccountRequestsWithoutServiceTest : public testing::Test {
 protected:
  // APPDATA points at a directory named by the process id, and the host, CA and secret settings
  // are cleared so each test starts with none set.
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() / ("lxkit2-account-requests-" + std::to_string(::getpid()));
    setenv("APPDATA", directory_.c_str(), 1);
    for (const char* variable : {"LXKIT2_AUTH_HOST", "LXKIT2_FILE_HOST", "LXKIT2_CA_FILE", "LXKIT2_CLIENT_SECRET"}) {
      unsetenv(variable);
    }
  }
  void TearDown() override {
    for (const char* variable : {"APPDATA", "LXKIT2_AUTH_HOST", "LXKIT2_FILE_HOST"}) unsetenv(variable);
    std::filesystem::remove_all(directory_);
  }

  // A local login, so that a binding has a token to send.
  static std::shared_ptr<LxAuth> LocalAuth() { return std::make_shared<LxAuth>("trader", "local secret", ""); }

  std::filesystem::path directory_;
};

// Port 1 on loopback, where nothing is expected to listen, so connections are refused at once.
constexpr const char* kClosedPort = "127.0.0.1:1";
constexpr const char* kBrokerUnreachable = "不支持该期货公司 - 9999，请联系期货公司.";

TEST_F(AccountRequestsWithoutServiceTest, BrokerLookUpWithoutFileServiceIsNotSupported) {
  // The first pass runs with the file host unset by SetUp, the second with it pointed at the
  // closed port; both must give the same unsupported-broker message.
  for (const char* host : {static_cast<const char*>(nullptr), kClosedPort}) {
    if (host != nullptr) setenv(LxKit2::kFileHostVariable, host, 1);
    try {
      LxKit2::FetchBrokerFrontUrl("9999");
      FAIL() << "accepted";
    } catch (const std::runtime_error& refused) {
      EXPECT_STREQ(refused.what(), kBrokerUnreachable);
    }
  }
}

TEST_F(AccountRequestsWithoutServiceTest, LocalUserCannotBindAndIsToldWhichSettingIsMissing) {
  const std::shared_ptr<LxAuth> auth = LocalAuth();
  try {
    LxKit2::BindGrantAccount(auth, "12345678");
    FAIL() << "accepted";
  } catch (const std::logic_error& refused) {
    const std::string text = refused.what();
    // rfind from position 0 succeeds only at the start, so this checks a prefix.
    EXPECT_EQ(text.rfind("添加期货账户失败, ", 0), 0u) << text;
    EXPECT_NE(text.find("LXKIT2_AUTH_HOST"), std::string::npos) << text;
  }
}

TEST_F(AccountRequestsWithoutServiceTest, BindingWithoutAnswerReportsTheReadersFailure) {
  const std::shared_ptr<LxAuth> auth = LocalAuth();
  setenv("LXKIT2_AUTH_HOST", kClosedPort, 1);
  // With an auth host that never answers, the call fails with the JSON reader's ptree_error.
  EXPECT_THROW(LxKit2::BindGrantAccount(auth, "12345678"), boost::property_tree::ptree_error);
}

TEST_F(AccountRequestsWithoutServiceTest, MalformedHostSettingIsRefused) {
  // A host setting holding a slash and a query mark is refused with std::invalid_argument, not the
  // unsupported-broker runtime_error.
  setenv(LxKit2::kFileHostVariable, "files.example/evil?", 1);
  EXPECT_THROW(LxKit2::FetchBrokerFrontUrl("9999"), std::invalid_argument);
}

}  // namespace

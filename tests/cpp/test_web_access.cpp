// Which WebSocket upgrades the local servers take and which files they serve.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gxlib/web_access.h"

namespace gxlib {
namespace {

// An Origin header value, a Host header value, and whether the pair is expected to match.
struct OriginCase {
  const char* origin;
  const char* host;
  bool allowed;
};

class OriginCheck : public ::testing::TestWithParam<OriginCase> {};

// Per the rows, an empty Origin passes and the literal "null" fails. A scheme's default port, 80
// or 443, matches an explicit port, and host names compare without regard to case.
TEST_P(OriginCheck, AllowsOnlyThePagesOwnHost) {
  EXPECT_EQ(OriginMatchesHost(GetParam().origin, GetParam().host), GetParam().allowed)
      << GetParam().origin << " vs " << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(Rows, OriginCheck,
                         ::testing::Values(OriginCase{"", "127.0.0.1:8080", true},
                                           OriginCase{"http://127.0.0.1:8080", "127.0.0.1:8080", true},
                                           OriginCase{"http://LOCALHOST:8080", "localhost:8080", true},
                                           OriginCase{"http://example.com", "example.com:80", true},
                                           OriginCase{"https://example.com", "example.com:443", true},
                                           OriginCase{"http://127.0.0.1:9999", "127.0.0.1:8080", false},
                                           OriginCase{"http://evil.example", "127.0.0.1:8080", false},
                                           OriginCase{"null", "127.0.0.1:8080", false},
                                           OriginCase{"http://127.0.0.1:8080", "", false}));

struct HostCase {
  const char* host;
  const char* served_host;
  bool allowed;
};

class HostCheck : public ::testing::TestWithParam<HostCase> {};

// The Host header may carry a port, and IPv6 addresses come in brackets.
TEST_P(HostCheck, AnswersOnlyThisMachinesNames) {
  EXPECT_EQ(HostIsServed(GetParam().host, GetParam().served_host), GetParam().allowed)
      << GetParam().host << " served as " << GetParam().served_host;
}

// Refused forms include a trailing dot after localhost, a port with a non-digit, an unclosed
// bracket, an empty host, a bare port, and a name that only begins with a loopback address.
INSTANTIATE_TEST_SUITE_P(Rows, HostCheck,
                         ::testing::Values(HostCase{"127.0.0.1:8080", "127.0.0.1", true},
                                           HostCase{"127.0.0.1", "", true},
                                           HostCase{"LocalHost:8080", "127.0.0.1", true},
                                           HostCase{"[::1]:8080", "127.0.0.1", true},
                                           HostCase{"myhost.lan:8080", "MyHost.lan", true},
                                           HostCase{"192.168.1.5:8080", "0.0.0.0", true},
                                           HostCase{"[fe80::1]:8080", "0.0.0.0", true},
                                           HostCase{"attacker.example:8080", "0.0.0.0", false},
                                           HostCase{"attacker.example:8080", "127.0.0.1", false},
                                           HostCase{"127.0.0.1.attacker.example", "127.0.0.1", false},
                                           HostCase{"localhost.:8080", "127.0.0.1", false},
                                           HostCase{"192.168.1.5:8080", "127.0.0.1", false},
                                           HostCase{"127.0.0.1:80x", "127.0.0.1", false},
                                           HostCase{"[::1", "127.0.0.1", false},
                                           HostCase{"", "127.0.0.1", false},
                                           HostCase{":8080", "", false}));

// Both checks must pass. The third call has loopback on both sides, yet the origin's host text
// differs from the Host header, so it is refused.
TEST(RequestCheck, WantsAServedHostAndAMatchingOrigin) {
  EXPECT_TRUE(RequestIsFromServedPage("localhost:8080", "http://localhost:8080", "127.0.0.1"));
  EXPECT_TRUE(RequestIsFromServedPage("localhost:8080", "", "127.0.0.1"));
  EXPECT_FALSE(RequestIsFromServedPage("localhost:8080", "http://127.0.0.1:8080", "127.0.0.1"));
  EXPECT_FALSE(RequestIsFromServedPage("evil.example:8080", "http://evil.example:8080", "127.0.0.1"));
}

TEST(RequestCheck, MoreThanOneHostIsMalformedBeforeAnyNameIsRead) {
  struct Case {
    std::size_t host_headers;
    const char* host;
    int status;  // 0: the request goes on
  };
  // The header count is judged first: two headers naming a foreign host give 400, not the 403 a
  // single one gets, and no Host header at all gives 403.
  const Case cases[] = {{1, "localhost:8080", 0},       {2, "localhost:8080", 400}, {3, "localhost:8080", 400},
                        {2, "evil.example:8080", 400}, {1, "evil.example:8080", 403}, {0, "", 403}};
  for (const Case& row : cases) {
    const auto refusal = RefusalOfRequest(row.host_headers, row.host, "", "127.0.0.1");
    EXPECT_EQ(refusal ? refusal->status : 0, row.status) << row.host_headers << " x " << row.host;
  }
  // Each refusal carries a status and a short text, and these two texts fix what a client is told.
  EXPECT_EQ(RefusalOfRequest(2, "localhost:8080", "", "127.0.0.1")->text, "more than one Host header");
  EXPECT_EQ(RefusalOfRequest(1, "evil.example:8080", "", "127.0.0.1")->text, "host refused");
}

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the fixture's address keep the directories of separate runs and
    // instances apart.
    base = std::filesystem::temp_directory_path() /
           ("lxkit2-static-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    root = base / "web";
    std::filesystem::create_directories(root / "js");
    std::ofstream(root / "index.html") << "<html></html>";
    std::ofstream(root / "js" / "app.js") << "1;";
    // The secret lies outside the served root.
    std::ofstream(base / "secret.txt") << "secret";
    // A link inside the root that points outside it; it must be refused even though its own path
    // is inside.
    std::filesystem::create_symlink(base / "secret.txt", root / "leak.txt");
    // A sibling whose name starts with the root's name, so a plain prefix test on path strings
    // would wrongly count it as inside.
    std::filesystem::create_directories(base / "webx");
    std::ofstream(base / "webx" / "x.txt") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(base); }

  std::filesystem::path base;
  std::filesystem::path root;
};

// Escapes out of the root, plain or percent-encoded, give 403. Malformed targets give 400: an
// encoded backslash, an encoded NUL, a bad escape, or one without a leading slash.
TEST_F(StaticFiles, ServesFilesInsideAndRefusesTheRest) {
  const struct {
    const char* target;
    int status;
    const char* file;  // relative to the root when served
  } rows[] = {
      {"/", 200, "index.html"},
      {"/index.html?v=1", 200, "index.html"},
      {"/js/app.js", 200, "js/app.js"},
      {"/js/", 404, ""},  // no index there, and never a listing
      {"/js", 404, ""},
      {"/missing.js", 404, ""},
      {"/../secret.txt", 403, ""},
      {"/js/../../secret.txt", 403, ""},
      {"/%2e%2e/secret.txt", 403, ""},
      {"/%2E%2E%2Fsecret.txt", 403, ""},
      {"/..%5csecret.txt", 400, ""},
      {"/leak.txt", 403, ""},
      {"/../webx/x.txt", 403, ""},
      {"/a%00b", 400, ""},
      {"/bad%zz", 400, ""},
      {"relative", 400, ""},
  };
  for (const auto& row : rows) {
    const StaticFileAnswer answer = ResolveStaticFile(root, row.target);
    EXPECT_EQ(answer.status, row.status) << row.target;
    if (row.status == 200) {
      // Compared with the canonical path, so a served answer is expected already resolved.
      EXPECT_EQ(answer.path, std::filesystem::canonical(root / row.file)) << row.target;
    }
  }
  // A root that does not exist gives 404 rather than an error.
  EXPECT_EQ(ResolveStaticFile(base / "absent", "/index.html").status, 404);
  EXPECT_EQ(ResolveStaticFile(root, "/js/app.js").content_type, "text/javascript; charset=utf-8");
}

}  // namespace
}  // namespace gxlib

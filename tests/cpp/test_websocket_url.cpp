// WebSocket addresses: what a connection takes from them, and what is refused.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "../../engine/net/websocket_url.h"

namespace {

using gxlib::net::ParseWebsocketUrl;

// Checks ParseWebsocketUrl against two tables: accepted addresses must split into TLS flag, host,
// port and request target and give the expected display form, while malformed ones must throw
// std::invalid_argument whose message lacks the word "secret".
struct UrlCase {
  const char* url;
  bool tls;
  const char* host;
  const char* port;
  const char* target;
  const char* display;
};

class WebsocketUrls : public testing::TestWithParam<UrlCase> {};

TEST_P(WebsocketUrls, SplitIntoTheirParts) {
  const UrlCase& row = GetParam();
  const auto url = ParseWebsocketUrl(row.url);
  EXPECT_EQ(url.tls, row.tls);
  EXPECT_EQ(url.host, row.host);
  EXPECT_EQ(url.port, row.port);
  EXPECT_EQ(url.target, row.target);
  EXPECT_EQ(url.Display(), row.display);
}

// A missing port becomes 80 or 443 by scheme and a missing path becomes "/". The query stays in
// the target but is left out of the display. IPv6 brackets are stripped from host and restored in
// the display.
INSTANTIATE_TEST_SUITE_P(
    Table, WebsocketUrls,
    testing::Values(
        UrlCase{"ws://127.0.0.1:8080/status", false, "127.0.0.1", "8080", "/status", "ws://127.0.0.1:8080/status"},
        UrlCase{"wss://status.example/status?token=x", true, "status.example", "443", "/status?token=x",
                "wss://status.example:443/status"},
        UrlCase{"ws://host", false, "host", "80", "/", "ws://host:80/"},
        UrlCase{"ws://host?x=1", false, "host", "80", "/?x=1", "ws://host:80/"},
        UrlCase{"ws://[::1]:9000/s", false, "::1", "9000", "/s", "ws://[::1]:9000/s"}));

class BadWebsocketUrls : public testing::TestWithParam<const char*> {};

// A parse that returns fails the case, and any exception other than invalid_argument escapes the
// catch and fails it too.
TEST_P(BadWebsocketUrls, AreRefusedWithoutShowingSecrets) {
  try {
    ParseWebsocketUrl(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
  }
}

// The "user:secret@" row drives the message check, because its password text must not be echoed
// back.
INSTANTIATE_TEST_SUITE_P(Table, BadWebsocketUrls,
                         testing::Values("http://host/status", "ws://", "ws://:80/", "ws://host:0/",
                                         "ws://host:70000/", "ws://host:x/", "ws://user:secret@host/",
                                         "ws://[::1/", "ws://ho st/", "ws://host:80:80/"));

}  // namespace

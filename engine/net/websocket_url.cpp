#include "websocket_url.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace gxlib::net {
namespace {

constexpr std::string_view kPlainScheme = "ws://";
constexpr std::string_view kTlsScheme = "wss://";

[[noreturn]] void Refuse(std::string_view url, std::string_view why) {
  // Only what precedes a query is shown: a query may carry a secret.
  throw std::invalid_argument("invalid WebSocket address " + std::string(url.substr(0, url.find('?'))) + ": " +
                              std::string(why));
}

bool IsPort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string WebsocketUrl::HostHeader() const {
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == (tls ? "443" : "80") ? shown_host : shown_host + ":" + port;
}

std::string WebsocketUrl::Display() const {
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(tls ? kTlsScheme : kPlainScheme) + shown_host + ":" + port + target.substr(0, target.find('?'));
}

WebsocketUrl ParseWebsocketUrl(const std::string& url) {
  WebsocketUrl parts;
  std::string_view rest = url;
  if (rest.starts_with(kTlsScheme)) {
    parts.tls = true;
    rest.remove_prefix(kTlsScheme.size());
  } else if (rest.starts_with(kPlainScheme)) {
    rest.remove_prefix(kPlainScheme.size());
  } else {
    Refuse(url, "the scheme must be ws:// or wss://");
  }
  const std::size_t target_start = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, target_start);
  parts.target = target_start == std::string_view::npos ? "/" : std::string(rest.substr(target_start));
  if (parts.target.front() == '?') parts.target.insert(0, "/");
  // The address is not shown: user information may hold a password.
  if (authority.find('@') != std::string_view::npos) {
    throw std::invalid_argument("invalid WebSocket address: user information is not accepted");
  }

  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) Refuse(url, "unclosed IPv6 address");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') Refuse(url, "bad port");
      port = after.substr(1);
      if (!IsPort(port)) Refuse(url, "bad port");
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!IsPort(port) || host.find(':') != std::string_view::npos) Refuse(url, "bad port");
  }
  if (host.empty()) Refuse(url, "no host");
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '#') Refuse(url, "bad host");
  }
  parts.host = std::string(host);
  parts.port = port.empty() ? (parts.tls ? "443" : "80") : std::string(port);
  return parts;
}

}  // namespace gxlib::net

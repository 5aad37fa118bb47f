#include "websocket_url.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace gxlib::net {
namespace {

constexpr std::string_view kPlainScheme = "ws://";
constexpr std::string_view kTlsScheme = "wss://";
constexpr std::string_view kBadPort = "端口须为 1 至 65535 的整数";

// The text is cut at the first '?'; with no '?' find gives npos and substr keeps the whole
// address.
[[noreturn]] void Refuse(std::string_view url, std::string_view why) {
  // Only what precedes a query is shown: a query may carry a secret.
  throw std::invalid_argument("地址 " + std::string(url.substr(0, url.find('?'))) + " 无效, " + std::string(why) +
                              ".");
}

bool IsPort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and reports values past unsigned as out of range, so
  // "80x", "+80", "" and "99999999999" all fail, while "0080" parses to 80 and passes.
  return !text.empty() && error == std::errc{} && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

}  // namespace

std::string WebsocketUrl::HostHeader() const {
  // An IPv6 literal is the only host that may hold ':', and it gets its brackets back. Example:
  // host "::1" under wss with port "443" gives "[::1]", and port "8443" gives "[::1]:8443".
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
    Refuse(url, "须以 ws:// 或 wss:// 开头");
  }
  const std::size_t target_start = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, target_start);
  parts.target = target_start == std::string_view::npos ? "/" : std::string(rest.substr(target_start));
  if (parts.target.front() == '?') parts.target.insert(0, "/");
  // The address is not shown: user information may hold a password.
  if (authority.find('@') != std::string_view::npos) {
    throw std::invalid_argument("地址不能含有用户信息 (用户名或密码), 它们会以明文发送.");
  }

  std::string_view host = authority;
  std::string_view port;
  // Bracketed form, [::1] or [::1]:9001: anything after ']' other than ':' and a valid port is
  // refused, and that includes an empty port after ':'.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) Refuse(url, "IPv6 地址缺少右方括号");
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') Refuse(url, kBadPort);
      port = after.substr(1);
      if (!IsPort(port)) Refuse(url, kBadPort);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (!IsPort(port) || host.find(':') != std::string_view::npos) Refuse(url, kBadPort);
  }
  if (host.empty()) Refuse(url, "缺少主机名");
  for (const char c : host) {
    // The byte is read unsigned, so blanks and control characters (at or below space) are caught,
    // while bytes from 0x80 up pass.
    if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '#') Refuse(url, "主机名含有空白、控制字符、/ 或 #");
  }
  parts.host = std::string(host);
  parts.port = port.empty() ? (parts.tls ? "443" : "80") : std::string(port);
  return parts;
}

}  // namespace gxlib::net

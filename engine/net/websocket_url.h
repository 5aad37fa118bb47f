#pragma once
// The parts of a ws:// or wss:// address that a connection needs.
#include <string>

namespace gxlib::net {

struct WebsocketUrl {
  bool tls = false;
  std::string host;    // without brackets for an IPv6 literal
  std::string port;    // 80 or 443 when not given
  std::string target;  // path and query, "/" at least

  // The Host header: host, and the port when it is not the scheme's own.
  std::string HostHeader() const;
  // Scheme, host, port and path, without the query, which may carry a secret:
  // what logs and error texts show.
  std::string Display() const;
};

// std::invalid_argument (naming the shown part of the address) for anything
// but ws://host[:port][/path][?query] and its wss:// form; user information
// before the host is refused, as it would be sent in the clear.
WebsocketUrl ParseWebsocketUrl(const std::string& url);

}  // namespace gxlib::net

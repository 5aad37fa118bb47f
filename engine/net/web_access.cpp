/*
 * Decides whether an HTTP request may be answered and which static file answers it. A request
 * passes when it has a single Host header that names a loopback name or the served host, and its
 * Origin, if any, names the same authority once default ports are filled in. When the server is
 * bound to a wildcard address, any IP literal counts as the served host. Static paths are cut at
 * query or fragment, percent-decoded, and refused on ".." segments. They are then resolved through
 * canonical paths that must stay under the canonical root, and a directory is answered by its
 * index.html.
 */
#include "gxlib/web_access.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>
#include <vector>

namespace gxlib {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

// "host" or "host:port" with the port filled in from the scheme.
std::string WithPort(std::string_view authority, std::string_view default_port) {
  std::string text = Lower(authority);
  // A colon after the last ']' is a port, while a colon inside brackets belongs to an IPv6
  // address: "[::1]" gets ":80" for http, and "Example.com:8080" becomes "example.com:8080".
  const auto bracket = text.rfind(']');
  const auto colon = text.rfind(':');
  const bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
  if (!has_port) text += ":" + std::string(default_port);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a path; nothing when an escape is malformed.
std::optional<std::string> DecodePath(std::string_view path) {
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // An escape needs two more characters, so "a%4" (size 3, i at 1) stops here.
    if (i + 2 >= path.size()) return std::nullopt;
    const int high = HexValue(path[i + 1]);
    const int low = HexValue(path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2*16+15 = 47, a '/', and ResolveStaticFile splits on it like a literal slash;
    // "%2e%2e" likewise becomes a refused "..".
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

bool Inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  // Compares whole components, so "/srv/www2" is not inside "/srv/www"; only whether every root
  // component was matched counts.
  const auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool IsAddressLiteral(const std::string& name) {
  unsigned char address[16];
  // Bracketed text is parsed as IPv6 without its brackets, anything else as dotted IPv4; the
  // buffer only receives the parsed bytes.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), address) == 1;
  }
  return inet_pton(AF_INET, name.c_str(), address) == 1;
}

// The host name of a Host header, lower case and bracketed when IPv6;
// nothing when the header is malformed.
std::optional<std::string> HostName(std::string_view host) {
  std::string text = Lower(host);
  std::string port;
  // A bracketed IPv6 name keeps its brackets, and whatever follows ']' must be empty or ':' plus a
  // port.
  if (!text.empty() && text.front() == '[') {
    const auto bracket = text.find(']');
    if (bracket == std::string::npos) return std::nullopt;
    port = text.substr(bracket + 1);
    text.resize(bracket + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
    if (!port.empty()) port.erase(0, 1);
  } else if (const auto colon = text.find(':'); colon != std::string::npos) {
    port = text.substr(colon + 1);
    text.resize(colon);
  }
  // An empty port, as in "host:", passes because all_of holds on an empty range.
  if (text.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return text;
}

// The served host as a Host header would name it: lower case, IPv6 bracketed.
std::string ServedName(std::string_view served_host) {
  std::string name = Lower(served_host);
  // "::1" becomes "[::1]" so that it compares equal to a Host header's bracketed name.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return name;
}

}  // namespace

bool HostIsServed(std::string_view host, std::string_view served_host) {
  // Loopback names pass whatever host is served.
  static const std::string kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};
  const auto name = HostName(host);
  if (!name) return false;
  if (std::find(std::begin(kLoopbackNames), std::end(kLoopbackNames), *name) != std::end(kLoopbackNames)) {
    return true;
  }
  const std::string served = ServedName(served_host);
  // On a wildcard bind any IP literal passes, but no domain name does.
  if (served == "0.0.0.0" || served == "[::]") return IsAddressLiteral(*name);
  // An unset served host admits nothing beyond the loopback names.
  return !served.empty() && *name == served;
}

bool RequestIsFromServedPage(std::string_view host, std::string_view origin, std::string_view served_host) {
  return HostIsServed(host, served_host) && OriginMatchesHost(origin, host);
}

std::optional<RequestRefusal> RefusalOfRequest(std::size_t host_headers, std::string_view host,
                                               std::string_view origin, std::string_view served_host) {
  // Checked first, so duplicate Host headers get 400 before the host check can give 403.
  if (host_headers > 1) return RequestRefusal{400, "more than one Host header"};
  if (!RequestIsFromServedPage(host, origin, served_host)) return RequestRefusal{403, "host refused"};
  return std::nullopt;
}

bool OriginMatchesHost(std::string_view origin, std::string_view host) {
  // A request without an Origin header passes on the Host check alone.
  if (origin.empty()) return true;
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || host.empty()) return false;
  const std::string scheme = Lower(origin.substr(0, scheme_end));
  std::string_view authority = origin.substr(scheme_end + 3);
  if (const auto slash = authority.find('/'); slash != std::string_view::npos) authority = authority.substr(0, slash);
  const std::string_view default_port = scheme == "https" || scheme == "wss" ? "443" : "80";
  return WithPort(authority, default_port) == WithPort(host, default_port);
}

StaticFileAnswer ResolveStaticFile(const std::filesystem::path& root, std::string_view target) {
  StaticFileAnswer answer;
  std::string_view path = target;
  // Cutting before decoding keeps an encoded '?' ("%3F") as part of the file name.
  if (const auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
  const auto decoded = DecodePath(path);
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos ||
      decoded->find('\\') != std::string::npos) {
    answer.status = 400;
    return answer;
  }
  std::filesystem::path relative;
  std::size_t start = 1;
  // Walks the segments between slashes, the last one included through <=. "/a//./b/" yields "a/b",
  // and any ".." gives 403.
  while (start <= decoded->size()) {
    const auto end = std::min(decoded->find('/', start), decoded->size());
    const std::string segment = decoded->substr(start, end - start);
    if (segment == "..") {
      answer.status = 403;
      return answer;
    }
    if (!segment.empty() && segment != ".") relative /= segment;
    start = end + 1;
  }
  std::error_code error;
  const auto real_root = std::filesystem::canonical(root, error);
  // Leaves the answer's default status; SendFile treats every status other than 200 and 403 as
  // "not found".
  if (error) return answer;  // no page to serve
  auto real_path = std::filesystem::canonical(real_root / relative, error);
  if (error) return answer;
  // canonical follows symlinks, so a link under the root that points outside it is refused here.
  if (!Inside(real_root, real_path)) {
    answer.status = 403;
    return answer;
  }
  if (std::filesystem::is_directory(real_path, error)) {
    // The index file is checked again, since it can itself be a link out of the root.
    real_path = std::filesystem::canonical(real_path / "index.html", error);
    if (error) return answer;
    if (!Inside(real_root, real_path)) {
      answer.status = 403;
      return answer;
    }
  }
  // Directories without an index, sockets and devices fall through with the default status.
  if (!std::filesystem::is_regular_file(real_path, error)) return answer;
  answer.status = 200;
  answer.content_type = ContentTypeOf(real_path);
  answer.path = std::move(real_path);
  return answer;
}

std::string ContentTypeOf(const std::filesystem::path& path) {
  static const std::map<std::string, std::string> kTypes{
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"},
      {".ttf", "font/ttf"}, {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}};
  // The extension is lowered first, so "logo.PNG" maps to image/png; an unknown extension is
  // served as application/octet-stream.
  const auto found = kTypes.find(Lower(path.extension().string()));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

}  // namespace gxlib

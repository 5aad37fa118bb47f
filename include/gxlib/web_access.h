#pragma once
// The checks every local web server of the engine makes before it answers:
// whose page may open a WebSocket, and which files a static-file request may
// reach.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gxlib {

// Whether a WebSocket upgrade may proceed: a request without an Origin (no
// browser page sent it) may; a browser's Origin must name the same host and
// port as the request's Host, so a page of another site cannot drive the
// server. Default ports are filled in ("http://h" is "h:80").
bool OriginMatchesHost(std::string_view origin, std::string_view host);

// Whether a request's Host header names this machine as the user reaches
// it, so that a page of another site whose name was rebound to loopback
// finds no server: the loopback names "127.0.0.1", "localhost" and "[::1]"
// always, and `served_host`, the host the user asked to serve on. A server
// on every interface ("0.0.0.0" or "::") also answers to any address
// literal, since only a name can be rebound. The port is not compared: the
// reverse proxy passes its own Host on to the servers behind it.
bool HostIsServed(std::string_view host, std::string_view served_host);

// The check of every request of a local server: its Host is served and a
// browser's Origin, when sent, names that same host and port.
bool RequestIsFromServedPage(std::string_view host, std::string_view origin, std::string_view served_host);

struct RequestRefusal {
  int status;             // 400 or 403
  std::string_view text;  // the answer's plain-text body
};

// What a local server answers before any handler sees the request, nothing
// when it may go on. More than one Host header is malformed (400) whatever
// the first one names: a front that reads one and a server that reads
// another would let a rebound name through. Otherwise the request must come
// from the served page (403).
std::optional<RequestRefusal> RefusalOfRequest(std::size_t host_headers, std::string_view host,
                                               std::string_view origin, std::string_view served_host);

struct StaticFileAnswer {
  int status = 404;            // 200, 400, 403 or 404
  std::filesystem::path path;  // the file to send when 200
  std::string content_type;
};

// Resolves a request target ("/a/b.js?x=1") to a regular file inside `root`.
// Refused: ".." segments and their percent encodings, back slashes, NUL
// bytes, anything whose real path (symlinks followed) leaves the root, and
// directories (a directory's index.html is served instead, never a listing).
StaticFileAnswer ResolveStaticFile(const std::filesystem::path& root, std::string_view target);

// The content type of a file name by its extension; application/octet-stream
// when unknown.
std::string ContentTypeOf(const std::filesystem::path& path);

}  // namespace gxlib

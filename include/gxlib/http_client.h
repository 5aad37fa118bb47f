#pragma once
// Blocking HTTPS requests over libcurl: one handle per request, created and
// cleaned up inside the call, on the calling thread, run in steps of at most
// 100 ms so that the host can end a request the user interrupted.
//
// TLS is always verified (peer certificate and host name). The system trust
// store is used, plus the PEM bundle named by LXKIT2_CA_FILE when that is set.
// Redirects are never followed: an answer is judged by its own status and body.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gxlib {

inline constexpr const char* kCaFileVariable = "LXKIT2_CA_FILE";
inline constexpr const char* kUserAgent = "lxkit2-python";
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

enum class HttpMethod {
  kGet,
  kPost,  // sends `body` as application/x-www-form-urlencoded
  kPut,   // uploads `body` (an empty body is an upload of length 0)
};

struct HttpRequest {
  HttpMethod method = HttpMethod::kGet;
  std::string url;
  // Whole header lines ("Name: value"), sent after the User-Agent.
  std::vector<std::string> header_lines;
  std::string body;
  // The whole transfer, connection and TLS handshake included.
  std::chrono::milliseconds timeout{3000};
  // A larger reply is cut off and the transfer fails (`too_large`): the
  // services answer in a few kilobytes, and a reply is held whole in memory.
  std::size_t max_body_bytes = kMaxReplyBytes;
};

struct HttpResponse {
  bool transferred = false;  // false: no complete answer (see `failure`)
  long status = 0;           // 0 when not transferred
  std::string body;          // every byte received, also from a failed transfer
  std::string failure;       // libcurl's reason when not transferred; never holds request data
  bool too_large = false;    // the reply passed `max_body_bytes` (not transferred)
};

// Never throws for a network or TLS failure (those come back as a response
// that was not transferred); throws std::runtime_error only when libcurl
// cannot set up a handle at all. While the transfer runs, the installed
// transfer check (below) is called at least every 100 ms; whatever it throws
// ends the transfer and leaves this call.
HttpResponse PerformHttpRequest(const HttpRequest& request);

// Called on the requesting thread between the steps of every transfer. The
// host installs one that ends a request the user interrupted (Ctrl-C); none
// is installed by default.
using HttpTransferCheck = void (*)();
void SetHttpTransferCheck(HttpTransferCheck check);

// libcurl write callback: appends the received bytes to `body` and takes every chunk.
std::size_t CollectResponseBody(char* data, std::size_t item_size, std::size_t item_count, std::string* body);

// RFC 3986: unreserved characters stay, every other byte becomes %XX (upper
// case). A segment made only of dots is encoded as well, so that "." and ".."
// name a resource instead of moving up the path.
std::string PercentEncodePathSegment(std::string_view segment);

// name=value pairs joined by "&", both sides percent-encoded.
std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

// A `host[:port]` setting from the environment; nullopt when unset or empty.
// Throws std::invalid_argument naming the variable when the value is not a
// plain host (letters, digits, '.', '-', ':', '[', ']'), so that a setting
// can never change the scheme, the user part or the path of a URL.
std::optional<std::string> ServiceHostFromEnvironment(const char* variable);

// Overwrites the bytes of a text that held a secret, then empties it.
void WipeText(std::string& text);

}  // namespace gxlib

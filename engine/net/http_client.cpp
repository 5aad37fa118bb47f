/*
 * Performs one blocking HTTPS request per call through libcurl and reports transfer failures in
 * the HttpResponse instead of throwing. PerformHttpRequest sets up an easy handle with the
 * request's headers, body, time-out, certificate checks and a size-limited body sink. It then
 * hands the handle to PerformInSteps, which drives it through a private multi handle so the check
 * set by SetHttpTransferCheck runs between steps. Extra certificate authorities named by an
 * environment variable are added through an SSL context callback. Helpers percent-encode path
 * segments and forms, read a host from the environment and wipe secret texts.
 */
#include "gxlib/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace gxlib {
namespace {

// libcurl's global set-up is not thread-safe on every build; do it once, before
// the first handle, and keep it for the life of the process.
void InitialiseCurlOnce() {
  // If the initialisation throws, std::call_once leaves the flag unset, so the next call tries
  // again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl initialisation failed");
  });
}

// Shared by the whole process: any thread may replace it, and each step of every transfer loads
// the current value.
std::atomic<HttpTransferCheck> transfer_check{nullptr};

constexpr int kTransferCheckIntervalMs = 100;

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiHandleDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

// Removes the transfer from its multi handle however the transfer ends.
class MultiTransfer {
 public:
  MultiTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) throw std::runtime_error("libcurl could not start a request");
  }
  ~MultiTransfer() { curl_multi_remove_handle(multi_, easy_); }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// The blocking transfer of `easy`, in steps of at most 100 ms with the
// installed check between them (curl_easy_perform would block for the whole
// time-out). The transfer's own time-out still applies.
CURLcode PerformInSteps(CURL* easy) {
  MultiHandle multi(curl_multi_init());
  if (!multi) throw std::runtime_error("libcurl could not create a request handle");
  // Declared after multi, so it is destroyed first and the easy handle is detached before
  // curl_multi_cleanup runs.
  const MultiTransfer transfer(multi.get(), easy);
  for (;;) {
    int running = 0;
    // Failures of the multi interface carry no transfer result, so they are reported as
    // CURLE_FAILED_INIT.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    // Returns on socket activity or after 100 ms, whichever comes first.
    if (curl_multi_poll(multi.get(), nullptr, 0, kTransferCheckIntervalMs, nullptr) != CURLM_OK) {
      return CURLE_FAILED_INIT;
    }
    // If the check throws, the exception leaves through here, and the handle wrappers still detach
    // and free both handles.
    if (const HttpTransferCheck check = transfer_check.load()) check();
  }
  int left = 0;
  // The transfer's result comes from its done message; when no such message is found the outcome
  // is CURLE_FAILED_INIT.
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  return CURLE_FAILED_INIT;
}
// Header lines may carry a bearer token; their copies are wiped before release.
struct HeaderListDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* item = list; item != nullptr; item = item->next) {
      OPENSSL_cleanse(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list);
  }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct ExtraAuthorities {
  std::string ca_file;
  // Set by the callback when the file cannot be loaded, so the failure text names the file instead
  // of giving libcurl's generic text.
  bool unreadable = false;
};

// The extra bundle is added to the store that libcurl filled from the system,
// so both stay trusted (CURLOPT_CAINFO would replace the system bundle).
CURLcode AddExtraCertificateAuthorities(CURL* /*handle*/, void* ssl_context, void* authorities_pointer) {
  auto* authorities = static_cast<ExtraAuthorities*>(authorities_pointer);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  if (store == nullptr || X509_STORE_load_file(store, authorities->ca_file.c_str()) != 1) {
    // Empties OpenSSL's per-thread error queue, so the load failure is not left behind for later
    // OpenSSL calls to find.
    ERR_clear_error();
    authorities->unreadable = true;
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

struct UploadCursor {
  const std::string* body;
  std::size_t offset = 0;
};

// Copies at most the buffer's size, starting from the current offset. Once the body is used up it
// returns 0, which libcurl takes as the end of the upload. For example, a 10-byte body read
// through a 4-byte buffer gives 4, 4, 2, then 0.
std::size_t ReadUploadBody(char* buffer, std::size_t item_size, std::size_t item_count, void* cursor_pointer) {
  auto* cursor = static_cast<UploadCursor*>(cursor_pointer);
  const std::size_t count = std::min(item_size * item_count, cursor->body->size() - cursor->offset);
  std::memcpy(buffer, cursor->body->data() + cursor->offset, count);
  cursor->offset += count;
  return count;
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool over_limit = false;
};

std::size_t CollectCallback(char* data, std::size_t item_size, std::size_t item_count, void* sink_pointer) {
  auto* sink = static_cast<BodySink*>(sink_pointer);
  // The room left is the limit minus what is already held, floored at zero so the unsigned
  // subtraction cannot wrap. With a limit of 100 and 90 bytes held, a 20-byte chunk is refused.
  if (item_size * item_count > sink->limit - std::min(sink->limit, sink->body->size())) {
    sink->over_limit = true;
    return 0;  // a short count makes libcurl end the transfer
  }
  return CollectResponseBody(data, item_size, item_count, sink->body);
}

std::string FailureText(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // The detail comes from the error buffer, which stays empty when libcurl writes nothing into it.
  if (detail[0] != '\0') text.append(": ").append(detail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool IsUnreserved(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::string PercentEncode(std::string_view text, bool encode_dots) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (IsUnreserved(byte) && !(encode_dots && byte == '.')) {
      encoded.push_back(character);
    } else {
      encoded.push_back('%');
      // Writes each escaped byte as upper-case hex, so a space becomes %20.
      encoded.push_back(kHexDigits[byte >> 4]);
      encoded.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return encoded;
}

bool IsHostCharacter(char character) {
  const auto byte = static_cast<unsigned char>(character);
  // Brackets and colons are allowed so an IPv6 literal and a port pass.
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
         byte == '.' || byte == '-' || byte == ':' || byte == '[' || byte == ']';
}

}  // namespace

// Appends the whole chunk and reports all of it as consumed; CollectCallback calls this only after
// checking the size limit.
std::size_t CollectResponseBody(char* data, std::size_t item_size, std::size_t item_count, std::string* body) {
  body->append(data, item_size * item_count);
  return item_size * item_count;
}

HttpResponse PerformHttpRequest(const HttpRequest& request) {
  InitialiseCurlOnce();
  EasyHandle handle(curl_easy_init());
  if (!handle) throw std::runtime_error("libcurl could not create a request handle");
  CURL* const curl = handle.get();

  HttpResponse response;
  HeaderList headers;
  for (const std::string& line : request.header_lines) {
    // Appending keeps the head of a non-empty list, so ownership only moves
    // when the first line creates the list.
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    // If an append fails, the lines added so far stay owned by headers, which wipes and frees
    // them.
    if (head == nullptr) throw std::runtime_error("libcurl could not add a request header");
    if (!headers) headers.reset(head);
  }
  UploadCursor upload{&request.body};
  // libcurl writes into this buffer during PerformInSteps, so it must outlive the transfer; it is
  // zero-filled so an unused buffer reads as empty.
  char error_detail[CURL_ERROR_SIZE] = {};
  const char* ca_file_setting = std::getenv(kCaFileVariable);
  ExtraAuthorities authorities{ca_file_setting != nullptr ? ca_file_setting : ""};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  switch (request.method) {
    case HttpMethod::kGet:
      break;
    case HttpMethod::kPost:
      // The size is given explicitly, so a body containing NUL bytes is still sent whole; the text
      // is read from request.body, which stays alive for the whole call.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
      break;
    case HttpMethod::kPut:
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUploadBody);
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
      break;
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectCallback);
  BodySink sink{&response.body, request.max_body_bytes};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // Only https, also for a URL built from a setting, and no signals: the
  // caller may be any thread of a process that handles its own signals.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_detail);
  if (!authorities.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &authorities);
    // This call fails on libcurl builds whose TLS backend has no SSL context callback; the request
    // is then not attempted and transferred stays false.
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraCertificateAuthorities) != CURLE_OK) {
      response.failure = std::string(kCaFileVariable) + " needs libcurl built with OpenSSL";
      return response;
    }
  }

  const CURLcode result = PerformInSteps(curl);
  // An abort over the size limit shows up as a failed transfer, so the sink's flag is checked
  // first to report it as too large rather than as a write error.
  if (result != CURLE_OK && sink.over_limit) {
    response.too_large = true;
    response.failure = "the reply is larger than " + std::to_string(request.max_body_bytes) + " bytes";
    return response;
  }
  if (result != CURLE_OK) {
    // When the extra bundle could not be read, that explains the failure better than libcurl's own
    // text does.
    response.failure = authorities.unreadable ? std::string(kCaFileVariable) + " " + authorities.ca_file +
                                                    " holds no readable PEM certificate"
                                              : FailureText(result, error_detail);
    return response;
  }
  // This is reached for any HTTP status, so transferred is true for 4xx and 5xx replies as well.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.transferred = true;
  return response;
}

void SetHttpTransferCheck(HttpTransferCheck check) { transfer_check.store(check); }

std::string PercentEncodePathSegment(std::string_view segment) {
  // A segment made only of dots, such as "." or "..", has its dots escaped so it is not read as a
  // dot-segment; "a.b" keeps its dot.
  const bool only_dots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  return PercentEncode(segment, only_dots);
}

// Names and values are escaped the same way, with a space as %20 rather than +, and the pairs are
// joined by &. No fields give an empty text.
std::string FormEncode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string form;
  for (const auto& [name, value] : fields) {
    if (!form.empty()) form.push_back('&');
    form.append(PercentEncode(name, false)).append("=").append(PercentEncode(value, false));
  }
  return form;
}

std::optional<std::string> ServiceHostFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::string host = value;
  // Refuses any character outside host syntax, and a leading colon, which would be a port with no
  // host; the message quotes the value.
  if (!std::all_of(host.begin(), host.end(), IsHostCharacter) || host.front() == ':') {
    throw std::invalid_argument(std::string(variable) + " must be host[:port], got \"" + host + "\"");
  }
  return host;
}

// Overwrites the bytes before clearing, so the secret does not remain in the string's buffer.
void WipeText(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

}  // namespace gxlib

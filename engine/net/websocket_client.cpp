// The engine's WebSocket client: one address, one open session at a time,
// reconnecting after every failure or drop with a doubling delay, which only
// a session that lasted starts afresh.
#include "gxlib/websocket_client.h"

#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "jotwell/logger.h"
#include "websocket_stream_session.h"
#include "websocket_url.h"

namespace gxlib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The reconnect delay starts here and doubles after each scheduled retry, up to
// kLongestRetryDelay: 100, 200, 400, 800, 1600, 3200, then 5000 ms (6400 is cut to 5000). Only
// OnSessionEnd sets it back, after a session lasted kSteadySession.
constexpr std::chrono::milliseconds kFirstRetryDelay{100};
constexpr std::chrono::milliseconds kLongestRetryDelay{5000};
// Bounds the TCP connect, and for TLS the TLS handshake too, because that deadline stays until
// Upgrade clears it; it also becomes the WebSocket handshake limit.
constexpr std::chrono::seconds kConnectTimeout{10};
// A session must last this long before its end starts the delays afresh: a
// service that drops every session at once (an over-long or broken first
// text) is retried ever more slowly instead of ten times a second.
constexpr std::chrono::seconds kSteadySession{10};
// Names an environment variable that points to an extra CA bundle. When it is unset or empty, only
// the system's default verify paths are used.
constexpr const char* kCaFileVariable = "LXKIT2_CA_FILE";

// Texts are small and each waits for the other side's answer: held back for
// a delayed acknowledgement, every exchange would take some 40 ms.
void SendAtOnce(tcp::socket& socket) {
  // If setting the option fails, the error is ignored and the connection carries on without it.
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Everything except session_ and stopped_ is used only on strand_. Because of shared_from_this,
// instances must be owned by a shared_ptr, which is why Create is the way to build one.
class Client final : public WebsocketClient, public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io_context, const jotwell::Logger& logger)
      : strand_(asio::make_strand(io_context)), retry_timer_(strand_), logger_(logger) {}

  // Upgrade copies the headers on every attempt, so a header added later takes effect from the
  // next connection on.
  void AddHeader(const std::string& name, const std::string& value) override { headers_.emplace_back(name, value); }
  void OnOpen(OpenCallback callback) override { on_open_ = std::move(callback); }
  void OnClose(CloseCallback callback) override { on_close_ = std::move(callback); }
  void OnMessage(MessageCallback callback) override { on_message_ = std::move(callback); }

  // The URL is parsed in the caller's thread. The first Attempt is posted so that it runs on the
  // strand, like every attempt after it.
  void Connect(const std::string& url) override {
    url_ = net::ParseWebsocketUrl(url);
    asio::post(strand_, [self = shared_from_this()] { self->Attempt(); });
  }

  // Returns null while the client is connecting or waiting to retry, and also once the held
  // session no longer reports itself open. The lock is here because this runs off the strand.
  WebsocketSessionPtr GetSession() const override {
    std::lock_guard lock(session_mutex_);
    return session_ && session_->IsOpen() ? session_ : nullptr;
  }

  // stopped_ is set at once so that Attempt, Open and RetryLater see it. Cancelling the timer and
  // closing the session are posted to the strand, where those objects live.
  void Stop() override {
    stopped_ = true;
    asio::post(strand_, [self = shared_from_this()] {
      self->retry_timer_.cancel();
      if (const auto session = self->TakeSession()) session->Close();
    });
  }

 private:
  // The session is swapped out under the lock, so GetSession never returns the session that Stop
  // is closing.
  WebsocketSessionPtr TakeSession() {
    std::lock_guard lock(session_mutex_);
    return std::exchange(session_, nullptr);
  }

  // The stopped_ check means a timer that fires after Stop does not reconnect. Any exception from
  // resolve, connect, TLS setup or a handshake ends up in RetryLater with its message. A
  // successful run returns nothing here, because Open has already installed the session.
  void Attempt() {
    if (stopped_) return;
    asio::co_spawn(strand_, OpenConnection(), [self = shared_from_this()](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const beast::system_error& error) {
        self->RetryLater(error.code().message());
      } catch (const std::exception& error) {
        self->RetryLater(error.what());
      }
    });
  }

  // The steps run in order: resolve, TCP connect, no-delay, the TLS handshake (for TLS only), the
  // WebSocket upgrade, then Open. Every co_await resumes on strand_.
  asio::awaitable<void> OpenConnection() {
    tcp::resolver resolver(strand_);
    const auto endpoints = co_await resolver.async_resolve(url_.host, url_.port, asio::use_awaitable);
    if (url_.tls) {
      // Built per attempt, so a CA bundle that appears or changes is taken up.
      auto context = MakeTlsContext();
      TlsStream stream(strand_, *context);
      // Sends the host name as SNI, so a server that holds several names presents the matching
      // certificate. OpenSSL returns 1 on success.
      if (SSL_set_tlsext_host_name(stream.next_layer().native_handle(), url_.host.c_str()) != 1) {
        throw std::runtime_error("cannot set the TLS server name");
      }
      // Adds a host-name match to the chain check that verify_peer in MakeTlsContext requires.
      stream.next_layer().set_verify_callback(asio::ssl::host_name_verification(url_.host));
      beast::get_lowest_layer(stream).expires_after(kConnectTimeout);
      co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
      // Set before the TLS and WebSocket handshakes, so their packets also leave without delay.
      SendAtOnce(beast::get_lowest_layer(stream).socket());
      co_await stream.next_layer().async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
      co_await Upgrade(stream);
      Open(std::move(stream));
    } else {
      PlainStream stream(strand_);
      beast::get_lowest_layer(stream).expires_after(kConnectTimeout);
      co_await beast::get_lowest_layer(stream).async_connect(endpoints, asio::use_awaitable);
      SendAtOnce(beast::get_lowest_layer(stream).socket());
      co_await Upgrade(stream);
      Open(std::move(stream));
    }
  }

  // An unreadable CA file throws. Attempt turns that into a retry with backoff, and the message
  // names the file.
  std::shared_ptr<asio::ssl::context> MakeTlsContext() {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    context->set_default_verify_paths();
    const char* ca_file = std::getenv(kCaFileVariable);
    if (ca_file != nullptr && ca_file[0] != '\0') {
      beast::error_code error;
      context->load_verify_file(ca_file, error);
      if (error) throw std::runtime_error(std::string("cannot read the CA file ") + ca_file + ": " + error.message());
    }
    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
  }

  template <class Stream>
  asio::awaitable<void> Upgrade(Stream& stream) {
    // The WebSocket layer keeps its own time limits from here on.
    beast::get_lowest_layer(stream).expires_never();
    // The decorator keeps its own copy, so the stream never refers back to headers_.
    const auto headers = headers_;
    stream.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kConnectTimeout;
    // After the handshake, this layer sets no idle limit and sends no pings.
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    stream.set_option(timeout);
    co_await stream.async_handshake(url_.HostHeader(), url_.target, asio::use_awaitable);
  }

  template <class Stream>
  void Open(Stream stream) {
    // Stop may arrive while the handshake is in flight. In that case the stream is dropped here
    // and no session is ever created.
    if (stopped_) return;
    auto session = std::make_shared<net::WebsocketStreamSession<Stream>>(std::move(stream), logger_, url_.Display());
    {
      std::lock_guard lock(session_mutex_);
      session_ = session;
    }
    // Read by OnSessionEnd to decide whether this session lasted long enough.
    opened_at_ = std::chrono::steady_clock::now();
    logger_.Append("event", "websocket_open").Append("url", url_.Display());
    logger_.Emit(jotwell::kLevelInfo);
    // The open callback runs before the first message can be read.
    if (on_open_) on_open_(session);
    // Both handlers hold a shared pointer to the client, which keeps it alive for as long as the
    // session keeps them.
    session->Start(
        [self = shared_from_this()](const WebsocketSessionPtr& from, const std::string& text) {
          if (self->on_message_) self->on_message_(from, text);
        },
        [self = shared_from_this()](const WebsocketSessionPtr& closed, const std::string& reason) {
          self->OnSessionEnd(closed, reason);
        });
  }

  void OnSessionEnd(const WebsocketSessionPtr& session, const std::string& reason) {
    {
      std::lock_guard lock(session_mutex_);
      // The comparison stops the end of a stale session from clearing a newer one, or one that
      // Stop already took.
      if (session_ == session) session_ = nullptr;
    }
    if (on_close_) on_close_(session);
    if (stopped_) return;
    // For example, a session that lasted 12 s resets the delay to 100 ms. One that lasted 3 s
    // keeps doubling from where the delay stood, say 400 ms.
    if (std::chrono::steady_clock::now() - opened_at_ >= kSteadySession) retry_delay_ = kFirstRetryDelay;
    logger_.Append("event", "websocket_drop").Append("url", url_.Display()).Append("reason", reason);
    logger_.Emit(jotwell::kLevelWarning);
    RetryLater(reason);
  }

  void RetryLater(const std::string& reason) {
    if (stopped_) return;
    logger_.Append("event", "websocket_reconnect")
        .Append("url", url_.Display())
        .Append("delay_ms", static_cast<std::int64_t>(retry_delay_.count()))
        .Append("reason", reason);
    logger_.Emit(jotwell::kLevelWarning);
    retry_timer_.expires_after(retry_delay_);
    // Doubled after the timer has taken the current value, so the delay logged here is the one
    // about to be waited.
    retry_delay_ = std::min(retry_delay_ * 2, kLongestRetryDelay);
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      // Cancelling the timer in Stop completes the wait with an error, so no Attempt follows.
      if (!error) self->Attempt();
    });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer retry_timer_;
  jotwell::Logger logger_;  // strand only
  std::vector<std::pair<std::string, std::string>> headers_;
  OpenCallback on_open_;
  CloseCallback on_close_;
  MessageCallback on_message_;
  net::WebsocketUrl url_;
  std::chrono::milliseconds retry_delay_ = kFirstRetryDelay;
  std::chrono::steady_clock::time_point opened_at_;
  // Atomic because Stop writes it from the caller's thread while the strand reads it.
  std::atomic<bool> stopped_{false};
  // Guards session_ only, the one field that GetSession reads off the strand.
  mutable std::mutex session_mutex_;
  WebsocketSessionPtr session_;
};

}  // namespace

// Returns the client as a shared_ptr, which Connect and Stop rely on through shared_from_this.
std::shared_ptr<WebsocketClient> WebsocketClient::Create(boost::asio::io_context& io_context,
                                                         const jotwell::Logger& logger) {
  return std::make_shared<Client>(io_context, logger);
}

}  // namespace gxlib

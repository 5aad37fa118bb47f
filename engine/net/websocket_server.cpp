// WebsocketServer on Boost.Beast. Sessions live on the io thread; their
// callbacks run under the server's callback lock, which Stop takes too, so
// a callback never runs into an owner that has stopped the server.
#include "gxlib/websocket_server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <utility>
#include <optional>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "gxlib/listener_limits.h"
#include "gxlib/web_access.h"

namespace gxlib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
constexpr auto kStopWait = std::chrono::seconds(2);

// What sessions share with the server and keep alive past it.
struct Callbacks {
  std::mutex mutex;
  bool stopped = false;
  WebsocketServer::SessionCallback on_open;
  WebsocketServer::SessionCallback on_close;
  WebsocketServer::MessageCallback on_message;
};

class Session final : public WebsocketServerSession, public std::enable_shared_from_this<Session> {
 public:
  // `forget` runs once on the io thread when the session has ended.
  Session(tcp::socket socket, std::uint64_t id, std::shared_ptr<Callbacks> callbacks, std::string served_host,
          std::chrono::milliseconds idle_limit, std::function<void(std::uint64_t)> forget)
      : id_(id), callbacks_(std::move(callbacks)), served_host_(std::move(served_host)), idle_limit_(idle_limit),
        forget_(std::move(forget)), websocket_(std::move(socket)), idle_timer_(websocket_.get_executor()) {}

  void Start() {
    websocket_.next_layer().expires_after(kRequestHeaderTimeout);
    parser_.emplace();
    parser_->body_limit(0);
    parser_->header_limit(kMaxHeaderBytes);
    http::async_read(websocket_.next_layer(), buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRequest(error); });
  }

  std::uint64_t Id() const override { return id_; }

  // Since when the peer has sent nothing: its connect, or its last message. Io thread only.
  std::chrono::steady_clock::time_point QuietSince() const { return quiet_since_; }

  void MarkCommand() override { command_at_ = std::chrono::steady_clock::now(); }

  // Whether the peer marked a command within `keep` before `now`. Io thread only.
  bool KeptAt(std::chrono::steady_clock::time_point now, std::chrono::milliseconds keep) const {
    return command_at_ && now - *command_at_ < keep;
  }

  // Closed to make room for a new connection; on the io thread.
  void Evict() { Ended(open_); }

  void Send(std::string text) override {
    asio::post(websocket_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      if (!self->open_) return;
      if (self->outbox_.size() >= WebsocketServer::kMaxQueuedFrames) return self->Close();
      self->outbox_.push_back(std::move(text));
      if (self->outbox_.size() == 1) self->WriteFrame();
    });
  }

  void Close() override {
    asio::post(websocket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->websocket_.next_layer().socket().close(ignored);
    });
  }

 private:
  void OnRequest(beast::error_code error) {
    if (error) return Ended(false);
    request_ = parser_->release();
    if (const auto refusal = RefusalOfRequest(request_.count(http::field::host),
                                              std::string(request_[http::field::host]),
                                              std::string(request_[http::field::origin]), served_host_)) {
      return Refuse(*refusal);
    }
    if (!websocket::is_upgrade(request_)) return Refuse({403, "websocket upgrade refused"});
    // The WebSocket keeps its own time-outs from here on.
    websocket_.next_layer().expires_never();
    websocket_.read_message_max(WebsocketServer::kMaxMessageBytes);
    // A message goes out as one frame: cut into the stream's 4 KiB default a
    // large document costs every reader (the proxy above all) a frame each.
    websocket_.auto_fragment(false);
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = kWebsocketHandshakeTimeout;
    timeout.idle_timeout = kWebsocketIdleTimeout;
    timeout.keep_alive_pings = true;
    websocket_.set_option(timeout);
    websocket_.async_accept(request_, [self = shared_from_this()](beast::error_code accept_error) {
      if (accept_error) return self->Ended(false);
      self->open_ = true;
      self->Notify([&](Callbacks& callbacks) {
        if (callbacks.on_open) callbacks.on_open(self);
      });
      self->WatchIdle();
      self->ReadMessage();
    });
  }

  void Refuse(const RequestRefusal& refusal) {
    response_.version(request_.version());
    response_.result(static_cast<unsigned>(refusal.status));
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    response_.keep_alive(false);
    response_.body() = std::string(refusal.text);
    response_.prepare_payload();
    http::async_write(websocket_.next_layer(), response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->websocket_.next_layer().socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->Ended(false);
    });
  }

  void ReadMessage() {
    buffer_.clear();
    websocket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return self->Ended(true);
      self->quiet_since_ = std::chrono::steady_clock::now();
      const std::string text = beast::buffers_to_string(self->buffer_.data());
      self->Notify([&](Callbacks& callbacks) {
        if (callbacks.on_message) callbacks.on_message(self, text);
      });
      self->ReadMessage();
    });
  }

  void WriteFrame() {
    websocket_.text(true);
    websocket_.async_write(asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code error,
                                                                                       std::size_t) {
      if (error) return self->Ended(true);
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->WriteFrame();
    });
  }

  // Closes the session once it has sent nothing for the idle limit: a peer
  // that only answers pings holds no slot of the console for good.
  void WatchIdle() {
    if (idle_limit_.count() <= 0 || ended_) return;
    idle_timer_.expires_at(quiet_since_ + idle_limit_);
    idle_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error || self->ended_) return;
      if (std::chrono::steady_clock::now() - self->quiet_since_ >= self->idle_limit_) return self->Ended(true);
      self->WatchIdle();
    });
  }

  void Ended(bool was_open) {
    if (ended_) return;
    ended_ = true;
    open_ = false;
    outbox_.clear();
    idle_timer_.cancel();
    beast::error_code ignored;
    websocket_.next_layer().socket().close(ignored);
    auto self = shared_from_this();
    if (forget_) std::exchange(forget_, nullptr)(id_);
    if (!was_open) return;
    Notify([&](Callbacks& callbacks) {
      if (callbacks.on_close) callbacks.on_close(self);
    });
  }

  template <class Call>
  void Notify(Call&& call) {
    std::lock_guard lock(callbacks_->mutex);
    if (!callbacks_->stopped) call(*callbacks_);
  }

  std::uint64_t id_;
  std::shared_ptr<Callbacks> callbacks_;
  const std::string served_host_;
  const std::chrono::milliseconds idle_limit_;
  std::function<void(std::uint64_t)> forget_;
  websocket::stream<beast::tcp_stream> websocket_;
  asio::steady_timer idle_timer_;
  std::chrono::steady_clock::time_point quiet_since_ = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> command_at_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::request<http::empty_body> request_;
  http::response<http::string_body> response_;
  std::deque<std::string> outbox_;
  bool open_ = false;
  bool ended_ = false;
};

class ServerImpl final : public WebsocketServer, public std::enable_shared_from_this<ServerImpl> {
 public:
  explicit ServerImpl(asio::io_context& io_context)
      : io_context_(io_context), acceptor_(io_context), retry_timer_(io_context),
        callbacks_(std::make_shared<Callbacks>()), max_connections_(MaxConnectionsPerListener()) {}

  ~ServerImpl() override { Stop(); }

  void SetServedHost(std::string host) override { served_host_ = std::move(host); }

  void SetOpenCallback(SessionCallback callback) override {
    std::lock_guard lock(callbacks_->mutex);
    callbacks_->on_open = std::move(callback);
  }
  void SetCloseCallback(SessionCallback callback) override {
    std::lock_guard lock(callbacks_->mutex);
    callbacks_->on_close = std::move(callback);
  }
  void SetMessageCallback(MessageCallback callback) override {
    std::lock_guard lock(callbacks_->mutex);
    callbacks_->on_message = std::move(callback);
  }
  void SetIdleLimit(std::chrono::milliseconds limit) override { idle_limit_ = limit; }
  void SetCommandKeep(std::chrono::milliseconds keep) override { command_keep_ = keep; }

  void Listen(const std::string& host, const std::string& port) override {
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    unsigned long number = 0;
    try {
      number = std::stoul(port);
    } catch (const std::exception&) {
      error = asio::error::invalid_argument;
    }
    if (!error && number > 65535) error = asio::error::invalid_argument;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(number));
    if (!error) acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) throw std::runtime_error("cannot listen on " + host + ":" + port + ": " + error.message());
    const auto local = acceptor_.local_endpoint();
    local_address_ = local.address().to_string() + ":" + std::to_string(local.port());
    asio::post(io_context_, [self = shared_from_this()] { self->AcceptNext(); });
  }

  std::string LocalAddress() const override { return local_address_; }

  void Stop() override {
    {
      std::lock_guard lock(callbacks_->mutex);
      if (callbacks_->stopped) return;
      callbacks_->stopped = true;
      callbacks_->on_open = nullptr;
      callbacks_->on_close = nullptr;
      callbacks_->on_message = nullptr;
    }
    // The sockets belong to the io thread: they close there, and a caller
    // on another thread finds the listener closed on return (unless the io
    // thread is stuck or gone, which a short wait gives up on).
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(io_context_, [self = weak_from_this(), closed] {
      if (auto server = self.lock()) server->CloseOnIoThread();
      closed->set_value();
    });
    if (!io_context_.get_executor().running_in_this_thread()) done.wait_for(kStopWait);
  }

 private:
  void AcceptNext() {
    acceptor_.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
      if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (error) return self->RetryAcceptLater();
      self->retry_delay_ = kAcceptRetryFirst;
      if (self->sessions_.size() >= self->max_connections_) self->EvictQuietest();
      auto session = std::make_shared<Session>(
          std::move(socket), ++self->last_id_, self->callbacks_, self->served_host_, self->idle_limit_,
          [weak = self->weak_from_this()](std::uint64_t id) {
            if (const auto server = weak.lock()) server->sessions_.erase(id);
          });
      self->sessions_[session->Id()] = session;
      session->Start();
      self->AcceptNext();
    });
  }

  // At the cap: the session quiet for longest makes room, one that marked a
  // command lately only when every session did. A scan of the sessions, at
  // the cap only.
  void EvictQuietest() {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Session> quietest;
    bool quietest_kept = true;
    for (auto at = sessions_.begin(); at != sessions_.end();) {
      auto session = at->second.lock();
      if (!session) {
        at = sessions_.erase(at);
        continue;
      }
      const bool kept = session->KeptAt(now, command_keep_);
      // Unkept before kept, then the quieter.
      if (!quietest || (!kept && quietest_kept) ||
          (kept == quietest_kept && session->QuietSince() < quietest->QuietSince())) {
        quietest = std::move(session);
        quietest_kept = kept;
      }
      ++at;
    }
    if (!quietest) return;
    sessions_.erase(quietest->Id());
    quietest->Evict();
  }

  // Out of descriptors (or another accept failure): trying again at once
  // would fail again at once, for as long as the shortage lasts.
  void RetryAcceptLater() {
    retry_timer_.expires_after(retry_delay_);
    retry_delay_ = std::min(retry_delay_ * 2, std::chrono::milliseconds(kAcceptRetryLongest));
    retry_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error && self->acceptor_.is_open()) self->AcceptNext();
    });
  }

  void CloseOnIoThread() {
    beast::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    for (auto& [id, weak] : sessions_) {
      if (auto session = weak.lock()) session->Close();
    }
    sessions_.clear();
  }

  asio::io_context& io_context_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::chrono::milliseconds retry_delay_ = kAcceptRetryFirst;
  std::shared_ptr<Callbacks> callbacks_;
  const std::size_t max_connections_;
  std::string served_host_;  // set before Listen
  std::chrono::milliseconds idle_limit_{0};  // set before Listen
  std::chrono::milliseconds command_keep_{0};  // set before Listen
  std::string local_address_;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, std::weak_ptr<Session>> sessions_;  // io thread only: the sessions not yet ended
};

}  // namespace

std::shared_ptr<WebsocketServer> WebsocketServer::Create(boost::asio::io_context& io_context) {
  return std::make_shared<ServerImpl>(io_context);
}

}  // namespace gxlib

// WebHttpServer on Boost.Beast over a private io context that only Poll runs.
#include "gxlib/web_http_server.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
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

class ServerImpl;

// One accepted TCP connection. It reads HTTP requests in a keep-alive loop and lets the handler
// choose an answer during dispatch. After an upgrade it reads WebSocket messages and writes queued
// texts one at a time. Every async callback holds a shared_ptr to it, so it outlives its erase
// from ServerImpl until the last operation ends.
class Connection final : public WebHttpConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerImpl& server, tcp::socket socket, std::uint64_t id)
      : server_(server), id_(id), stream_(std::move(socket)) {}

  void Start() { ReadRequest(); }

  std::uint64_t Id() const override { return id_; }
  bool IsWebsocket() const override { return websocket_open_; }
  const std::string& Label() const override { return label_; }
  void SetLabel(std::string label) override { label_ = std::move(label); }

  // Upgrade, Reply and ServeDirectory only record a choice, which OnRequest acts on after the
  // handler returns; the last call made wins.
  void Upgrade() override { answer_ = Answer::kUpgrade; }
  void Reply(int status, std::string content_type, std::string body) override {
    answer_ = Answer::kReply;
    status_ = status;
    content_type_ = std::move(content_type);
    body_ = std::move(body);
  }
  void ServeDirectory(std::string root) override {
    answer_ = Answer::kServe;
    root_ = std::move(root);
  }

  void SendText(std::string text) override { SendText(std::make_shared<const std::string>(std::move(text))); }

  // A peer that stops reading is cut off rather than queued for without end.
  void SendText(std::shared_ptr<const std::string> text) override {
    // A text for a connection that is not upgraded, or is already closed, is dropped.
    if (!websocket_open_ || closed_ || !text) return;
    // The first queued text is taken whatever its size. A later one cuts the connection when the
    // queue would pass kMaxQueuedFrames frames or kMaxUnsentBytes bytes, and the pending write's
    // failure then runs Closed.
    if (!outbox_.empty() && (outbox_.size() >= WebHttpServer::kMaxQueuedFrames ||
                             unsent_bytes_ + text->size() > WebHttpServer::kMaxUnsentBytes)) {
      Shutdown();
      return;
    }
    unsent_bytes_ += text->size();
    outbox_.push_back(std::move(text));
    // Only one write may be in flight on a WebSocket stream, so a text joining an empty queue
    // starts the chain and WriteFrame's completion continues it.
    if (outbox_.size() == 1) WriteFrame();
  }

  // Closing the socket aborts the pending read or write, whose handler then sees the error and
  // calls Closed.
  void Shutdown() {
    beast::error_code ignored;
    if (websocket_) {
      websocket_->next_layer().socket().close(ignored);
    } else {
      stream_.socket().close(ignored);
    }
  }

 private:
  enum class Answer { kNone, kUpgrade, kReply, kServe };

  void ReadRequest();
  void OnRequest(beast::error_code error);
  void Answer404() { Reply(404, "text/plain; charset=utf-8", "not found"); }
  void SendReply();
  void SendFile();
  void WriteResponse();
  void Accept();
  void ReadMessage();
  void WriteFrame();
  void Closed();

  ServerImpl& server_;
  std::uint64_t id_;
  std::string label_;
  beast::tcp_stream stream_;
  std::optional<websocket::stream<beast::tcp_stream>> websocket_;
  bool websocket_open_ = false;
  bool closed_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
  Answer answer_ = Answer::kNone;
  int status_ = 404;
  std::string content_type_;
  std::string body_;
  std::string root_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  std::size_t unsent_bytes_ = 0;
};

class ServerImpl final : public WebHttpServer {
 public:
  ServerImpl(const std::string& host, std::uint16_t port, Handler handler)
      : handler_(std::move(handler)), acceptor_(io_), retry_timer_(io_),
        max_connections_(MaxConnectionsPerListener()) {
    // Binds synchronously, so a bad address or a taken port throws from Listen; port 0 takes a
    // free port, which is read back from local_endpoint.
    beast::error_code error;
    const auto address = asio::ip::make_address(host, error);
    if (error) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": bad address");
    const tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), error);
    if (!error) acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message());
    }
    port_ = acceptor_.local_endpoint().port();
    AcceptNext();
  }

  ~ServerImpl() override {
    // CloseAll runs the aborted handlers, which call Closed and Remove, before the members are
    // torn down.
    CloseAll();
    connections_.clear();
  }

  std::uint16_t Port() const override { return port_; }
  void SetServedHost(std::string host) override { served_host_ = std::move(host); }
  const std::string& ServedHost() const { return served_host_; }

  void Poll(int timeout_ms) override {
    // All I/O, handler calls included, runs inside this call on the caller's thread. run_for
    // leaves the context stopped once work runs out, hence the restart.
    if (io_.stopped()) io_.restart();
    io_.run_for(std::chrono::milliseconds(timeout_ms));
  }

  std::vector<std::shared_ptr<WebHttpConnection>> Connections() const override {
    std::vector<std::shared_ptr<WebHttpConnection>> open;
    open.reserve(connections_.size());
    for (const auto& [id, connection] : connections_) open.push_back(connection);
    return open;
  }

  void CloseAll() override {
    beast::error_code ignored;
    acceptor_.close(ignored);
    retry_timer_.cancel();
    for (const auto& [id, connection] : std::map<std::uint64_t, std::shared_ptr<Connection>>(connections_)) {
      connection->Shutdown();
    }
    // The aborted operations end here, each with its close event.
    if (io_.stopped()) io_.restart();
    io_.poll();
  }

  void Dispatch(WebHttpConnection& connection, Event event, const HttpRequestHead* head, const std::string* message) {
    // With no handler every request falls to 404 and every message is dropped.
    if (handler_) handler_(connection, event, head, message);
  }

  // Called from Closed; the Connection survives the erase through the references that Closed and
  // the pending callback still hold.
  void Remove(std::uint64_t id) { connections_.erase(id); }

 private:
  void AcceptNext() {
    acceptor_.async_accept(io_, [this](beast::error_code error, tcp::socket socket) {
      // An aborted accept or a closed acceptor means CloseAll has run, so nothing more is queued.
      if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (error) return RetryAcceptLater();
      // A success resets the backoff.
      retry_delay_ = kAcceptRetryFirst;
      // Past max_connections_ the new socket is closed at once, but accepting goes on.
      if (connections_.size() >= max_connections_) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        // Ids start at 1 and only rise, so connections_ iterates in accept order.
        auto connection = std::make_shared<Connection>(*this, std::move(socket), ++last_id_);
        connections_.emplace(connection->Id(), connection);
        connection->Start();
      }
      AcceptNext();
    });
  }

  // Out of descriptors (or another accept failure): trying again at once
  // would fail again at once, for as long as the shortage lasts.
  void RetryAcceptLater() {
    retry_timer_.expires_after(retry_delay_);
    // The current delay is used first and then doubled up to kAcceptRetryLongest: d, 2d, 4d and so
    // on until the cap.
    retry_delay_ = std::min(retry_delay_ * 2, std::chrono::milliseconds(kAcceptRetryLongest));
    retry_timer_.async_wait([this](beast::error_code error) {
      // A cancel from CloseAll arrives as an error, so accepting does not restart.
      if (!error && acceptor_.is_open()) AcceptNext();
    });
  }

  Handler handler_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_timer_;
  std::chrono::milliseconds retry_delay_ = kAcceptRetryFirst;
  const std::size_t max_connections_;
  std::string served_host_;
  std::uint16_t port_ = 0;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
};

void Connection::ReadRequest() {
  // A header that never ends, or a keep-alive peer that asks nothing more.
  stream_.expires_after(kRequestHeaderTimeout);
  // A parser reads one message and its limits must be set before reading, so each request gets a
  // fresh one.
  parser_.emplace();
  parser_->body_limit(WebHttpServer::kMaxRequestBytes);
  parser_->header_limit(kMaxHeaderBytes);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRequest(error); });
}

void Connection::OnRequest(beast::error_code error) {
  if (error) return Closed();
  request_ = parser_->release();
  HttpRequestHead head;
  head.method = std::string(request_.method_string());
  head.target = std::string(request_.target());
  // Only the query is cut from the path; a '#' stays in it.
  head.path = head.target.substr(0, head.target.find('?'));
  head.host = std::string(request_[http::field::host]);
  head.origin = std::string(request_[http::field::origin]);
  // A peer that does not read its answer is cut off like a slow header.
  stream_.expires_after(kRequestHeaderTimeout);
  // Host and Origin are checked before the handler sees anything, and a refused request is
  // answered in plain text.
  if (const auto refusal =
          RefusalOfRequest(request_.count(http::field::host), head.host, head.origin, server_.ServedHost())) {
    Reply(refusal->status, "text/plain; charset=utf-8", std::string(refusal->text));
    return SendReply();
  }
  // Reset so that a handler that picks nothing leads to 404.
  answer_ = Answer::kNone;
  server_.Dispatch(*this, WebHttpServer::Event::kHttpMessage, &head, nullptr);
  switch (answer_) {
    case Answer::kUpgrade:
      // The handler may accept an upgrade on any path, but a request lacking WebSocket upgrade
      // headers gets 400.
      if (!websocket::is_upgrade(request_)) {
        Reply(400, "text/plain; charset=utf-8", "not a websocket upgrade");
        return SendReply();
      }
      return Accept();
    case Answer::kServe:
      return SendFile();
    case Answer::kNone:
      Answer404();
      return SendReply();
    case Answer::kReply:
      return SendReply();
  }
}

void Connection::SendFile() {
  // Only GET and HEAD serve files.
  if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
    Reply(405, "text/plain; charset=utf-8", "method not allowed");
    return SendReply();
  }
  const StaticFileAnswer file = ResolveStaticFile(root_, std::string(request_.target()));
  if (file.status != 200) {
    Reply(file.status, "text/plain; charset=utf-8", file.status == 403 ? "forbidden" : "not found");
    return SendReply();
  }
  std::ifstream input(file.path, std::ios::binary);
  std::ostringstream content;
  content << input.rdbuf();
  // For HEAD the file is read but its content is not sent.
  Reply(200, file.content_type, request_.method() == http::verb::head ? std::string() : content.str());
  SendReply();
}

void Connection::SendReply() {
  // Replies in the request's HTTP version and keeps the connection only if the request allows it.
  // no-store and nosniff go on refusals and files alike, and body_ is moved out.
  response_ = {};
  response_.version(request_.version());
  response_.result(static_cast<unsigned>(status_));
  response_.set(http::field::content_type, content_type_);
  response_.set(http::field::cache_control, "no-store");
  response_.set("X-Content-Type-Options", "nosniff");
  response_.keep_alive(request_.keep_alive());
  response_.body() = std::move(body_);
  response_.prepare_payload();
  // The write reads response_ until it completes, which is why the response is a member.
  http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->Closed();
    if (!self->response_.keep_alive()) {
      beast::error_code ignored;
      // Ends the sending side after the reply is written, then Closed closes the socket.
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      return self->Closed();
    }
    // buffer_ still holds any bytes read past this request, and they feed the next parse.
    self->ReadRequest();
  });
}

void Connection::Accept() {
  // The WebSocket keeps its own time-outs from here on.
  stream_.expires_never();
  // The TCP stream moves into the WebSocket stream, and Shutdown reaches the socket through
  // websocket_ from here on.
  websocket_.emplace(std::move(stream_));
  websocket_->read_message_max(WebHttpServer::kMaxMessageBytes);
  // A message goes out as one frame: cut into the stream's 4 KiB default a
  // large document costs every reader (the proxy above all) a frame each.
  websocket_->auto_fragment(false);
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kWebsocketHandshakeTimeout;
  timeout.idle_timeout = kWebsocketIdleTimeout;
  timeout.keep_alive_pings = true;
  websocket_->set_option(timeout);
  // The handshake answers the request already read. SendText accepts texts only after it has
  // succeeded.
  websocket_->async_accept(request_, [self = shared_from_this()](beast::error_code error) {
    if (error) return self->Closed();
    self->websocket_open_ = true;
    self->ReadMessage();
  });
}

void Connection::ReadMessage() {
  // Each message is read into an emptied buffer and copied out as one string before dispatch.
  buffer_.clear();
  websocket_->async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->Closed();
    const std::string text = beast::buffers_to_string(self->buffer_.data());
    self->server_.Dispatch(*self, WebHttpServer::Event::kWebsocketMessage, nullptr, &text);
    // Reading stops once Closed has run, even when the handler is the one that ran it.
    if (!self->closed_) self->ReadMessage();
  });
}

void Connection::WriteFrame() {
  // Every frame is sent as text.
  websocket_->text(true);
  websocket_->async_write(asio::buffer(*outbox_.front()), [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->Closed();
    // A text is popped only after its write completes, so outbox_ keeps the buffer passed to
    // async_write alive until then.
    self->unsent_bytes_ -= self->outbox_.front()->size();
    self->outbox_.pop_front();
    if (!self->outbox_.empty()) self->WriteFrame();
  });
}

void Connection::Closed() {
  // A failing read and a failing write may both call Closed; only the first call acts.
  if (closed_) return;
  closed_ = true;
  websocket_open_ = false;
  Shutdown();
  // The handler sees the connection before Remove drops the map's reference, and keep holds this
  // object until the function returns.
  auto keep = shared_from_this();
  server_.Dispatch(*this, WebHttpServer::Event::kClose, nullptr, nullptr);
  server_.Remove(id_);
}

}  // namespace

// Throws std::runtime_error on a bad address or a failed bind. No I/O happens until Poll.
std::unique_ptr<WebHttpServer> WebHttpServer::Listen(const std::string& host, std::uint16_t port, Handler handler) {
  return std::make_unique<ServerImpl>(host, port, std::move(handler));
}

}  // namespace gxlib

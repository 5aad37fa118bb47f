#pragma once
// A WebSocket session over an open Boost.Beast stream, plain or TLS, client
// or server side. Everything it does runs on the stream's executor, a strand:
// Send and Close from any thread are posted there, so the write queue and the
// stream are only ever touched from one place at a time. One write is in
// flight; the rest wait in the queue.
#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "gxlib/websocket_session.h"
#include "jotwell/logger.h"

namespace gxlib::net {

template <class Stream>
class WebsocketStreamSession final : public WebsocketSession,
                                     public std::enable_shared_from_this<WebsocketStreamSession<Stream>> {
 public:
  using MessageHandler = std::function<void(const WebsocketSessionPtr&, const std::string&)>;
  // Runs once, when the session has ended for whatever reason.
  using CloseHandler = std::function<void(const WebsocketSessionPtr&, const std::string& reason)>;

  // `stream` has finished its handshake. `peer` names the other side in logs.
  WebsocketStreamSession(Stream stream, const jotwell::Logger& logger, std::string peer)
      : stream_(std::move(stream)), logger_(logger), peer_(std::move(peer)) {
    namespace websocket = boost::beast::websocket;
    stream_.read_message_max(kMaxMessageBytes);
    // Pings at half the idle time find a peer that has gone away silently.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(30);
    timeout.idle_timeout = std::chrono::seconds(30);
    timeout.keep_alive_pings = true;
    stream_.set_option(timeout);
    stream_.text(true);
  }

  // Starts reading. Handlers run on the session's strand.
  void Start(MessageHandler on_message, CloseHandler on_close) {
    on_message_ = std::move(on_message);
    on_close_ = std::move(on_close);
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->Read(); });
  }

  bool Send(std::string text) override {
    if (!open_.load()) return false;
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->Queue(std::move(text));
    });
    return true;
  }

  void Close() override {
    boost::asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->open_.load()) return;
      self->open_ = false;
      self->stream_.async_close(boost::beast::websocket::close_code::normal,
                                [self](boost::beast::error_code) { self->Finish("closed by this side"); });
    });
  }

  bool IsOpen() const override { return open_.load(); }

 private:
  void Read() {
    stream_.async_read(buffer_, [self = this->shared_from_this()](boost::beast::error_code error, std::size_t) {
      self->OnRead(error);
    });
  }

  void OnRead(boost::beast::error_code error) {
    if (error) return Finish(error.message());
    const bool text = stream_.got_text();
    std::string message = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Only text frames carry messages here; a binary one is passed over.
    if (text && on_message_) on_message_(this->shared_from_this(), message);
    if (!finished_) Read();
  }

  void Queue(std::string text) {
    if (!open_.load()) return;
    if (writes_.size() >= kMaxQueuedWrites) {
      logger_.Append("event", "websocket_write_queue_full").Append("peer", peer_);
      logger_.Emit(jotwell::kLevelWarning);
      open_ = false;
      boost::beast::error_code ignored;
      boost::beast::get_lowest_layer(stream_).socket().close(ignored);
      return;
    }
    writes_.push_back(std::move(text));
    if (writes_.size() == 1) WriteFront();
  }

  void WriteFront() {
    stream_.async_write(boost::asio::buffer(writes_.front()),
                        [self = this->shared_from_this()](boost::beast::error_code error, std::size_t) {
                          if (error) return self->Finish(error.message());
                          self->writes_.pop_front();
                          if (!self->writes_.empty() && self->open_.load()) self->WriteFront();
                        });
  }

  void Finish(const std::string& reason) {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    writes_.clear();
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().close(ignored);
    if (on_close_) on_close_(this->shared_from_this(), reason);
    on_close_ = nullptr;
    on_message_ = nullptr;
  }

  Stream stream_;
  jotwell::Logger logger_;
  const std::string peer_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> writes_;
  std::atomic<bool> open_{true};
  bool finished_ = false;
  MessageHandler on_message_;
  CloseHandler on_close_;
};

}  // namespace gxlib::net

#pragma once
// WebsocketServer: a WebSocket-only server on an io context that another
// thread runs (the engine's io thread). Its callbacks run on that thread;
// Send may be called from any thread. An upgrade whose Host or Origin names
// another site (see RequestIsFromServedPage) is refused. At
// MaxConnectionsPerListener, a new connection takes the place of the session
// that has been quiet for longest (no message since it connected, or since
// its last message): however many sessions a local peer holds open, a fresh
// one always gets in. A session whose owner marked a command within the
// command keep time is passed over while another can make room. See
// listener_limits.h for the time-outs. A session that ended is forgotten.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace boost::asio {
class io_context;
}

namespace gxlib {

class WebsocketServerSession {
 public:
  virtual ~WebsocketServerSession() = default;
  // Unique among the server's sessions; counts up from 1.
  virtual std::uint64_t Id() const = 0;
  // One text frame, queued behind those in flight; a session whose queue
  // overflows is closed.
  virtual void Send(std::string text) = 0;
  virtual void Close() = 0;
  // The peer has just sent a command that must not be lost to a newcomer
  // (pause or resume, say): see WebsocketServer::SetCommandKeep. Call it from
  // the message callback (the io thread).
  virtual void MarkCommand() = 0;
};

class WebsocketServer {
 public:
  using SessionCallback = std::function<void(std::weak_ptr<WebsocketServerSession>)>;
  using MessageCallback = std::function<void(std::weak_ptr<WebsocketServerSession>, const std::string&)>;

  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
  static constexpr std::size_t kMaxQueuedFrames = 256;

  static std::shared_ptr<WebsocketServer> Create(boost::asio::io_context& io_context);

  virtual ~WebsocketServer() = default;

  // Set before Listen.
  // The host the user reaches the console on, besides the loopback names
  // (empty: loopback only).
  virtual void SetServedHost(std::string host) = 0;
  virtual void SetOpenCallback(SessionCallback callback) = 0;
  virtual void SetCloseCallback(SessionCallback callback) = 0;
  virtual void SetMessageCallback(MessageCallback callback) = 0;
  // A session that has sent no message for this long is closed (pings and
  // their answers do not count); zero or less keeps sessions however quiet.
  virtual void SetIdleLimit(std::chrono::milliseconds limit) = 0;
  // A session marked with MarkCommand within this time is not the one closed
  // to make room while a session without such a mark is open (zero or less:
  // marks count for nothing). The idle limit still closes it.
  virtual void SetCommandKeep(std::chrono::milliseconds keep) = 0;

  // Listens on `host`:`port` (port 0: chosen by the system); throws
  // std::runtime_error naming the address when it cannot.
  virtual void Listen(const std::string& host, const std::string& port) = 0;
  // "ip:port" of the listener.
  virtual std::string LocalAddress() const = 0;
  // No callback runs once Stop has returned; listener and sessions close.
  virtual void Stop() = 0;
};

}  // namespace gxlib

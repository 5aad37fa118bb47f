#pragma once
// WebHttpServer: a small HTTP and WebSocket server for the local web page,
// driven by whoever polls it. Every handler and every socket operation runs
// inside Poll, on the polling thread, so the server takes no locks: it must
// be polled, and used, by one thread at a time.
//
// Connections carry a short label that the owner sets and reads, so it can
// tell which WebSocket peers are due for data.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace gxlib {

// What the handler learns of an HTTP request.
struct HttpRequestHead {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target without its query
  std::string host;    // the Host header
  std::string origin;  // the Origin header; empty when absent
};

class WebHttpConnection {
 public:
  virtual ~WebHttpConnection() = default;

  // Unique among open connections; counts up from 1.
  virtual std::uint64_t Id() const = 0;
  virtual bool IsWebsocket() const = 0;
  virtual const std::string& Label() const = 0;
  virtual void SetLabel(std::string label) = 0;

  // Answers to the HTTP message being handled (the last call wins).
  virtual void Upgrade() = 0;
  virtual void Reply(int status, std::string content_type, std::string body) = 0;
  // A file from inside `root`; see ResolveStaticFile.
  virtual void ServeDirectory(std::string root) = 0;

  // One WebSocket text frame; queued behind any frame in flight. A peer
  // whose unsent frames pass kMaxUnsentBytes (one frame of any size is
  // always taken) or kMaxQueuedFrames is closed.
  virtual void SendText(std::string text) = 0;
  // The same frame shared by many peers: the text is not copied per peer.
  virtual void SendText(std::shared_ptr<const std::string> text) = 0;
};

class WebHttpServer {
 public:
  enum class Event { kHttpMessage, kWebsocketMessage, kClose };
  // `head` is set for an HTTP message, `message` for a WebSocket message.
  using Handler = std::function<void(WebHttpConnection& connection, Event event, const HttpRequestHead* head,
                                     const std::string* message)>;

  // Largest HTTP request and WebSocket message taken; larger ones close the connection.
  static constexpr std::size_t kMaxRequestBytes = 64 * 1024;
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
  // What a peer that stops reading may have waiting before it is closed.
  static constexpr std::size_t kMaxQueuedFrames = 256;
  static constexpr std::size_t kMaxUnsentBytes = 32 * 1024 * 1024;

  // Listens on `host`:`port` (port 0: one the system chooses). Throws
  // std::runtime_error naming the address when it cannot. A request whose
  // Host or Origin names another site (see RequestIsFromServedPage) is
  // answered 403 without reaching the handler; connections beyond
  // MaxConnectionsPerListener are closed at once; see listener_limits.h for
  // the time-outs.
  static std::unique_ptr<WebHttpServer> Listen(const std::string& host, std::uint16_t port, Handler handler);

  virtual ~WebHttpServer() = default;

  // The host the user reaches the page on, besides the loopback names
  // (empty: loopback only).
  virtual void SetServedHost(std::string host) = 0;

  virtual std::uint16_t Port() const = 0;
  // Runs due work and handlers for at most `timeout_ms`.
  virtual void Poll(int timeout_ms) = 0;
  // Open connections, oldest first.
  virtual std::vector<std::shared_ptr<WebHttpConnection>> Connections() const = 0;
  // Stops listening and closes every connection (their close events run).
  virtual void CloseAll() = 0;
};

}  // namespace gxlib

#pragma once
// A WebSocket client that keeps one connection to one address open: ws:// or
// wss:// (TLS verified against the system store and LXKIT2_CA_FILE). A
// connection that fails or drops is tried again after a growing delay; every
// drop and every new attempt is logged. Callbacks run on the thread that runs
// the event loop, never two at once.
#include <functional>
#include <memory>
#include <string>

#include "gxlib/websocket_session.h"

namespace boost::asio {
class io_context;
}

namespace jotwell {
class Logger;
}

namespace gxlib {

class WebsocketClient {
 public:
  using OpenCallback = std::function<void(const WebsocketSessionPtr&)>;
  using CloseCallback = std::function<void(const WebsocketSessionPtr&)>;
  using MessageCallback = std::function<void(const WebsocketSessionPtr&, const std::string&)>;

  // The client logs through its own copy of `logger`, on the event loop's thread.
  static std::shared_ptr<WebsocketClient> Create(boost::asio::io_context& io_context, const jotwell::Logger& logger);

  virtual ~WebsocketClient() = default;

  // Sent on every upgrade request. Header values are never logged.
  virtual void AddHeader(const std::string& name, const std::string& value) = 0;
  virtual void OnOpen(OpenCallback callback) = 0;
  virtual void OnClose(CloseCallback callback) = 0;
  virtual void OnMessage(MessageCallback callback) = 0;
  // Starts connecting to `url` in the background. std::invalid_argument for
  // an address that is not ws://host[:port][/path] or wss://...
  virtual void Connect(const std::string& url) = 0;
  // The open session, or null while none is; any thread.
  virtual WebsocketSessionPtr GetSession() const = 0;
  // Closes the connection and stops trying again; any thread. Callbacks may
  // still run until the event loop has taken the close.
  virtual void Stop() = 0;
};

}  // namespace gxlib

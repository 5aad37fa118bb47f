#pragma once
// One open WebSocket connection, whichever side opened it. Text frames only.
#include <memory>
#include <string>

namespace gxlib {

class WebsocketSession {
 public:
  // Writes waiting in one session at most; a peer that reads slower than
  // this is dropped rather than allowed to grow the queue without end.
  static constexpr std::size_t kMaxQueuedWrites = 1 << 16;
  // Largest text a session reads; a longer one closes the connection.
  static constexpr std::size_t kMaxMessageBytes = 1 << 20;

  virtual ~WebsocketSession() = default;

  // Queues `text` as one text frame; any thread. One write is in flight at a
  // time, the rest wait in order. Returns false when the session is closed,
  // or closes it (and logs) when its queue is full.
  virtual bool Send(std::string text) = 0;
  // Starts a normal close; any thread.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
};

using WebsocketSessionPtr = std::shared_ptr<WebsocketSession>;

}  // namespace gxlib

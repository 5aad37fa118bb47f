#pragma once
// What one local listener of the engine may take of the process, so that no
// local peer can use up its descriptors or memory: a cap on open
// connections, time-outs for requests that never finish and for peers that
// stop answering, and a pause of the acceptor while the process is out of
// descriptors. The package's reverse proxy follows the same rules.
#include <chrono>
#include <cstddef>

namespace gxlib {

// Open connections per listener: an eighth of the process's descriptor
// limit, at least 64 and at most 2048, so that three full listeners (and
// the proxy's connections to the servers behind it) leave the strategy
// half of its descriptors. Read once per listener.
std::size_t MaxConnectionsPerListener();

// A request's header (and small body) must arrive within this, counted from
// the connection's open or the end of its last answer; an idle keep-alive
// connection ends after it too.
inline constexpr std::chrono::seconds kRequestHeaderTimeout{10};
// A WebSocket handshake must finish within this.
inline constexpr std::chrono::seconds kWebsocketHandshakeTimeout{10};
// A WebSocket peer is pinged after half of this without traffic and dropped
// when nothing came for all of it, also when it no longer reads our frames.
inline constexpr std::chrono::seconds kWebsocketIdleTimeout{30};
// The acceptor waits this long after a failed accept (out of descriptors),
// doubling up to the longest, instead of trying again at once.
inline constexpr std::chrono::milliseconds kAcceptRetryFirst{50};
inline constexpr std::chrono::milliseconds kAcceptRetryLongest{1000};

}  // namespace gxlib

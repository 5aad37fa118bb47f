// The console's WebSocket server as many short-lived peers meet it.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "gxlib/listener_limits.h"
#include "gxlib/websocket_server.h"

namespace gxlib {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The server made while the descriptor limit is low, so its cap is the least.
std::shared_ptr<WebsocketServer> MakeServerWithTheLeastCap(asio::io_context& io) {
  // The current limit is kept so it can be put back as soon as the server exists; it is restored
  // even when the expectation below fails.
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  // A soft limit of 8 * 64 = 512 descriptors is checked below to yield a per-listener cap of 64,
  // the figure every cap test here builds on.
  low.rlim_cur = 8 * 64;
  setrlimit(RLIMIT_NOFILE, &low);
  EXPECT_EQ(MaxConnectionsPerListener(), 64u);
  // The tests that follow still rely on a cap of 64 after the limit is restored, so the server has
  // taken its cap by the time Create returns.
  auto server = WebsocketServer::Create(io);
  // Restoring here keeps the low limit from constraining the rest of the test process.
  setrlimit(RLIMIT_NOFILE, &saved);
  return server;
}

// One peer: opens, says one word, closes. False when it could not open.
bool OpenAndClose(unsigned short port) {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> peer(io);
  beast::error_code error;
  // The error-code overloads keep a refused connection from throwing, and the handshake runs only
  // when the connect worked.
  peer.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (!error) peer.handshake("127.0.0.1:" + std::to_string(port), "/", error);
  // A failed connect or a failed handshake both count as one refused peer.
  if (error) return false;
  // Errors from the write and the close are not checked; once the handshake succeeded the peer
  // counts as opened.
  peer.write(asio::buffer(std::string("hello")), error);
  peer.close(beast::websocket::close_code::normal, error);
  return true;
}

TEST(WebsocketServer, SessionsThatEndedDoNotCountAgainstTheCap) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  auto server = MakeServerWithTheLeastCap(io);
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  server->SetOpenCallback([&opened](auto) { ++opened; });
  server->SetCloseCallback([&closed](auto) { ++closed; });
  server->Listen("127.0.0.1", "0");
  const std::string local = server->LocalAddress();
  const auto port = static_cast<unsigned short>(std::stoi(local.substr(local.find(':') + 1)));

  // 192 peers is three times the cap of 64, so the loop passes the cap several times over.
  constexpr int kPeers = 3 * 64;
  int refused = 0;
  for (int i = 0; i < kPeers; ++i) {
    if (!OpenAndClose(port)) ++refused;
    // An ended session is let go on the io thread, a moment after the peer's close.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The target counts only peers that got in; after the 10th peer (i = 9) with one refused, it
    // waits for 9 closes. After 5 s it moves on anyway, and the expectations below decide.
    while (closed.load() < i + 1 - refused && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(opened.load(), kPeers);

  // Shutdown order: stop the server, drop the work guard so run() can return, stop the context,
  // then join its thread.
  server->Stop();
  work.reset();
  io.stop();
  io_thread.join();
}

TEST(WebsocketServer, StopClosesTheListenerBeforeItReturns) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  auto server = WebsocketServer::Create(io);
  server->Listen("127.0.0.1", "0");
  const std::string local = server->LocalAddress();
  const auto port = static_cast<unsigned short>(std::stoi(local.substr(local.find(':') + 1)));
  // Stop is followed at once by a connect with no waiting, so the refusal below only holds if the
  // acceptor is already closed when Stop returns.
  server->Stop();
  // The client uses its own io_context so its connect does not depend on the server's thread.
  asio::io_context client;
  tcp::socket peer(client);
  beast::error_code error;
  peer.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  EXPECT_EQ(error, asio::error::connection_refused);
  work.reset();
  io.stop();
  io_thread.join();
}


// A peer that has finished its handshake and stays open; its operations
// run on the test's thread.
using Peer = beast::websocket::stream<tcp::socket>;

// These overloads throw on failure, so a peer that cannot connect or handshake fails the test
// where it happens.
std::unique_ptr<Peer> OpenPeer(asio::io_context& io, unsigned short port) {
  auto peer = std::make_unique<Peer>(io);
  peer->next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  peer->handshake("127.0.0.1:" + std::to_string(port), "/");
  return peer;
}

// Whether the server closes the peer's connection within `wait`.
bool ClosedWithin(Peer& peer, std::chrono::milliseconds wait) {
  // Readability is polled in 20 ms slices until `wait` runs out; a zero `wait` still makes one
  // poll of up to 20 ms.
  pollfd watched{peer.next_layer().native_handle(), POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + wait;
  do {
    if (::poll(&watched, 1, 20) > 0) {
      char byte = 0;
      // Peeking leaves the data in place: 0 means the server closed, -1 is an error, and any byte
      // means data arrived, which counts as not closed and ends the check at once.
      return ::recv(watched.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
    }
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

unsigned short PortOf(const WebsocketServer& server) {
  const std::string local = server.LocalAddress();
  return static_cast<unsigned short>(std::stoi(local.substr(local.find(':') + 1)));
}

// The condition is checked every 2 ms for up to 10 s; the result is one final check, so a
// condition that turns true at the deadline still counts.
template <class Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

TEST(WebsocketServer, AtTheCapANewConnectionTakesThePlaceOfTheQuietestSession) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  auto server = MakeServerWithTheLeastCap(io);
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> messages{0};
  server->SetOpenCallback([&opened](auto) { ++opened; });
  server->SetCloseCallback([&closed](auto) { ++closed; });
  server->SetMessageCallback([&messages](auto, const std::string&) { ++messages; });
  server->Listen("127.0.0.1", "0");
  const auto port = PortOf(*server);

  asio::io_context peers_io;
  std::vector<std::unique_ptr<Peer>> peers;
  // 64 open peers fill the cap exactly.
  for (int i = 0; i < 64; ++i) peers.push_back(OpenPeer(peers_io, port));
  ASSERT_TRUE(Eventually([&] { return opened.load() == 64; }));
  // The oldest peer speaks: the quietest is now the second.
  peers[0]->write(asio::buffer(std::string("peek")));
  ASSERT_TRUE(Eventually([&] { return messages.load() == 1; }));

  // The 65th connection is the one that must take a session's place.
  auto fresh = OpenPeer(peers_io, port);
  EXPECT_TRUE(ClosedWithin(*peers[1], std::chrono::seconds(5)));
  EXPECT_TRUE(Eventually([&] { return closed.load() == 1; }));
  // The peer that spoke must still be open, so only the quietest session was closed.
  EXPECT_FALSE(ClosedWithin(*peers[0], std::chrono::milliseconds(100)));
  // The newcomer's message must reach the callback, showing it was served rather than dropped.
  fresh->write(asio::buffer(std::string("pause")));
  EXPECT_TRUE(Eventually([&] { return messages.load() == 2; }));

  server->Stop();
  work.reset();
  io.stop();
  io_thread.join();
}

// At the cap, with the server's command keep time `keep`: the first peer
// sends a command, the second a plain message, then silent peers fill the
// server and, `wait` later, one more comes. Which of the first two makes room
// (-1: neither)?
int PeerThatMakesRoom(std::chrono::milliseconds keep, std::chrono::milliseconds wait) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  auto server = MakeServerWithTheLeastCap(io);
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> messages{0};
  server->SetCommandKeep(keep);
  server->SetOpenCallback([&opened](auto) { ++opened; });
  server->SetCloseCallback([&closed](auto) { ++closed; });
  server->SetMessageCallback([&messages](std::weak_ptr<WebsocketServerSession> session, const std::string& text) {
    // Only "pause" marks its session as a command, and only if the session still exists when the
    // weak pointer is locked.
    if (const auto live = session.lock(); live && text == "pause") live->MarkCommand();
    ++messages;
  });
  server->Listen("127.0.0.1", "0");
  const auto port = PortOf(*server);

  asio::io_context peers_io;
  std::vector<std::unique_ptr<Peer>> peers;
  // Each message is awaited before the next peer opens, so peer 0's command always comes before
  // peer 1's plain message.
  for (const char* text : {"pause", "peek"}) {
    peers.push_back(OpenPeer(peers_io, port));
    peers.back()->write(asio::buffer(std::string(text)));
    EXPECT_TRUE(Eventually([&] { return messages.load() == static_cast<int>(peers.size()); }));
  }
  while (peers.size() < 64) peers.push_back(OpenPeer(peers_io, port));
  EXPECT_TRUE(Eventually([&] { return opened.load() == 64; }));
  // The sleep lets the keep time run out before the extra peer arrives, as in the 200 ms keep with
  // a 300 ms wait.
  std::this_thread::sleep_for(wait);
  auto fresh = OpenPeer(peers_io, port);
  fresh->write(asio::buffer(std::string("peek")));
  // Three messages means the newcomer's "peek" arrived, and exactly one session was closed to make
  // room.
  EXPECT_TRUE(Eventually([&] { return messages.load() == 3 && closed.load() == 1; }));
  int made_room = -1;
  // Both candidates are checked repeatedly with no extra wait; if both were closed, peer 1 would
  // win because it is checked last.
  Eventually([&] {
    for (int i = 0; i < 2; ++i) {
      if (ClosedWithin(*peers[i], std::chrono::milliseconds(0))) made_room = i;
    }
    return made_room >= 0;
  });

  server->Stop();
  work.reset();
  io.stop();
  io_thread.join();
  return made_room;
}

TEST(WebsocketServer, AtTheCapASessionThatSentACommandLatelyIsPassedOver) {
  // With a five-minute keep, peer 0's command is still fresh, so peer 1, the quieter plain sender,
  // must make room.
  EXPECT_EQ(PeerThatMakesRoom(std::chrono::minutes(5), std::chrono::milliseconds(0)), 1);
  // Once the keep time has passed, or without one, the quietest makes room.
  EXPECT_EQ(PeerThatMakesRoom(std::chrono::milliseconds(200), std::chrono::milliseconds(300)), 0);
  EXPECT_EQ(PeerThatMakesRoom(std::chrono::milliseconds(0), std::chrono::milliseconds(0)), 0);
}

TEST(WebsocketServer, ASessionThatSendsNothingIsClosedAfterTheIdleLimit) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&io] { io.run(); });
  auto server = WebsocketServer::Create(io);
  std::atomic<int> closed{0};
  server->SetCloseCallback([&closed](auto) { ++closed; });
  // 300 ms is short enough that the 900 ms loop below covers three idle limits.
  server->SetIdleLimit(std::chrono::milliseconds(300));
  server->Listen("127.0.0.1", "0");
  const auto port = PortOf(*server);

  asio::io_context peers_io;
  auto quiet = OpenPeer(peers_io, port);
  auto talking = OpenPeer(peers_io, port);
  const auto started = std::chrono::steady_clock::now();
  // A message every 100 ms keeps the talking peer's gap well under 300 ms, while the quiet peer
  // never sends.
  while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(900)) {
    talking->write(asio::buffer(std::string("peek")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ClosedWithin(*quiet, std::chrono::milliseconds(0)));
  EXPECT_FALSE(ClosedWithin(*talking, std::chrono::milliseconds(0)));
  // Exactly one close means the talking session was never closed for idling.
  EXPECT_EQ(closed.load(), 1);

  server->Stop();
  work.reset();
  io.stop();
  io_thread.join();
}

}  // namespace
}  // namespace gxlib

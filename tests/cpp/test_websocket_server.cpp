// The console's WebSocket server as many short-lived peers meet it.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  low.rlim_cur = 8 * 64;
  setrlimit(RLIMIT_NOFILE, &low);
  EXPECT_EQ(MaxConnectionsPerListener(), 64u);
  auto server = WebsocketServer::Create(io);
  setrlimit(RLIMIT_NOFILE, &saved);
  return server;
}

// One peer: opens, says one word, closes. False when it could not open.
bool OpenAndClose(unsigned short port) {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> peer(io);
  beast::error_code error;
  peer.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  if (!error) peer.handshake("127.0.0.1:" + std::to_string(port), "/", error);
  if (error) return false;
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

  constexpr int kPeers = 3 * 64;
  int refused = 0;
  for (int i = 0; i < kPeers; ++i) {
    if (!OpenAndClose(port)) ++refused;
    // An ended session is let go on the io thread, a moment after the peer's close.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (closed.load() < i + 1 - refused && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(opened.load(), kPeers);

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
  server->Stop();
  asio::io_context client;
  tcp::socket peer(client);
  beast::error_code error;
  peer.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
  EXPECT_EQ(error, asio::error::connection_refused);
  work.reset();
  io.stop();
  io_thread.join();
}

}  // namespace
}  // namespace gxlib

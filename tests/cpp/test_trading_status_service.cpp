// The engine's own trading-status service over a real loopback connection:
// who gets in, what one client may subscribe, and what is kept of a client
// that has left.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/core/engine.h"
#include "../../engine/net/trading_status_service.h"
#include "gxlib/trading_status_service.h"
#include "gxlib/websocket_client.h"
#include "jotwell/logger.h"

namespace {

using gxlib::net::TradingStatusService;

// The upper bound for each PollUntil wait.
constexpr auto kPatience = std::chrono::seconds(20);

// A subscription request whose ins_list is the given comma-separated text, passed as is.
std::string Subscription(const std::string& list) {
  return R"({"aid":"subscribe_trading_status", "ins_list":")" + list + R"("})";
}

// Counts occurrences, overlapping ones included, since each search resumes one character past the
// last hit.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A client of the service on an event loop and thread of its own.
class StatusClient {
 public:
  // Both callbacks are set before Connect, and the thread starts running io_context_ only after
  // that; an empty authorization sends no header.
  StatusClient(const std::string& address, const std::string& authorization) {
    client_ = gxlib::WebsocketClient::Create(io_context_, jotwell::Logger{});
    if (!authorization.empty()) client_->AddHeader("Authorization", authorization);
    client_->OnOpen([this](const gxlib::WebsocketSessionPtr&) { opens_ += 1; });
    // Messages arrive on the client's thread, so texts_ is filled under the mutex that Texts()
    // also takes.
    client_->OnMessage([this](const gxlib::WebsocketSessionPtr&, const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    });
    client_->Connect(address);
    thread_ = std::thread([this] { io_context_.run(); });
  }
  ~StatusClient() { Stop(); }

  // A second call returns at once, since the thread is no longer joinable. The work guard is
  // dropped after the client stops so run() can return once its work ends; with the guard held,
  // join would wait for ever.
  void Stop() {
    if (!thread_.joinable()) return;
    client_->Stop();
    work_.reset();
    thread_.join();
  }

  gxlib::WebsocketSessionPtr Session() const { return client_->GetSession(); }
  int Opens() const { return opens_.load(); }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  boost::asio::io_context io_context_;
  // Held in an optional so Stop can release it; declared after io_context_, which it refers to.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
      boost::asio::make_work_guard(io_context_)};
  std::shared_ptr<gxlib::WebsocketClient> client_;
  std::atomic<int> opens_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
  std::thread thread_;
};

class TradingStatusServiceTest : public testing::Test {
 protected:
  // Starts the service on a fresh engine; access_ carries its address and token. The service
  // instance is looked up through the concrete engine type so tests can read SymbolsHeld.
  void SetUp() override {
    engine_ = gxlib::LxApi::Create({}, nullptr);
    access_ = gxlib::StartTradingStatusService(*engine_);
    service_ = dynamic_cast<gxlib::Engine&>(*engine_).FindService<TradingStatusService>();
  }
  void TearDown() override { engine_->Close(); }

  // Polls the engine until `done` holds; false when it never does.
  bool PollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      engine_->Poll(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::shared_ptr<gxlib::LxApi> engine_;
  gxlib::TradingStatusServiceAccess access_;
  std::shared_ptr<TradingStatusService> service_;
};

TEST_F(TradingStatusServiceTest, OpensOnlyForItsOwnToken) {
  ASSERT_FALSE(access_.token.empty());
  StatusClient own(access_.address, "Bearer " + access_.token);
  StatusClient none(access_.address, "");
  // A token of the same length made only of 'A' characters must not pass.
  StatusClient guessed(access_.address, "Bearer " + std::string(access_.token.size(), 'A'));
  ASSERT_TRUE(PollUntil([&] { return own.Opens() == 1; }));
  // The refused ones have each been refused and retried meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(none.Opens(), 0);
  EXPECT_EQ(guessed.Opens(), 0);
}

TEST_F(TradingStatusServiceTest, SendsEachNameOnceAndForgetsTheNamesOfAClientThatLeft) {
  StatusClient own(access_.address, "Bearer " + access_.token);
  ASSERT_TRUE(PollUntil([&] { return own.Session() != nullptr; }));
  // The list has duplicates and an empty entry, yet the first reply names each symbol once and the
  // service holds two names.
  own.Session()->Send(Subscription("SHFE.rb2705,,SHFE.rb2705,DCE.m2705,SHFE.rb2705"));
  ASSERT_TRUE(PollUntil([&] { return !own.Texts().empty(); }));
  const std::string first = own.Texts().front();
  EXPECT_EQ(Count(first, "\"SHFE.rb2705\":{"), 1u);
  EXPECT_EQ(Count(first, "\"DCE.m2705\":{"), 1u);
  EXPECT_EQ(service_->SymbolsHeld(), 2u);

  StatusClient other(access_.address, "Bearer " + access_.token);
  ASSERT_TRUE(PollUntil([&] { return other.Session() != nullptr; }));
  other.Session()->Send(Subscription("DCE.m2705,CFFEX.IF2612"));
  // DCE.m2705 is shared, so the second client adds only one name, making three.
  ASSERT_TRUE(PollUntil([&] { return service_->SymbolsHeld() == 3; }));
  own.Stop();
  // When the first client leaves, only its unshared name goes, and the shared one stays with the
  // other client; once both have left, none remain.
  ASSERT_TRUE(PollUntil([&] { return service_->SymbolsHeld() == 2; }));
  other.Stop();
  ASSERT_TRUE(PollUntil([&] { return service_->SymbolsHeld() == 0; }));
}

TEST_F(TradingStatusServiceTest, RefusesAListOverTheBoundAndKeepsTheLastOne) {
  constexpr const char* kPeek = R"({"aid":"peek_message"})";
  StatusClient own(access_.address, "Bearer " + access_.token);
  ASSERT_TRUE(PollUntil([&] { return own.Session() != nullptr; }));
  own.Session()->Send(Subscription("SHFE.rb2705"));
  ASSERT_TRUE(PollUntil([&] { return own.Texts().size() == 1; }));
  std::string list;
  // Builds "X1,X2,...,XN" for N = kMaxNamesPerClient; with ",X0" added it is one over the bound.
  for (std::size_t i = 1; i <= TradingStatusService::kMaxNamesPerClient; ++i) {
    list += (i == 1 ? "" : ",") + std::string("X") + std::to_string(i);
  }
  // Had the long list been taken, the peek would bring its names' statuses.
  own.Session()->Send(Subscription(list + ",X0"));
  own.Session()->Send(kPeek);
  own.Session()->Send(Subscription("SHFE.rb2705,DCE.m2705"));
  ASSERT_TRUE(PollUntil([&] { return own.Texts().size() == 2; }));
  // The reply after the refused list carries the later two-name list and none of the long one, and
  // the held count is two.
  EXPECT_NE(own.Texts()[1].find("\"DCE.m2705\":"), std::string::npos);
  EXPECT_EQ(own.Texts()[1].find("X1"), std::string::npos);
  EXPECT_EQ(service_->SymbolsHeld(), 2u);
  // A list of just the bound is served.
  own.Session()->Send(kPeek);
  own.Session()->Send(Subscription(list));
  ASSERT_TRUE(PollUntil([&] { return own.Texts().size() == 3; }));
  // A list of exactly the bound is taken in full.
  EXPECT_EQ(service_->SymbolsHeld(), TradingStatusService::kMaxNamesPerClient);
}

}  // namespace

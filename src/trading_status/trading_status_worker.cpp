#include "trading_status/trading_status_worker.h"

#include <cstdlib>
#include <stdexcept>

#include "gxlib/node_db.h"
#include "gxlib/records/md.h"
#include "gxlib/trading_status_service.h"

namespace LxKit2 {
namespace {

constexpr std::string_view kAuctionOrdering = "AUCTIONORDERING";
constexpr std::string_view kContinuous = "CONTINOUS";
constexpr std::string_view kBeforeTrading = "BEFORETRADING";
constexpr std::string_view kNoTrading = "NOTRADING";
constexpr const char* kSubscribeHead = "{\"aid\":\"subscribe_trading_status\", \"ins_list\":\"";
constexpr const char* kSubscribeTail = "\"}";

// What an error text may show of an address: a query may carry a secret.
std::string ShownAddress(const std::string& address) { return address.substr(0, address.find('?')); }

}  // namespace

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine, const jotwell::Logger& logger,
                                         std::string token)
    : engine_(std::move(engine)), logger_(logger), token_(std::move(token)) {}

TradingStatusWorker::~TradingStatusWorker() {
  if (io_thread_.joinable()) StopConnection();
}

std::shared_ptr<TradingStatusWorker> MakeTradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine,
                                                             const jotwell::Logger& logger, std::string token) {
  return std::shared_ptr<TradingStatusWorker>(new TradingStatusWorker(std::move(engine), logger, std::move(token)));
}

std::string TradingStatusWorker::ServiceAddress() {
  const char* configured = std::getenv(kStatusUrlVariable);
  if (configured != nullptr && configured[0] != '\0') return configured;
  return gxlib::StartTradingStatusService(*engine_);
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::Start() {
  if (connected_.load()) return shared_from_this();
  const std::string address = ServiceAddress();
  client_ = gxlib::WebsocketClient::Create(io_context_, logger_);
  client_->AddHeader("Authorization", "Bearer " + token_);
  client_->AddHeader("Agent", "lxkit2");
  client_->OnOpen([this](const gxlib::WebsocketSessionPtr& session) { OnOpen(session); });
  client_->OnClose([this](const gxlib::WebsocketSessionPtr& session) { OnClose(session); });
  client_->OnMessage(
      [this](const gxlib::WebsocketSessionPtr& session, const std::string& text) { OnMessage(session, text); });
  try {
    client_->Connect(address);
  } catch (...) {
    client_.reset();
    throw;
  }
  io_work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      boost::asio::make_work_guard(io_context_));
  try {
    io_thread_ = std::thread([this] { RunIoContext(); });
  } catch (...) {
    io_work_.reset();
    client_.reset();
    throw;
  }

  const auto deadline = std::chrono::steady_clock::now() + kConnectWaitLimit;
  while (!connected_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      StopConnection();
      throw std::runtime_error("连接交易状态服务 " + ShownAddress(address) + " 超时, 请检查网络或服务地址是否正确.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return shared_from_this();
}

void TradingStatusWorker::StopConnection() {
  if (client_) client_->Stop();
  io_work_.reset();
  io_context_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  // Whatever the stopped client left queued belongs to it alone; the next
  // start begins with a fresh client on the same, restarted, context.
  io_context_.restart();
  client_.reset();
}

std::string TradingStatusWorker::SubscriptionText() const {
  std::string list;
  for (const auto& [symbol, record] : records_) {
    if (!list.empty()) list += ',';
    list += symbol;
  }
  return kSubscribeHead + list + kSubscribeTail;
}

void TradingStatusWorker::Subscribe(const std::string& symbol) {
  if (records_.count(symbol) != 0) return;
  records_.emplace(symbol, std::make_shared<TradingStatus>(TradingStatus{symbol, ""}));
  std::lock_guard lock(subscription_mutex_);
  subscription_text_ = SubscriptionText();
  if (!client_) return;
  if (const auto session = client_->GetSession()) session->Send(subscription_text_);
}

void TradingStatusWorker::OnOpen(const gxlib::WebsocketSessionPtr& session) {
  {
    // A reopened connection starts with no subscription on the service's side.
    std::lock_guard lock(subscription_mutex_);
    if (!subscription_text_.empty()) session->Send(subscription_text_);
  }
  connected_ = true;
}

void TradingStatusWorker::OnClose(const gxlib::WebsocketSessionPtr& /*session*/) {
  // The client logs the drop and reopens the connection; OnOpen resubscribes.
}

void TradingStatusWorker::OnMessage(const gxlib::WebsocketSessionPtr& session, const std::string& text) {
  if (!session) return;
  if (ring_.push(text)) {
    overflow_reported_ = false;
    engine_->Wake();
  } else if (!overflow_reported_) {
    overflow_reported_ = true;
    logger_.Append("event", "trading_status_ring_full")
        .Append("msg", "trading-status texts dropped until the update loop takes the waiting ones")
        .Append("capacity", static_cast<std::int64_t>(kRingCapacity));
    logger_.Emit(jotwell::kLevelWarning);
  }
  session->Send(kPeekMessage);
}

void TradingStatusWorker::RunIoContext() {
  for (;;) {
    try {
      io_context_.run();
      return;
    } catch (const std::exception& error) {
      // One failed handler must not end the connection's thread.
      logger_.Append("event", "trading_status_io_error").Append("error", error.what());
      logger_.Emit(jotwell::kLevelError);
    }
  }
}

bool TradingStatusWorker::DrainMessages() {
  bool changed = false;
  std::string text;
  while (ring_.pop(text)) changed = ParseRtnData(text) || changed;
  return changed;
}

bool TradingStatusWorker::ParseRtnData(std::string_view text) {
  bool changed = false;
  serializer_.ForEachStatus(text, [&](std::string_view symbol, std::string_view status) {
    changed = SetStatus(symbol, status) || changed;
  });
  return changed;
}

bool TradingStatusWorker::SetStatus(std::string_view symbol, std::string_view status) {
  const auto found = records_.find(std::string(symbol));
  if (found == records_.end()) return false;
  std::string_view stored = kNoTrading;
  if (status == kAuctionOrdering || status == kContinuous) {
    stored = status;
  } else if (status == kBeforeTrading) {
    // Before the opening auction the service says "before trading"; an
    // instrument that has already been through a round is taken to be in it.
    const auto node = engine_->GetNodeDb()->FindNode<gxlib::md::Instrument>(found->first);
    stored = node && node->previous ? kAuctionOrdering : kNoTrading;
  }
  TradingStatus& record = *found->second;
  if (record.trade_status == stored) return false;
  record.trade_status = std::string(stored);
  return true;
}

}  // namespace LxKit2

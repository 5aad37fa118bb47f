#include "trading_status/trading_status_worker.h"

#include <cstdlib>
#include <stdexcept>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "accounts/wait_interrupt.h"
#include "gxlib/node_db.h"
#include "gxlib/records/md.h"
#include "gxlib/trading_status_service.h"

namespace LxKit2 {
namespace {

constexpr std::string_view kAuctionOrdering = "AUCTIONORDERING";
constexpr std::string_view kContinuous = "CONTINOUS";
constexpr std::string_view kBeforeTrading = "BEFORETRADING";
constexpr std::string_view kNoTrading = "NOTRADING";
// The list goes in as a JSON string value, quotes included.
constexpr std::string_view kSubscribeHead = "{\"aid\":\"subscribe_trading_status\", \"ins_list\":";
constexpr std::string_view kSubscribeTail = "}";

constexpr const char* kSymbolCannotBeCarriedText =
    "交易状态的合约代码不能为空、不能超过 64 个字节, 也不能含有逗号或控制字符, 请检查合约代码是否填写正确.";
constexpr const char* kTooManySymbolsText = "交易状态最多订阅 10000 个合约, 已达上限, 无法再订阅新的合约.";
constexpr const char* kAddressVariableHint = ", 请检查环境变量 LXKIT2_STATUS_URL.";

// What an error text may show of an address: a query may carry a secret.
std::string ShownAddress(const std::string& address) { return address.substr(0, address.find('?')); }

// C0 controls and DEL as bytes, C1 controls (U+0080 to U+009F) as their
// UTF-8 form C2 80 to C2 9F.
bool HoldsControlCharacter(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[at + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// "地址 X 无效, <why>." from the address parser, said of this service.
std::string ConfiguredAddressError(const std::string& parser_text) {
  std::string text = "交易状态服务" + parser_text;
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + kAddressVariableHint;
}

}  // namespace

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine, const jotwell::Logger& logger,
                                         std::string token)
    : engine_(std::move(engine)), logger_(logger), token_(std::move(token)) {}

TradingStatusWorker::~TradingStatusWorker() {
  if (io_thread_.joinable()) StopConnection(kCloseWaitLimit);
}

std::shared_ptr<TradingStatusWorker> MakeTradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine,
                                                             const jotwell::Logger& logger, std::string token) {
  return std::shared_ptr<TradingStatusWorker>(new TradingStatusWorker(std::move(engine), logger, std::move(token)));
}

void TradingStatusWorker::CheckSymbol(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > kMaxSymbolBytes || symbol.find(',') != std::string_view::npos ||
      HoldsControlCharacter(symbol)) {
    throw std::invalid_argument(kSymbolCannotBeCarriedText);
  }
}

TradingStatusWorker::ServiceAccess TradingStatusWorker::FindService() {
  const char* configured = std::getenv(kStatusUrlVariable);
  if (configured != nullptr && configured[0] != '\0') return {configured, token_, true};
  // The engine's own service takes only its own token; the login's token
  // stays with the services that issued or check it.
  gxlib::TradingStatusServiceAccess own = gxlib::StartTradingStatusService(*engine_);
  return {std::move(own.address), std::move(own.token), false};
}

void TradingStatusWorker::CreateClient(const ServiceAccess& service) {
  client_ = gxlib::WebsocketClient::Create(io_context_, logger_);
  client_->AddHeader("Authorization", "Bearer " + service.bearer);
  client_->AddHeader("Agent", "lxkit2");
  client_->OnOpen([this](const gxlib::WebsocketSessionPtr& session) { OnOpen(session); });
  client_->OnClose([this](const gxlib::WebsocketSessionPtr& session) { OnClose(session); });
  client_->OnMessage(
      [this](const gxlib::WebsocketSessionPtr& session, const std::string& text) { OnMessage(session, text); });
  try {
    client_->Connect(service.address);
  } catch (const std::invalid_argument& error) {
    client_.reset();
    if (service.configured) throw std::invalid_argument(ConfiguredAddressError(error.what()));
    throw;
  } catch (...) {
    client_.reset();
    throw;
  }
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::Start() {
  if (connected_.load()) return shared_from_this();
  const ServiceAccess service = FindService();
  CreateClient(service);
  io_work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      boost::asio::make_work_guard(io_context_));
  try {
    io_thread_ = std::thread([this] { RunIoContext(); });
  } catch (...) {
    io_work_.reset();
    client_.reset();
    throw;
  }
  AwaitFirstOpen(service.address);
  return shared_from_this();
}

void TradingStatusWorker::AwaitFirstOpen(const std::string& address) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectWaitLimit;
  try {
    while (!connected_.load()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        throw std::runtime_error("连接交易状态服务 " + ShownAddress(address) + " 超时, 请检查网络或服务地址是否正确.");
      }
      CheckInterrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } catch (...) {
    // No session has opened, so there is no close to wait for: an attempt
    // still under way is cut off.
    StopConnection(std::chrono::milliseconds(0));
    throw;
  }
}

void TradingStatusWorker::StopConnection(std::chrono::milliseconds close_wait) {
  if (client_) client_->Stop();
  io_work_.reset();
  // The close frame goes out on the io thread, whose context runs out of work
  // once the peer has answered it; a peer that does not answer in time is cut
  // off. Stopping at once would leave the socket open behind a queued close.
  const auto deadline = std::chrono::steady_clock::now() + close_wait;
  while (io_thread_.joinable() && !io_context_.stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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
  // The symbols' quotes and backslashes are escaped as JSON asks.
  rapidjson::StringBuffer value;
  rapidjson::Writer<rapidjson::StringBuffer> writer(value);
  writer.String(list.data(), static_cast<rapidjson::SizeType>(list.size()));
  std::string text;
  text.reserve(kSubscribeHead.size() + value.GetSize() + kSubscribeTail.size());
  text.append(kSubscribeHead).append(value.GetString(), value.GetSize()).append(kSubscribeTail);
  return text;
}

void TradingStatusWorker::Subscribe(const std::string& symbol) {
  if (records_.count(symbol) != 0) return;
  CheckSymbol(symbol);
  if (records_.size() >= kMaxSymbols) throw std::runtime_error(kTooManySymbolsText);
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
  if (QueueText(text)) {
    overflow_reported_ = false;
    engine_->Wake();
  } else if (!overflow_reported_) {
    overflow_reported_ = true;
    logger_.Append("event", "trading_status_ring_full")
        .Append("msg", "trading-status texts dropped until the update loop takes the waiting ones")
        .Append("capacity", static_cast<std::int64_t>(kRingCapacity))
        .Append("byte_limit", static_cast<std::int64_t>(kRingByteLimit));
    logger_.Emit(jotwell::kLevelWarning);
  }
  session->Send(kPeekMessage);
}

bool TradingStatusWorker::QueueText(const std::string& text) {
  const std::size_t waiting = ring_bytes_.load(std::memory_order_acquire);
  if (waiting != 0 && waiting + text.size() > kRingByteLimit) return false;
  ring_bytes_.fetch_add(text.size(), std::memory_order_acq_rel);
  if (ring_.push(text)) return true;
  ring_bytes_.fetch_sub(text.size(), std::memory_order_acq_rel);
  return false;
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
  while (ring_.pop(text)) {
    ring_bytes_.fetch_sub(text.size(), std::memory_order_acq_rel);
    changed = ParseRtnData(text) || changed;
    // A mebibyte text's buffer is not kept for the next one.
    std::string().swap(text);
  }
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

#include "trading_status_service.h"

#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "../core/engine.h"
#include "../market/market_service.h"
#include "gxlib/time.h"
#include "gxlib/trading_status_service.h"
#include "jotwell/logger.h"
#include "websocket_stream_session.h"

namespace gxlib {
namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using ServerStream = websocket::stream<beast::tcp_stream>;
using ServerSession = WebsocketStreamSession<ServerStream>;

namespace {

constexpr std::uint32_t kMaxRequestHeaderBytes = 8 * 1024;
constexpr std::chrono::seconds kRequestTimeout{10};

jotwell::Logger LoggerOf(const Engine& engine) {
  return engine.Logger() != nullptr ? *engine.Logger() : jotwell::Logger{};
}

// Whether an upgrade request may open a session. Browsers always send an
// Origin, this service's own clients never do: refusing every request that
// carries one keeps web pages from reading it through the user's browser.
http::status Refusal(const http::request<http::empty_body>& request) {
  if (!websocket::is_upgrade(request)) return http::status::bad_request;
  const std::string_view target(request.target().data(), request.target().size());
  if (target.substr(0, target.find('?')) != TradingStatusService::kPath) return http::status::not_found;
  if (request.find(http::field::origin) != request.end()) return http::status::forbidden;
  return http::status::ok;
}

}  // namespace

// Accepts on the loopback port; io thread. Sessions' texts go to the service
// through the engine's inbox, so the service itself only runs inside polls.
class TradingStatusListener : public std::enable_shared_from_this<TradingStatusListener> {
 public:
  TradingStatusListener(Engine& engine, std::weak_ptr<TradingStatusService> service)
      : engine_(engine),
        service_(std::move(service)),
        strand_(asio::make_strand(engine.GetIoContext())),
        acceptor_(strand_),
        logger_(LoggerOf(engine)) {}

  std::uint16_t Listen() {
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    const std::uint16_t port = acceptor_.local_endpoint().port();
    asio::co_spawn(strand_, AcceptLoop(shared_from_this()), asio::detached);
    return port;
  }

  void Close() {
    asio::post(strand_, [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
    });
  }

 private:
  static asio::awaitable<void> AcceptLoop(std::shared_ptr<TradingStatusListener> self) {
    while (self->acceptor_.is_open()) {
      beast::error_code error;
      tcp::socket socket = co_await self->acceptor_.async_accept(
          asio::make_strand(self->engine_.GetIoContext()), asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || !self->acceptor_.is_open()) co_return;
      if (error) continue;
      const auto executor = socket.get_executor();
      asio::co_spawn(executor, Handshake(self, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> Handshake(std::shared_ptr<TradingStatusListener> self, tcp::socket socket) {
    try {
      beast::tcp_stream stream(std::move(socket));
      stream.expires_after(kRequestTimeout);
      beast::flat_buffer buffer;
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kMaxRequestHeaderBytes);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      const http::request<http::empty_body> request = parser.release();
      if (const http::status refusal = Refusal(request); refusal != http::status::ok) {
        http::response<http::string_body> response{refusal, request.version()};
        response.set(http::field::connection, "close");
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        co_return;
      }
      stream.expires_never();
      ServerStream websocket_stream(std::move(stream));
      websocket_stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      co_await websocket_stream.async_accept(request, asio::use_awaitable);
      auto session = std::make_shared<ServerSession>(std::move(websocket_stream), self->logger_, "trading-status client");
      self->Deliver([session](TradingStatusService& service) { service.OnSessionOpen(session); });
      session->Start(
          [self](const WebsocketSessionPtr& from, const std::string& text) {
            self->Deliver([from, text](TradingStatusService& service) { service.OnSessionText(from, text); });
          },
          [self](const WebsocketSessionPtr& closed, const std::string&) {
            self->Deliver([closed](TradingStatusService& service) { service.OnSessionClose(closed); });
          });
    } catch (const std::exception&) {
      // A client that leaves during its handshake costs nothing more.
    }
  }

  template <class Work>
  void Deliver(Work work) {
    engine_.Post([service = service_, work = std::move(work)] {
      if (const auto alive = service.lock()) work(*alive);
    });
  }

  Engine& engine_;
  std::weak_ptr<TradingStatusService> service_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  jotwell::Logger logger_;  // io thread only
};

TradingStatusService::TradingStatusService(Engine& engine) : engine_(engine) {}

TradingStatusService::~TradingStatusService() = default;

void TradingStatusService::Listen() {
  listener_ = std::make_shared<TradingStatusListener>(engine_, weak_from_this());
  const std::uint16_t port = listener_->Listen();
  address_ = "ws://127.0.0.1:" + std::to_string(port) + kPath;
}

bool TradingStatusService::Accept(const std::shared_ptr<UserCommand>&, EngineContext&) { return false; }

bool TradingStatusService::HoldsBacktestClock() const {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [key, state] : sessions_) {
    if (state.unacknowledged_since && now - *state.unacknowledged_since < kLongestClockHold) return true;
  }
  return false;
}

std::optional<std::int64_t> TradingStatusService::NextEventTime(const EngineContext& context) {
  if (context.backtest != nullptr && HoldsBacktestClock()) return context.now + 1;
  std::optional<std::int64_t> next;
  for (const auto& [symbol, cached] : phases_) {
    if (!cached.known || cached.phase.valid_until == std::numeric_limits<std::int64_t>::max()) continue;
    next = next ? std::min(*next, cached.phase.valid_until) : cached.phase.valid_until;
  }
  return next;
}

void TradingStatusService::ApplyDue(EngineContext& context) {
  // Every subscribed symbol is brought up to the clock, told or not, so the
  // next event always lies ahead.
  for (auto& [symbol, cached] : phases_) StatusOf(symbol, context.now);
  for (auto& [key, state] : sessions_) SendChanges(state, context.now);
}

void TradingStatusService::Close(EngineContext&) {
  if (listener_) listener_->Close();
  for (auto& [key, state] : sessions_) state.session->Close();
  sessions_.clear();
}

void TradingStatusService::OnSessionOpen(const WebsocketSessionPtr& session) {
  sessions_[session.get()].session = session;
}

void TradingStatusService::OnSessionClose(const WebsocketSessionPtr& session) { sessions_.erase(session.get()); }

void TradingStatusService::OnSessionText(const WebsocketSessionPtr& session, const std::string& text) {
  const auto found = sessions_.find(session.get());
  if (found == sessions_.end()) return;
  SessionState& state = found->second;
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return;
  const auto aid = document.FindMember("aid");
  if (aid == document.MemberEnd() || !aid->value.IsString()) return;
  const std::string_view request(aid->value.GetString(), aid->value.GetStringLength());
  if (request == "peek_message") {
    state.peek_pending = true;
    state.unacknowledged_since.reset();
  } else if (request == "subscribe_trading_status") {
    const auto list = document.FindMember("ins_list");
    if (list == document.MemberEnd() || !list->value.IsString()) return;
    const std::string_view symbols(list->value.GetString(), list->value.GetStringLength());
    state.symbols.clear();
    for (std::size_t start = 0; start <= symbols.size();) {
      const std::size_t comma = std::min(symbols.find(',', start), symbols.size());
      if (comma > start) state.symbols.emplace_back(symbols.substr(start, comma - start));
      start = comma + 1;
    }
  } else {
    return;
  }
  SendChanges(state, NowAsEpochNano());
}

const std::string& TradingStatusService::StatusOf(const std::string& symbol, std::int64_t now) {
  CachedPhase& cached = phases_[symbol];
  if (!cached.known) {
    // Trading periods belong to the product and do not change with the date.
    const auto market = engine_.FindService<market::MarketService>();
    std::optional<md::Instrument> instrument;
    try {
      if (market) instrument = market->Source().Describe(symbol, now);
    } catch (const std::exception&) {
      // Unreadable market data: the symbol is reported as not trading.
    }
    if (instrument && instrument->contract) cached.periods = instrument->TradingTime();
    cached.known = true;
    cached.phase.valid_until = std::numeric_limits<std::int64_t>::min();
  }
  if (now < cached.phase.valid_from || now >= cached.phase.valid_until) {
    cached.phase = {market::kPhaseNoTrading, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max()};
    try {
      if (cached.periods) cached.phase = market::TradingPhaseAt(*cached.periods, now);
    } catch (const std::invalid_argument&) {
      // Periods the market cannot read (recorded data): never trading.
    }
    cached.status = cached.phase.status;
  }
  return cached.status;
}

void TradingStatusService::SendChanges(SessionState& state, std::int64_t now) {
  if (!state.peek_pending || state.symbols.empty()) return;
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  rapidjson::Value statuses(rapidjson::kObjectType);
  for (const std::string& symbol : state.symbols) {
    const std::string& status = StatusOf(symbol, now);
    std::string& told = state.told[symbol];
    if (told == status || statuses.HasMember(symbol.c_str())) continue;
    told = status;
    rapidjson::Value entry(rapidjson::kObjectType);
    entry.AddMember("symbol", rapidjson::Value(symbol.c_str(), allocator), allocator);
    entry.AddMember("trade_status", rapidjson::Value(status.c_str(), allocator), allocator);
    statuses.AddMember(rapidjson::Value(symbol.c_str(), allocator), entry, allocator);
  }
  if (statuses.MemberCount() == 0) return;
  rapidjson::Value element(rapidjson::kObjectType);
  element.AddMember("trading_status", statuses, allocator);
  rapidjson::Value data(rapidjson::kArrayType);
  data.PushBack(element, allocator);
  document.AddMember("aid", "rtn_data", allocator);
  document.AddMember("data", data, allocator);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  if (!state.session->Send(std::string(buffer.GetString(), buffer.GetSize()))) return;
  state.peek_pending = false;
  if (engine_.Backtest() != nullptr) state.unacknowledged_since = std::chrono::steady_clock::now();
}

}  // namespace net

std::string StartTradingStatusService(LxApi& api) {
  auto* engine = dynamic_cast<Engine*>(&api);
  if (engine == nullptr) throw std::runtime_error("the trading-status service needs the engine's own poll loop");
  if (engine->IsClosed()) throw std::runtime_error("engine closed");
  if (const auto running = engine->FindService<net::TradingStatusService>()) return running->Address();
  auto service = std::make_shared<net::TradingStatusService>(*engine);
  service->Listen();
  engine->AddService(service);
  return service->Address();
}

}  // namespace gxlib

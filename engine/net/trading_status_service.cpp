#include "trading_status_service.h"

#include <utility>  // before Asio: its awaitable header uses std::exchange

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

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
#include <openssl/crypto.h>

#include "../core/engine.h"
#include "../market/market_service.h"
#include "gxlib/time.h"
#include "gxlib/trading_status_service.h"
#include "jotwell/logger.h"
#include "secure_random.h"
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

// A copy of the engine's logger, or a default Logger when the engine has none.
jotwell::Logger LoggerOf(const Engine& engine) {
  return engine.Logger() != nullptr ? *engine.Logger() : jotwell::Logger{};
}

bool SameText(std::string_view shown, std::string_view expected) {
  // Unequal lengths return at once; equal ones are compared in time that does not depend on where
  // they differ.
  return shown.size() == expected.size() && CRYPTO_memcmp(shown.data(), expected.data(), shown.size()) == 0;
}

// Whether an upgrade request may open a session. Browsers always send an
// Origin, this service's own clients never do: refusing every request that
// carries one keeps web pages from reading it through the user's browser.
// Other local processes do not know the token.
http::status Refusal(const http::request<http::empty_body>& request, const std::string& bearer) {
  // Checks run in this order, so a request gets the first refusal that applies: 400, 404, 403,
  // then 401.
  if (!websocket::is_upgrade(request)) return http::status::bad_request;
  const std::string_view target(request.target().data(), request.target().size());
  // The query string is ignored: only the path before '?' must equal kPath.
  if (target.substr(0, target.find('?')) != TradingStatusService::kPath) return http::status::not_found;
  if (request.find(http::field::origin) != request.end()) return http::status::forbidden;
  const auto authorization = request.find(http::field::authorization);
  // The whole header value must equal "Bearer " followed by the token.
  if (authorization == request.end() ||
      !SameText({authorization->value().data(), authorization->value().size()}, bearer)) {
    return http::status::unauthorized;
  }
  return http::status::ok;
}

// Reads one client text: a peek, a subscription (the list split at its
// commas, empty and repeated names left out) or nothing this service serves.
std::optional<TradingStatusRequest> ReadRequest(const std::string& text) {
  rapidjson::Document document;
  // The iterative parser does not recurse, so a deeply nested text cannot exhaust the stack.
  document.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject()) return std::nullopt;
  const auto aid = document.FindMember("aid");
  if (aid == document.MemberEnd() || !aid->value.IsString()) return std::nullopt;
  const std::string_view kind(aid->value.GetString(), aid->value.GetStringLength());
  TradingStatusRequest request;
  // A peek carries no names and is returned as constructed.
  if (kind == "peek_message") return request;
  if (kind != "subscribe_trading_status") return std::nullopt;
  const auto list = document.FindMember("ins_list");
  if (list == document.MemberEnd() || !list->value.IsString()) return std::nullopt;
  const std::string_view names(list->value.GetString(), list->value.GetStringLength());
  std::unordered_set<std::string_view> seen;
  // `start <= size` makes a trailing comma or an empty list yield one last empty piece, which is
  // skipped. For "a,,b,a" the pieces are a, empty, b and a, and names becomes [a, b].
  for (std::size_t start = 0; start <= names.size();) {
    const std::size_t comma = std::min(names.find(',', start), names.size());
    const std::string_view name = names.substr(start, comma - start);
    start = comma + 1;
    if (name.empty() || !seen.insert(name).second) continue;
    // Past kMaxNamesPerClient distinct names the whole subscription is refused: names is cleared,
    // and name_count becomes the distinct names so far plus every piece still left, empty and
    // repeated ones included.
    if (seen.size() > TradingStatusService::kMaxNamesPerClient) {
      request.kind = TradingStatusRequest::Kind::kTooManyNames;
      request.names.clear();
      request.name_count = seen.size();
      for (; start <= names.size(); start = std::min(names.find(',', start), names.size()) + 1) ++request.name_count;
      return request;
    }
    request.names.emplace_back(name);
  }
  request.kind = TradingStatusRequest::Kind::kSubscribe;
  return request;
}

}  // namespace

// Accepts on the loopback port; io thread. Sessions' texts go to the service
// through the engine's inbox, so the service itself only runs inside polls.
class TradingStatusListener : public std::enable_shared_from_this<TradingStatusListener> {
 public:
  // Stores "Bearer " plus the token so Refusal compares whole header values; the acceptor runs on
  // a strand of its own.
  TradingStatusListener(Engine& engine, std::weak_ptr<TradingStatusService> service, const std::string& token)
      : engine_(engine),
        service_(std::move(service)),
        bearer_("Bearer " + token),
        strand_(asio::make_strand(engine.GetIoContext())),
        acceptor_(strand_),
        logger_(LoggerOf(engine)) {}

  std::uint16_t Listen() {
    // Port 0 lets the system pick a free port, which Listen returns.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    const std::uint16_t port = acceptor_.local_endpoint().port();
    // The loop holds a shared_ptr to the listener, keeping it alive until the acceptor closes.
    asio::co_spawn(strand_, AcceptLoop(shared_from_this()), asio::detached);
    return port;
  }

  void Close() {
    // Posted to the acceptor's strand, so the close runs there and the pending accept ends with
    // operation_aborted.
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
      // Each small answer waits for the client's next request: none is held
      // back for a delayed acknowledgement.
      socket.set_option(tcp::no_delay(true), error);
      const auto executor = socket.get_executor();
      asio::co_spawn(executor, Handshake(self, std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> Handshake(std::shared_ptr<TradingStatusListener> self, tcp::socket socket) {
    try {
      beast::tcp_stream stream(std::move(socket));
      // Allows ten seconds for the whole request header; a slower read throws, and the catch below
      // drops the client.
      stream.expires_after(kRequestTimeout);
      beast::flat_buffer buffer;
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kMaxRequestHeaderBytes);
      co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
      const http::request<http::empty_body> request = parser.release();
      if (const http::status refusal = Refusal(request, self->bearer_); refusal != http::status::ok) {
        http::response<http::string_body> response{refusal, request.version()};
        response.set(http::field::connection, "close");
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::use_awaitable);
        co_return;
      }
      // The HTTP deadline is removed before the WebSocket takes over with the suggested server
      // timeouts.
      stream.expires_never();
      ServerStream websocket_stream(std::move(stream));
      websocket_stream.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      co_await websocket_stream.async_accept(request, asio::use_awaitable);
      auto session = std::make_shared<ServerSession>(std::move(websocket_stream), self->logger_, "trading-status client");
      self->Deliver([session](TradingStatusService& service) { service.OnSessionOpen(session); });
      session->Start(
          [self](const WebsocketSessionPtr& from, const std::string& text) {
            // Texts are parsed here on the io thread; one that is not a peek or a subscription is
            // dropped without an answer.
            std::optional<TradingStatusRequest> request = ReadRequest(text);
            if (!request) return;
            self->Deliver([from, request = std::move(*request)](TradingStatusService& service) mutable {
              service.OnSessionRequest(from, request);
            });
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
    // Runs `work` inside an engine poll; the weak pointer lets work for a service that is already
    // gone be dropped silently.
    engine_.Post([service = service_, work = std::move(work)]() mutable {
      if (const auto alive = service.lock()) work(*alive);
    });
  }

  Engine& engine_;
  std::weak_ptr<TradingStatusService> service_;
  const std::string bearer_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  jotwell::Logger logger_;  // io thread only
};

TradingStatusService::TradingStatusService(Engine& engine) : engine_(engine) {}

TradingStatusService::~TradingStatusService() = default;

void TradingStatusService::Listen() {
  // Each Listen draws a new random token, which clients must send as a Bearer authorization.
  token_ = RandomToken();
  listener_ = std::make_shared<TradingStatusListener>(engine_, weak_from_this(), token_);
  const std::uint16_t port = listener_->Listen();
  address_ = "ws://127.0.0.1:" + std::to_string(port) + kPath;
}

// Answers false for every user command; this service takes its requests only from its own sockets.
bool TradingStatusService::Accept(const std::shared_ptr<UserCommand>&, EngineContext&) { return false; }

bool TradingStatusService::HoldsBacktestClock() const {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [key, state] : sessions_) {
    // In a backtest, a session that was sent data and has not peeked again holds the clock, but
    // for at most kLongestClockHold of wall time.
    if (state.unacknowledged_since && now - *state.unacknowledged_since < kLongestClockHold) return true;
  }
  return false;
}

std::optional<std::int64_t> TradingStatusService::NextEventTime(const EngineContext& context) {
  // While a client holds the clock, the backtest is asked for an event at now + 1, so it advances
  // one step at a time instead of jumping to the next edge.
  if (context.backtest != nullptr && HoldsBacktestClock()) return context.now + 1;
  return next_edge_;
}

void TradingStatusService::ApplyDue(EngineContext& context) {
  // Only at a phase edge: every held symbol is brought up to the clock, told
  // or not, so the next edge always lies ahead.
  if (!next_edge_ || *next_edge_ > context.now) return;
  bool changed = false;
  // Refresh runs for every symbol without short-circuiting, so each phase is brought up to date
  // even after one has already changed.
  for (auto& [symbol, cached] : phases_) changed = Refresh(cached, context.now) || changed;
  FindNextEdge();
  if (!changed) return;
  for (auto& [key, state] : sessions_) {
    // Each session is marked, and SendChanges then writes only to those with a pending peek, and
    // only the symbols whose status differs from what they were told.
    state.unsent_changes = true;
    SendChanges(state);
  }
}

void TradingStatusService::Close(EngineContext&) {
  if (listener_) listener_->Close();
  // Sessions are closed directly here; any OnSessionClose delivered afterwards finds no entry and
  // returns.
  for (auto& [key, state] : sessions_) state.session->Close();
  sessions_.clear();
  phases_.clear();
  next_edge_.reset();
}

void TradingStatusService::OnSessionOpen(const WebsocketSessionPtr& session) {
  sessions_[session.get()].session = session;
}

void TradingStatusService::OnSessionClose(const WebsocketSessionPtr& session) {
  const auto found = sessions_.find(session.get());
  if (found == sessions_.end()) return;
  // Releasing the holds may erase phases, so the next edge is found again afterwards.
  for (const Subscribed& subscribed : found->second.symbols) Release(subscribed.phase);
  sessions_.erase(found);
  FindNextEdge();
}

void TradingStatusService::OnSessionRequest(const WebsocketSessionPtr& session, TradingStatusRequest& request) {
  const auto found = sessions_.find(session.get());
  if (found == sessions_.end()) return;
  SessionState& state = found->second;
  switch (request.kind) {
    case TradingStatusRequest::Kind::kPeek:
      // A peek both allows the next send and ends any clock hold of this session.
      state.peek_pending = true;
      state.unacknowledged_since.reset();
      break;
    case TradingStatusRequest::Kind::kSubscribe:
      // Phases of newly held symbols are computed at NowAsEpochNano(), not at the engine's clock.
      Resubscribe(state, request.names, NowAsEpochNano());
      break;
    case TradingStatusRequest::Kind::kTooManyNames:
      if (const jotwell::Logger* logger = engine_.Logger()) {
        jotwell::Logger copy = *logger;
        copy.Append("event", "trading_status_subscription_refused")
            .Append("names", static_cast<std::int64_t>(request.name_count))
            .Append("limit", static_cast<std::int64_t>(kMaxNamesPerClient));
        copy.Emit(jotwell::kLevelWarning);
      }
      // A refused subscription changes nothing and sends nothing: the previous symbols stay.
      return;
  }
  SendChanges(state);
}

void TradingStatusService::Resubscribe(SessionState& state, std::vector<std::string>& names, std::int64_t now) {
  // The new list is held before the old one is let go, so that a symbol on
  // both keeps its phase and what this session was told of it.
  std::unordered_map<const CachedPhase*, std::string> told;
  told.reserve(state.symbols.size());
  for (const Subscribed& subscribed : state.symbols) told.emplace(&subscribed.phase->second, subscribed.told);
  std::vector<Subscribed> symbols;
  symbols.reserve(names.size());
  for (std::string& name : names) {
    // A symbol on both lists never drops to zero subscribers between Hold and the Release below,
    // so its entry and its told status survive. A symbol only on the new list starts with an empty
    // told status, so its status is sent.
    const Phases::iterator phase = Hold(std::move(name), now);
    const auto before = told.find(&phase->second);
    symbols.push_back({phase, before != told.end() ? before->second : std::string()});
  }
  for (const Subscribed& subscribed : state.symbols) Release(subscribed.phase);
  state.symbols = std::move(symbols);
  state.unsent_changes = true;
  FindNextEdge();
}

TradingStatusService::Phases::iterator TradingStatusService::Hold(std::string name, std::int64_t now) {
  auto [phase, added] = phases_.try_emplace(std::move(name));
  CachedPhase& cached = phase->second;
  ++cached.subscribers;
  // An existing symbol only gains a subscriber; only a new one is looked up in the market data.
  if (!added) return phase;
  // Trading periods belong to the product and do not change with the date.
  const auto market = engine_.FindService<market::MarketService>();
  std::optional<md::Instrument> instrument;
  try {
    // Without a market service, when Describe throws, or for an instrument with no contract,
    // periods stays empty and Refresh reports no trading.
    if (market) instrument = market->Source().Describe(phase->first, now);
  } catch (const std::exception&) {
    // Unreadable market data: the symbol is reported as not trading.
  }
  if (instrument && instrument->contract) cached.periods = instrument->TradingTime();
  // A valid_until at the minimum makes the range check in Refresh fail, which forces the first
  // computation.
  cached.phase.valid_until = std::numeric_limits<std::int64_t>::min();
  Refresh(cached, now);
  return phase;
}

void TradingStatusService::Release(Phases::iterator phase) {
  if (--phase->second.subscribers == 0) phases_.erase(phase);
}

bool TradingStatusService::Refresh(CachedPhase& cached, std::int64_t now) {
  // Within [valid_from, valid_until) nothing is recomputed and false is returned.
  if (now >= cached.phase.valid_from && now < cached.phase.valid_until) return false;
  // The default is no trading with no end, so a symbol without usable periods never adds an edge.
  cached.phase = {market::kPhaseNoTrading, std::numeric_limits<std::int64_t>::min(),
                  std::numeric_limits<std::int64_t>::max()};
  try {
    if (cached.periods) cached.phase = market::TradingPhaseAt(*cached.periods, now);
  } catch (const std::invalid_argument&) {
    // Periods the market cannot read (recorded data): never trading.
  }
  // Returns true only when the status text changes; a new phase with the same status returns
  // false.
  if (cached.status == cached.phase.status) return false;
  cached.status = cached.phase.status;
  return true;
}

void TradingStatusService::FindNextEdge() {
  next_edge_.reset();
  for (const auto& [symbol, cached] : phases_) {
    // Phases that last forever add no edge; with none left, next_edge_ stays empty.
    if (cached.phase.valid_until == std::numeric_limits<std::int64_t>::max()) continue;
    next_edge_ = next_edge_ ? std::min(*next_edge_, cached.phase.valid_until) : cached.phase.valid_until;
  }
}

void TradingStatusService::SendChanges(SessionState& state) {
  // Sends nothing unless the client has peeked and something may have changed.
  if (!state.peek_pending || !state.unsent_changes) return;
  // Written straight out: every symbol appears once in the list.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("aid");
  writer.String("rtn_data");
  writer.Key("data");
  writer.StartArray();
  writer.StartObject();
  writer.Key("trading_status");
  writer.StartObject();
  std::vector<Subscribed*> changed;
  for (Subscribed& subscribed : state.symbols) {
    const std::string& symbol = subscribed.phase->first;
    const std::string& status = subscribed.phase->second.status;
    // Only symbols whose status differs from the one last sent to this session are written.
    if (subscribed.told == status) continue;
    changed.push_back(&subscribed);
    writer.Key(symbol.data(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.StartObject();
    writer.Key("symbol");
    writer.String(symbol.data(), static_cast<rapidjson::SizeType>(symbol.size()));
    writer.Key("trade_status");
    writer.String(status.data(), static_cast<rapidjson::SizeType>(status.size()));
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  writer.EndArray();
  writer.EndObject();
  // With nothing to send the peek stays pending, so the next change goes out at once.
  if (changed.empty()) {
    state.unsent_changes = false;
    return;
  }
  // A failed Send records nothing as told and keeps the peek, so the same changes are tried again
  // later.
  if (!state.session->Send(std::string(buffer.GetString(), buffer.GetSize()))) return;
  for (Subscribed* subscribed : changed) subscribed->told = subscribed->phase->second.status;
  state.unsent_changes = false;
  state.peek_pending = false;
  // In a backtest, the time of this send starts the session's clock hold.
  if (engine_.Backtest() != nullptr) state.unacknowledged_since = std::chrono::steady_clock::now();
}

}  // namespace net

TradingStatusServiceAccess StartTradingStatusService(LxApi& api) {
  // Only the engine's own type offers the poll loop and io context the service needs; any other
  // LxApi throws.
  auto* engine = dynamic_cast<Engine*>(&api);
  if (engine == nullptr) throw std::runtime_error("the trading-status service needs the engine's own poll loop");
  if (engine->IsClosed()) throw std::runtime_error("engine closed");
  // A service that is already running is reused, so repeated calls return the same address and
  // token.
  if (const auto running = engine->FindService<net::TradingStatusService>()) {
    return {running->Address(), running->Token()};
  }
  auto service = std::make_shared<net::TradingStatusService>(*engine);
  service->Listen();
  engine->AddService(service);
  return {service->Address(), service->Token()};
}

}  // namespace gxlib

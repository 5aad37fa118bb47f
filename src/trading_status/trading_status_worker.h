#pragma once
// The trading-status worker: a WebSocket client of the trading-status service
// (LXKIT2_STATUS_URL, or the engine's own service when that is unset) that
// keeps one TradingStatus record per subscribed symbol.
//
// Its client runs on an io context and thread of its own. Every received text
// goes into a single-producer, single-consumer ring of 10000 texts and wakes
// the engine's poll (the ring also holds at most 4 MiB of texts); the Python
// thread drains the ring and updates the records. The records and the map
// belong to the Python thread alone.
//
// The connection is opened on the first Start and kept for the worker's
// life: a dropped one is reopened by the client, and every open sends the
// whole subscription list again.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include "gxlib/api.h"
#include "gxlib/websocket_client.h"
#include "jotwell/logger.h"
#include "trading_status/trading_status.h"
#include "trading_status/trading_status_rtn_data_serializer.h"

namespace LxKit2 {

inline constexpr const char* kStatusUrlVariable = "LXKIT2_STATUS_URL";

class TradingStatusWorker : public std::enable_shared_from_this<TradingStatusWorker> {
 public:
  static constexpr std::size_t kRingCapacity = 10000;
  // Texts may be a mebibyte each: the ring also stops taking texts once those
  // waiting hold this many bytes (one text is always taken into an empty ring).
  static constexpr std::size_t kRingByteLimit = 4 << 20;
  // Every subscription sends the whole list in one text, which must stay
  // well inside what a service reads in one text (a mebibyte).
  static constexpr std::size_t kMaxSymbols = 10000;
  static constexpr std::size_t kMaxSymbolBytes = 64;
  static constexpr std::chrono::seconds kConnectWaitLimit{10};
  // How long a stop waits for the service to answer the close frame.
  static constexpr std::chrono::milliseconds kCloseWaitLimit{500};
  static constexpr const char* kPeekMessage = "{\"aid\":\"peek_message\"}";

  using Records = std::map<std::string, std::shared_ptr<TradingStatus>>;

  ~TradingStatusWorker();
  TradingStatusWorker(const TradingStatusWorker&) = delete;
  TradingStatusWorker& operator=(const TradingStatusWorker&) = delete;

  // std::invalid_argument for a symbol the feed cannot carry: an empty or
  // over-long symbol, a comma (the list's separator) or a control character,
  // NUL included.
  static void CheckSymbol(std::string_view symbol);

  // Connects on first use and returns the worker. When no connection opens
  // within 10 seconds: std::runtime_error naming the address, with the
  // client and its thread stopped, so a later call starts afresh. An
  // interrupted wait (WaitInterrupted) stops them alike.
  std::shared_ptr<TradingStatusWorker> Start();
  // Adds the symbol's record and sends the whole list; a known symbol
  // changes nothing. A symbol CheckSymbol refuses, or one more than
  // kMaxSymbols, throws and is not added. Python thread.
  void Subscribe(const std::string& symbol);
  // Applies every queued text; whether any record's status changed. Python thread.
  bool DrainMessages();
  // Applies one received text; whether any record's status changed.
  bool ParseRtnData(std::string_view text);
  // Stores the status of a subscribed symbol by the service's status table;
  // whether it changed. Other symbols are ignored.
  bool SetStatus(std::string_view symbol, std::string_view status);

  const Records& GetRecords() const { return records_; }
  bool IsConnected() const { return connected_.load(); }

 private:
  friend std::shared_ptr<TradingStatusWorker> MakeTradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine,
                                                                      const jotwell::Logger& logger,
                                                                      std::string token);

  // Where to connect and the bearer token to show there.
  struct ServiceAccess {
    std::string address;
    std::string bearer;
    bool configured = false;  // the address came from LXKIT2_STATUS_URL
  };

  TradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine, const jotwell::Logger& logger, std::string token);

  ServiceAccess FindService();
  void CreateClient(const ServiceAccess& service);
  void AwaitFirstOpen(const std::string& address);
  void StopConnection(std::chrono::milliseconds close_wait);
  std::string SubscriptionText() const;
  void OnOpen(const gxlib::WebsocketSessionPtr& session);
  void OnClose(const gxlib::WebsocketSessionPtr& session);
  void OnMessage(const gxlib::WebsocketSessionPtr& session, const std::string& text);
  bool QueueText(const std::string& text);
  void RunIoContext();

  std::shared_ptr<gxlib::LxApi> engine_;
  std::atomic<bool> connected_{false};
  jotwell::Logger logger_;  // io thread only, once the thread runs
  std::string token_;
  std::thread io_thread_;
  // Capacity N keeps N + 1 slots inside the queue, one always free: 10001
  // slots holding at most 10000 texts, allocated with the worker.
  boost::lockfree::spsc_queue<std::string, boost::lockfree::capacity<kRingCapacity>> ring_;
  // Bytes of the texts in the ring: added by the io thread before a push,
  // taken off by the Python thread after a pop, so never below the truth.
  std::atomic<std::size_t> ring_bytes_{0};
  bool overflow_reported_ = false;  // io thread
  boost::asio::io_context io_context_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> io_work_;
  std::shared_ptr<gxlib::WebsocketClient> client_;
  Records records_;
  TradingStatusRtnDataSerializer serializer_;
  // The subscription text as it stands, for the io thread to send again on
  // every open; Subscribe sends under the same lock, so an open between the
  // two never sends a list that misses a symbol.
  mutable std::mutex subscription_mutex_;
  std::string subscription_text_;
};

// A new worker, not yet connected.
std::shared_ptr<TradingStatusWorker> MakeTradingStatusWorker(std::shared_ptr<gxlib::LxApi> engine,
                                                             const jotwell::Logger& logger, std::string token);

}  // namespace LxKit2

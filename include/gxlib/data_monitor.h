#pragma once
// DataMonitor: counts what the strategy does on the accounts it watches
// (orders, trades, positions and profits since watching began) in a record
// store of its own, which the web console reads through views. Its records
// change inside the engine's poll, on the polling thread, as the watched
// accounts' records change; every change ends a round of its own store, so
// the monitor views' per-round callbacks follow the engine's rounds. A
// monitor record carries the counters and only what changed in its round, so
// a change costs the same at the 30,000th order as at the first.
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gxlib/node_db.h"

namespace jotwell {
class Logger;
}

namespace gxlib::extension {

class DataMonitor {
 public:
  // `logger` may be null (messages are then only kept).
  static std::shared_ptr<DataMonitor> Create(std::shared_ptr<MainNodeDb> node_db, jotwell::Logger* logger);

  DataMonitor(const DataMonitor&) = delete;
  DataMonitor& operator=(const DataMonitor&) = delete;
  ~DataMonitor();

  std::shared_ptr<MonitorNodeDb> GetNodeDb() const { return monitor_db_; }

  // Starts counting the account's records; what it holds now is the base
  // that later counts start from. A second call for the same key does nothing.
  void WatchAccount(const std::string& account_key);

  // Every order and trade of the account counted so far, as the main store
  // holds it now (records it erased are left out). For a reader that keeps
  // no copy of its own until it needs one; the caller keeps the store's
  // writer out meanwhile, as for any read of the store's views.
  void VisitCounted(const std::string& account_key,
                    const std::function<void(const std::shared_ptr<const future::Order>&)>& on_order,
                    const std::function<void(const std::shared_ptr<const future::Trade>&)>& on_trade) const;

  // A message about the account from the strategy's tools (an inserted
  // order's id, the target-position agent's reports): logged and kept, the
  // newest kMessagesKept of each account.
  void AddMessage(const std::string& text, const std::string& account_key);
  std::vector<std::string> Messages(const std::string& account_key) const;

  static constexpr std::size_t kMessagesKept = 200;

 private:
  struct Watch;

  DataMonitor(std::shared_ptr<MainNodeDb> node_db, jotwell::Logger* logger);

  void OnOrder(Watch& watch, const ContentNodePtr<future::Order>& node);
  void OnTrade(Watch& watch, const ContentNodePtr<future::Trade>& node);
  void OnPosition(Watch& watch, const ContentNodePtr<future::Position>& node);
  // The counters with the one order or trade that changed (either may be null).
  void WriteMonitorData(Watch& watch, const ContentNodePtr<future::Order>* order,
                        const ContentNodePtr<future::Trade>* trade);
  void WriteSumProfit(Watch& watch);

  std::shared_ptr<MainNodeDb> node_db_;
  std::shared_ptr<MonitorNodeDb> monitor_db_;
  jotwell::Logger* logger_;
  std::string callback_key_;
  std::map<std::string, std::unique_ptr<Watch>> watches_;
  std::map<std::string, std::deque<std::string>> messages_;
};

}  // namespace gxlib::extension

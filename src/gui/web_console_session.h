#pragma once
// One peer of the web console: its pending peek and what it last received.
// Every member is guarded by the web GUI's console lock.
//
// What the peer last received is kept as the strategy object and a copy of
// each entry it was sent, with the number of the console's latest change at
// that time; a patch then looks only at the entries changed since, so its
// cost follows what changed, not how many orders the run has made. The
// patch is the one that diffing the whole document against the whole
// document last sent would give.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <rapidjson/document.h>

#include "gui/web_console_document.h"

namespace LxKit2 {

class WebConsoleSession {
 public:
  using Sender = std::function<void(std::string text)>;

  WebConsoleSession(std::atomic<bool>* paused, bool* console_dirty, Sender send);

  // A request from the peer; malformed ones are ignored. True for a pause
  // or a resume (a set_stg_status of RUNNING or PAUSED).
  bool HandleMessage(const std::string& text, const ConsoleData& console);
  // The patch message against what this peer last received; empty when
  // nothing changed or the console does not hold every entry yet.
  std::string BuildDiffMessage(const ConsoleData& console);
  // Sends the patch to a peer whose peek is waiting (the tick of the console).
  void AnswerPendingPeek(const ConsoleData& console);

  bool Pending() const { return pending_; }
  void Detach() { send_ = nullptr; }
  // Console entries serialized for this peer's patches so far.
  std::uint64_t EntriesSerialized() const { return entries_serialized_; }

 private:
  template <class Entry>
  void DiffEntries(const std::map<std::string, Entry>& current, std::unordered_map<std::string, Entry>& sent,
                   std::vector<const std::string*>& keys, const char* name, rapidjson::Value& patch,
                   rapidjson::Document& message);
  template <class Entry>
  static void Remember(const std::map<std::string, Entry>& current, std::unordered_map<std::string, Entry>& sent,
                       const std::vector<const std::string*>& keys);

  bool pending_ = false;
  std::uint64_t last_change_ = 0;
  rapidjson::Document last_strategy_;
  std::unordered_map<std::string, ConsoleOrder> sent_orders_;
  std::unordered_map<std::string, ConsoleTrade> sent_trades_;
  std::unordered_map<std::string, ConsolePosition> sent_positions_;
  std::uint64_t entries_serialized_ = 0;
  std::atomic<bool>* paused_;
  bool* console_dirty_;
  Sender send_;
};

}  // namespace LxKit2

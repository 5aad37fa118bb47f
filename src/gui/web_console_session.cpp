/*
 * Serves one console peer. HandleMessage reads its requests: a status request switches the shared
 * paused flag, and a peek is answered with a JSON patch of what changed since the last message
 * sent. The session keeps its own copy of the strategy and of each entry it sent, plus the last
 * change number it covered. BuildDiffMessage therefore serializes only the entries the document
 * logged after that number. A peek with nothing new is held as pending and answered by
 * AnswerPendingPeek once the document moves.
 */
#include "gui/web_console_session.h"

#include <algorithm>

#include "gui/json_diff.h"

namespace LxKit2 {

WebConsoleSession::WebConsoleSession(std::atomic<bool>* paused, bool* console_dirty, Sender send)
    : paused_(paused), console_dirty_(console_dirty), send_(std::move(send)) {}

bool WebConsoleSession::HandleMessage(const std::string& text, const ConsoleData& console) {
  const auto request = ReadConsoleRequest(text);
  if (!request) return false;
  if (request->aid == "set_stg_status") {
    if (request->status == kStrategyRunning) paused_->store(false);
    if (request->status == kStrategyPaused) paused_->store(true);
    // Even a status that is neither RUNNING nor PAUSED marks the console dirty when it differs
    // from the document's. The return value is true only for RUNNING or PAUSED.
    if (request->status != console.strategy.status) *console_dirty_ = true;
    return request->status == kStrategyRunning || request->status == kStrategyPaused;
  }
  if (request->aid == "peek_message") {
    std::string message = BuildDiffMessage(console);
    // When there is no patch, nothing is sent and the peek waits for AnswerPendingPeek.
    if (message.empty()) {
      pending_ = true;
      return false;
    }
    if (send_) send_(std::move(message));
    pending_ = false;
  }
  return false;
}

template <class Entry>
void WebConsoleSession::DiffEntries(const std::map<std::string, Entry>& current,
                                    std::unordered_map<std::string, Entry>& sent,
                                    std::vector<const std::string*>& keys, const char* name,
                                    rapidjson::Value& patch, rapidjson::Document& message) {
  if (keys.empty()) return;
  // The document writes a map in key order, and a patch keeps the document's order.
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  auto& allocator = message.GetAllocator();
  std::optional<rapidjson::Value> changed_entries;
  for (const std::string* key : keys) {
    const auto entry = current.find(*key);
    if (entry == current.end()) continue;
    rapidjson::Document fresh;
    SerializeConsolePart(entry->second, fresh);
    ++entries_serialized_;
    std::optional<rapidjson::Value> changed;
    const auto before = sent.find(*key);
    if (before == sent.end()) {
      // An entry the peer has never had is diffed against null, so its patch is built from the
      // fresh part alone.
      changed = DiffValues(nullptr, fresh, allocator);
    } else {
      rapidjson::Document old;
      SerializeConsolePart(before->second, old);
      ++entries_serialized_;
      changed = DiffValues(&old, fresh, allocator);
    }
    // An unchanged part yields no patch, so an entry that was logged as changed but serializes the
    // same is left out.
    if (!changed) continue;
    if (!changed_entries) changed_entries.emplace(rapidjson::kObjectType);
    changed_entries->AddMember(rapidjson::Value(key->data(), static_cast<rapidjson::SizeType>(key->size()), allocator),
                               std::move(*changed), allocator);
  }
  if (!changed_entries) return;
  if (!patch.IsObject()) patch.SetObject();
  patch.AddMember(rapidjson::StringRef(name), std::move(*changed_entries), allocator);
}

template <class Entry>
void WebConsoleSession::Remember(const std::map<std::string, Entry>& current,
                                 std::unordered_map<std::string, Entry>& sent,
                                 const std::vector<const std::string*>& keys) {
  for (const std::string* key : keys) {
    const auto entry = current.find(*key);
    // Copies only the entries just sent, and a replaced entry overwrites the peer's copy.
    if (entry != current.end()) sent.insert_or_assign(*key, entry->second);
  }
}

std::string WebConsoleSession::BuildDiffMessage(const ConsoleData& console) {
  // A peer's first document holds every entry, never a part of them.
  if (!console.entries_complete) return {};
  rapidjson::Document message;
  auto& allocator = message.GetAllocator();
  rapidjson::Value patch;

  rapidjson::Document strategy;
  SerializeConsolePart(console.strategy, strategy);
  // Before the first message, last_strategy_ is not an object, so the strategy is diffed against
  // null.
  const rapidjson::Value* old_strategy = last_strategy_.IsObject() ? &last_strategy_ : nullptr;
  if (auto changed = DiffValues(old_strategy, strategy, allocator)) {
    patch.SetObject();
    patch.AddMember("strategy", std::move(*changed), allocator);
  }

  std::vector<const std::string*> keys[3];
  for (const ConsoleChange& change : console.ChangedSince(last_change_)) {
    // Keys are grouped by their map, indexed by the ConsoleMap value.
    keys[static_cast<int>(change.map)].push_back(change.key);
  }
  DiffEntries(console.orders, sent_orders_, keys[static_cast<int>(ConsoleMap::kOrders)], "orders", patch, message);
  DiffEntries(console.trades, sent_trades_, keys[static_cast<int>(ConsoleMap::kTrades)], "trades", patch, message);
  DiffEntries(console.positions, sent_positions_, keys[static_cast<int>(ConsoleMap::kPositions)], "positions", patch,
              message);
  // With no patch nothing below runs, so last_change_ and the sent copies stay put and the same
  // changes are examined next time.
  if (patch.IsNull()) return {};

  // Sent: the peer now holds the whole document as it is.
  last_strategy_.Swap(strategy);
  Remember(console.orders, sent_orders_, keys[static_cast<int>(ConsoleMap::kOrders)]);
  Remember(console.trades, sent_trades_, keys[static_cast<int>(ConsoleMap::kTrades)]);
  Remember(console.positions, sent_positions_, keys[static_cast<int>(ConsoleMap::kPositions)]);
  // Everything up to the document's latest change is now covered, so the next call asks only for
  // later changes.
  last_change_ = console.LastChange();
  return RtnDataMessage(message, std::move(patch));
}

void WebConsoleSession::AnswerPendingPeek(const ConsoleData& console) {
  if (!pending_) return;
  std::string message = BuildDiffMessage(console);
  // The tick has just moved last_wait_update_datetime, so a patch is due;
  // an empty one is never sent.
  if (message.empty()) return;
  if (send_) send_(std::move(message));
  pending_ = false;
}

}  // namespace LxKit2

#pragma once
// One peer of the web console: its pending peek and the document it last
// received. Every member is guarded by the web GUI's console lock.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include "gui/web_console_document.h"

namespace LxKit2 {

class WebConsoleSession {
 public:
  using Sender = std::function<void(std::string text)>;

  WebConsoleSession(std::atomic<bool>* paused, bool* console_dirty, Sender send);

  // A request from the peer; malformed ones are ignored.
  void HandleMessage(const std::string& text, const ConsoleData& console);
  // The patch message against what this peer last received; empty when
  // nothing changed.
  std::string BuildDiffMessage(const ConsoleData& console);
  // Sends the patch to a peer whose peek is waiting (the tick of the console).
  void AnswerPendingPeek(const ConsoleData& console);

  bool Pending() const { return pending_; }
  void Detach() { send_ = nullptr; }

 private:
  bool pending_ = false;
  rapidjson::Document last_sent_;
  std::atomic<bool>* paused_;
  bool* console_dirty_;
  Sender send_;
};

}  // namespace LxKit2

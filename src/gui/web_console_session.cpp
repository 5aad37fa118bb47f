#include "gui/web_console_session.h"

#include "gui/json_diff.h"

namespace LxKit2 {

WebConsoleSession::WebConsoleSession(std::atomic<bool>* paused, bool* console_dirty, Sender send)
    : paused_(paused), console_dirty_(console_dirty), send_(std::move(send)) {}

void WebConsoleSession::HandleMessage(const std::string& text, const ConsoleData& console) {
  const auto request = ReadConsoleRequest(text);
  if (!request) return;
  if (request->aid == "set_stg_status") {
    if (request->status == kStrategyRunning) paused_->store(false);
    if (request->status == kStrategyPaused) paused_->store(true);
    if (request->status != console.strategy.status) *console_dirty_ = true;
    return;
  }
  if (request->aid == "peek_message") {
    std::string message = BuildDiffMessage(console);
    if (message.empty()) {
      pending_ = true;
      return;
    }
    if (send_) send_(std::move(message));
    pending_ = false;
  }
}

std::string WebConsoleSession::BuildDiffMessage(const ConsoleData& console) {
  rapidjson::Document fresh;
  SerializeConsole(console, fresh);
  return BuildPatchMessage(last_sent_, fresh);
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

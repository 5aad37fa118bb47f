// CWebGui's console: the monitor's records into the console document, the
// console peers and the tick that the update loop runs.
#include "gui/web_console_session.h"
#include "gui/web_gui.h"
#include "gxlib/websocket_server.h"

namespace LxKit2 {

int32_t CWebGui::StrategyStatus() const {
  if (backtest_ended_) return kStrategyFinished;
  return paused_->load() ? kStrategyPaused : kStrategyRunning;
}

void CWebGui::CreateMonitorViews() {
  console_.strategy.status = StrategyStatus();
  console_.entries_complete = false;  // until a peer connects
  const auto monitor_db = data_monitor_->GetNodeDb();
  // Each callback reads the node's record of the round just ended; a node
  // without one has nothing to show.
  monitor_view_ = monitor_db->CreateView<gxlib::extension::MonitorData>();
  monitor_view_->SetCallback(callback_key_, [this](const auto& node, bool) {
    if (!node->current) return;
    std::lock_guard lock(console_mutex_);
    console_builder_->ApplyMonitorData(console_, *node->current);
    console_dirty_ = true;
  });
  position_view_ = monitor_db->CreateView<gxlib::extension::PositionData>();
  position_view_->SetCallback(callback_key_, [this](const auto& node, bool) {
    if (!node->current) return;
    std::lock_guard lock(console_mutex_);
    console_builder_->ApplyPositionData(console_, *node->current);
    console_dirty_ = true;
  });
  position_profit_view_ = monitor_db->CreateView<gxlib::extension::PositionProfitData>();
  position_profit_view_->SetCallback(callback_key_, [this](const auto& node, bool) {
    if (!node->current) return;
    std::lock_guard lock(console_mutex_);
    console_builder_->ApplyPositionProfitData(console_, *node->current);
    console_dirty_ = true;
  });
  sum_profit_view_ = monitor_db->CreateView<gxlib::extension::SumProfitData>();
  sum_profit_view_->SetCallback(callback_key_, [this](const auto& node, bool) {
    if (!node->current) return;
    std::lock_guard lock(console_mutex_);
    ConsoleDocumentBuilder::ApplySumProfitData(console_, *node->current);
    console_dirty_ = true;
  });
  // What the monitor held before these views existed.
  std::lock_guard lock(console_mutex_);
  for (const auto& [key, node] : monitor_view_->KeyMap()) {
    if (node->current) console_builder_->ApplyMonitorData(console_, *node->current);
  }
}

void CWebGui::OnConsoleOpen(const std::weak_ptr<gxlib::WebsocketServerSession>& session) {
  const auto live = session.lock();
  if (!live) return;
  std::lock_guard lock(console_mutex_);
  console_sessions_[live->Id()] = std::make_shared<WebConsoleSession>(
      paused_, &console_dirty_, [session](std::string text) {
        if (const auto peer = session.lock()) peer->Send(std::move(text));
      });
  if (!console_.entries_complete) console_fill_wanted_.store(true);
}

void CWebGui::FillConsoleEntries() {
  // Store lock before console lock, as nowhere the other way round: the
  // monitor's callbacks take the console lock outside the store's. A round
  // whose callbacks have not run yet is filled in here already; they then
  // put the same records again, which changes nothing a peer is sent.
  ReadStore([this] {
    std::lock_guard lock(console_mutex_);
    if (console_.entries_complete) return;
    data_monitor_->VisitCounted(
        account_key_, [this](const auto& order) { console_builder_->PutOrder(console_, *order); },
        [this](const auto& trade) { console_builder_->PutTrade(console_, *trade); });
    console_.entries_complete = true;
  });
  std::lock_guard lock(console_mutex_);
  for (const auto& [id, session] : console_sessions_) session->AnswerPendingPeek(console_);
}

void CWebGui::OnConsoleClose(const std::weak_ptr<gxlib::WebsocketServerSession>& session) {
  const auto live = session.lock();
  if (!live) return;
  std::lock_guard lock(console_mutex_);
  const auto found = console_sessions_.find(live->Id());
  if (found == console_sessions_.end()) return;
  found->second->Detach();
  console_sessions_.erase(found);
}

void CWebGui::OnConsoleMessage(const std::weak_ptr<gxlib::WebsocketServerSession>& session, const std::string& text) {
  const auto live = session.lock();
  if (!live) return;
  std::lock_guard lock(console_mutex_);
  const auto found = console_sessions_.find(live->Id());
  if (found == console_sessions_.end()) return;
  // A pause or resume must not be lost to sessions that other local
  // processes open: its session is passed over when room is made.
  if (found->second->HandleMessage(text, console_)) live->MarkCommand();
}

void CWebGui::UpdateConsole() {
  std::lock_guard lock(console_mutex_);
  console_timer_.Reset(kConsoleTickMs);
  console_.strategy.status = StrategyStatus();
  console_.strategy.last_wait_update_datetime = gxlib::NowAsEpochNano();
  for (const auto& [id, session] : console_sessions_) session->AnswerPendingPeek(console_);
}

void CWebGui::ShowBacktestEnded() {
  {
    std::lock_guard lock(console_mutex_);
    backtest_ended_ = true;
  }
  UpdateConsole();
}

bool CWebGui::HasConsolePeers() {
  std::lock_guard lock(console_mutex_);
  return !console_sessions_.empty();
}

void CWebGui::TickFromUpdateLoop() {
  LetPageBuildIn();
  bool due = false;
  {
    std::lock_guard lock(console_mutex_);
    if (console_dirty_) {
      console_dirty_ = false;
      due = true;
    } else {
      due = !console_sessions_.empty() && console_timer_.IsExpired();
    }
  }
  if (due) UpdateConsole();
}

}  // namespace LxKit2

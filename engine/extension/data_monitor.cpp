// DataMonitor: the counting rules are in docs/design.md ("Web GUI and
// console"). Records that the watched account held before watching began are
// the base: their orders and trades are not counted, and their positions'
// volumes and close profits are subtracted.
#include "gxlib/data_monitor.h"

#include <cstdint>
#include <set>
#include <sstream>

#include "gxlib/records.h"
#include "jotwell/logger.h"

namespace gxlib::extension {

struct DataMonitor::Watch {
  std::string account_key;
  NodeDbViewPtr<future::Order> orders;
  NodeDbViewPtr<future::Trade> trades;
  NodeDbViewPtr<future::Position> positions;
  // Record keys held when watching began: never counted.
  std::set<std::string> base_orders;
  std::set<std::string> base_trades;
  // Per symbol: volumes and close profit when first seen.
  struct PositionStart {
    int32_t volume_long = 0;
    int32_t volume_short = 0;
    double close_profit = 0.0;
  };
  std::map<std::string, PositionStart> base_positions;
  // Counted orders by record key, and what each one added to the counters.
  std::map<std::string, std::shared_ptr<const future::Order>> orders_seen;
  std::map<std::string, std::shared_ptr<const future::Trade>> trades_seen;
  std::map<std::string, std::shared_ptr<const future::Position>> positions_seen;
};

namespace {

std::string AddressText(const void* address) {
  std::ostringstream text;
  text << reinterpret_cast<std::uintptr_t>(address);
  return text.str();
}

// An order the counter finished without ever accepting it was refused.
bool IsRefused(const future::Order& order) {
  return order.status == future::OrderStatus::Finished && order.exchange_order_id.empty();
}

bool IsCancelled(const future::Order& order) {
  return order.status == future::OrderStatus::Finished && !order.exchange_order_id.empty() && order.volume_left > 0;
}

}  // namespace

std::shared_ptr<DataMonitor> DataMonitor::Create(std::shared_ptr<MainNodeDb> node_db, jotwell::Logger* logger) {
  return std::shared_ptr<DataMonitor>(new DataMonitor(std::move(node_db), logger));
}

DataMonitor::DataMonitor(std::shared_ptr<MainNodeDb> node_db, jotwell::Logger* logger)
    : node_db_(std::move(node_db)), monitor_db_(std::make_shared<MonitorNodeDb>()), logger_(logger),
      callback_key_(AddressText(this)) {}

DataMonitor::~DataMonitor() {
  for (auto& [key, watch] : watches_) {
    watch->orders->RemoveCallback(callback_key_);
    watch->trades->RemoveCallback(callback_key_);
    watch->positions->RemoveCallback(callback_key_);
  }
}

void DataMonitor::WatchAccount(const std::string& account_key) {
  if (watches_.count(account_key) != 0) return;
  auto watch = std::make_unique<Watch>();
  watch->account_key = account_key;
  const auto own = [account_key](const auto& record) { return record->user_key.str() == account_key; };
  watch->orders = node_db_->CreateView<future::Order>(own);
  watch->trades = node_db_->CreateView<future::Trade>(own);
  watch->positions = node_db_->CreateView<future::Position>(own);
  for (const auto& [key, node] : watch->orders->KeyMap()) watch->base_orders.emplace(key);
  for (const auto& [key, node] : watch->trades->KeyMap()) watch->base_trades.emplace(key);
  for (const auto& [key, node] : watch->positions->KeyMap()) {
    if (!node->latest) continue;
    const future::Position& position = *node->latest;
    watch->base_positions[position.Symbol()] = {position.VolumeLong(), position.VolumeShort(), position.CloseProfit()};
  }
  Watch& kept = *watch;
  watch->orders->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnOrder(kept, node); });
  watch->trades->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnTrade(kept, node); });
  watch->positions->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnPosition(kept, node); });
  watches_.emplace(account_key, std::move(watch));
  WriteMonitorData(kept);
  monitor_db_->CommitRound();
}

void DataMonitor::AddMessage(const std::string& text, const std::string& account_key) {
  auto& kept = messages_[account_key];
  kept.push_back(text);
  while (kept.size() > kMessagesKept) kept.pop_front();
  if (logger_ == nullptr) return;
  logger_->Append("msg", "strategy message").Append("account_key", account_key).Append("text", text).Emit(
      jotwell::kLevelInfo);
}

std::vector<std::string> DataMonitor::Messages(const std::string& account_key) const {
  const auto found = messages_.find(account_key);
  if (found == messages_.end()) return {};
  return {found->second.begin(), found->second.end()};
}

void DataMonitor::OnOrder(Watch& watch, const ContentNodePtr<future::Order>& node) {
  if (!node->current || watch.base_orders.count(node->key) != 0) return;
  watch.orders_seen[node->key] = node->current;
  WriteMonitorData(watch);
  monitor_db_->CommitRound();
}

void DataMonitor::OnTrade(Watch& watch, const ContentNodePtr<future::Trade>& node) {
  if (!node->current || watch.base_trades.count(node->key) != 0) return;
  watch.trades_seen[node->key] = node->current;
  WriteMonitorData(watch);
  monitor_db_->CommitRound();
}

void DataMonitor::OnPosition(Watch& watch, const ContentNodePtr<future::Position>& node) {
  if (!node->current) return;
  const future::Position& position = *node->current;
  const std::string symbol = position.Symbol();
  watch.base_positions.try_emplace(symbol);  // a position opened while watched starts from nothing
  watch.positions_seen[symbol] = node->current;
  const Watch::PositionStart& base = watch.base_positions[symbol];
  auto volumes = std::make_shared<PositionData>();
  volumes->symbol = symbol;
  volumes->volume_long_initial = base.volume_long;
  volumes->volume_short_initial = base.volume_short;
  volumes->volume_long_current = position.VolumeLong();
  volumes->volume_short_current = position.VolumeShort();
  monitor_db_->ReplaceRecord<PositionData>(std::move(volumes));
  WriteProfits(watch, symbol);
  WriteMonitorData(watch);
  monitor_db_->CommitRound();
}

void DataMonitor::WriteProfits(Watch& watch, const std::string& symbol) {
  const future::Position& position = *watch.positions_seen.at(symbol);
  auto profits = std::make_shared<PositionProfitData>();
  profits->symbol = symbol;
  profits->profit_long = position.position_profit_long;
  profits->profit_short = position.position_profit_short;
  monitor_db_->ReplaceRecord<PositionProfitData>(std::move(profits));

  auto sum = std::make_shared<SumProfitData>();
  sum->user_key = NString(watch.account_key);
  for (const auto& [seen_symbol, seen] : watch.positions_seen) {
    sum->close_profit += seen->CloseProfit() - watch.base_positions[seen_symbol].close_profit;
    sum->position_profit += seen->PositionProfit();
  }
  monitor_db_->ReplaceRecord<SumProfitData>(std::move(sum));
}

void DataMonitor::WriteMonitorData(Watch& watch) {
  auto data = std::make_shared<MonitorData>();
  data->user_key = NString(watch.account_key);
  std::set<std::string> instruments;
  for (const auto& [key, order] : watch.orders_seen) {
    ++data->order_count;
    data->order_volume_all += order->volume_orign;
    if (IsRefused(*order)) data->order_volume_error += order->volume_orign;
    if (IsCancelled(*order)) data->order_volume_cancel += order->volume_left;
    if (order->insert_date_time > data->last_order_datetime) data->last_order_datetime = order->insert_date_time;
    instruments.insert(order->Symbol());
    data->orders.emplace(key, order);
  }
  data->order_ins_count = static_cast<int32_t>(instruments.size());
  for (const auto& [key, trade] : watch.trades_seen) {
    ++data->trade_count;
    data->trade_volume += trade->volume;
    data->trades.emplace(key, trade);
  }
  for (const auto& [symbol, position] : watch.positions_seen) {
    const Watch::PositionStart& base = watch.base_positions[symbol];
    data->position_volume_long += position->VolumeLong() - base.volume_long;
    data->position_volume_short += position->VolumeShort() - base.volume_short;
  }
  monitor_db_->ReplaceRecord<MonitorData>(std::move(data));
}

}  // namespace gxlib::extension

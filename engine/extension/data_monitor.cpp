// DataMonitor: the counting rules are in docs/design.md ("Web GUI and
// console"). Records that the watched account held before watching began are
// the base: their orders and trades are not counted, and their positions'
// volumes and values are subtracted.
//
// Every change costs the same however long the run: the counters are kept
// as running sums (an order's changing share of them is taken out and put
// back), and each monitor record carries only the order or trade that
// changed in its round, so its readers keep their own maps.
#include "gxlib/data_monitor.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "gxlib/records.h"
#include "jotwell/logger.h"

namespace gxlib::extension {

struct DataMonitor::Watch {
  std::string account_key;
  NodeDbViewPtr<future::Order> orders;
  NodeDbViewPtr<future::Trade> trades;
  NodeDbViewPtr<future::Position> positions;
  // Record keys held when watching began: never counted.
  std::unordered_set<std::string> base_orders;
  std::unordered_set<std::string> base_trades;
  // What a counted order adds to the volume counters that move with it.
  struct OrderShare {
    int32_t volume_orign = 0;
    int32_t volume_error = 0;
    int32_t volume_cancel = 0;
  };
  std::unordered_map<std::string, OrderShare> orders_counted;
  std::unordered_map<std::string, int32_t> trades_counted;  // key -> volume counted
  // Per symbol: what the strategy's profit on it is made of.
  struct SymbolBook {
    bool has_base = false;
    int32_t base_long = 0;
    int32_t base_short = 0;
    double base_value = 0.0;      // the held volumes' value when watching began
    double cash = 0.0;            // trades since then: sells in, buys out, commission out
    double last_trade_price = std::nan("");
    // The position as last seen; no record is held, so the engine may keep
    // writing its position records over.
    bool seen = false;
    int32_t volume_long = 0;
    int32_t volume_short = 0;
    double value = 0.0;     // held net volume at the latest price
    double floating = 0.0;  // the position's float profit
  };
  std::map<std::string, SymbolBook> books;
  // The running counters; orders and trades stay empty here.
  MonitorData counters;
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

double VolumeMultipleOf(const md::InstrumentNodePtr& instrument) {
  if (!instrument || !instrument->current) return std::nan("");
  return instrument->current->VolumeMultiple();
}

bool UsablePrice(double price) { return std::isfinite(price) && price > 0.0; }

// The held volumes at the latest price, the long side counted in and the
// short side out; a position without a usable price is valued at
// `fallback_price`.
double PositionValue(const future::Position& position, double fallback_price) {
  const int32_t net = position.VolumeNet();
  if (net == 0) return 0.0;
  const double price = UsablePrice(position.last_price) ? position.last_price : fallback_price;
  return static_cast<double>(net) * price * VolumeMultipleOf(position.instrument);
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
  watch->counters.user_key = NString(account_key);
  const auto own = [account_key](const auto& record) { return record->user_key.str() == account_key; };
  watch->orders = node_db_->CreateView<future::Order>(own);
  watch->trades = node_db_->CreateView<future::Trade>(own);
  watch->positions = node_db_->CreateView<future::Position>(own);
  for (const auto& [key, node] : watch->orders->KeyMap()) watch->base_orders.emplace(key);
  for (const auto& [key, node] : watch->trades->KeyMap()) watch->base_trades.emplace(key);
  for (const auto& [key, node] : watch->positions->KeyMap()) {
    if (!node->latest) continue;
    const future::Position& position = *node->latest;
    Watch::SymbolBook& book = watch->books[position.Symbol()];
    book.has_base = true;
    book.base_long = position.VolumeLong();
    book.base_short = position.VolumeShort();
    const double value = PositionValue(position, std::nan(""));
    book.base_value = std::isfinite(value) ? value : 0.0;  // no price yet: its later value counts
    book.seen = true;
    book.volume_long = book.base_long;
    book.volume_short = book.base_short;
    book.value = book.base_value;
    book.floating = position.FloatProfit();
  }
  Watch& kept = *watch;
  watch->orders->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnOrder(kept, node); });
  watch->trades->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnTrade(kept, node); });
  watch->positions->SetCallback(callback_key_, [this, &kept](const auto& node, bool) { OnPosition(kept, node); });
  watches_.emplace(account_key, std::move(watch));
  WriteMonitorData(kept, nullptr, nullptr);
  monitor_db_->CommitRound();
}

void DataMonitor::VisitCounted(
    const std::string& account_key,
    const std::function<void(const std::shared_ptr<const future::Order>&)>& on_order,
    const std::function<void(const std::shared_ptr<const future::Trade>&)>& on_trade) const {
  const auto found = watches_.find(account_key);
  if (found == watches_.end()) return;
  // The base sets never change once watching began, so they are read here
  // without the polling thread's callbacks.
  const Watch& watch = *found->second;
  for (const auto& [key, node] : watch.orders->KeyMap()) {
    if (node->current && watch.base_orders.count(node->key) == 0) on_order(node->current);
  }
  for (const auto& [key, node] : watch.trades->KeyMap()) {
    if (node->current && watch.base_trades.count(node->key) == 0) on_trade(node->current);
  }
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
  const future::Order& order = *node->current;
  MonitorData& counters = watch.counters;
  auto [share, first_seen] = watch.orders_counted.try_emplace(node->key);
  if (first_seen) {
    // A new order of the account: one insertion by the strategy.
    ++counters.order_count;
    ++counters.order_ins_count;
  }
  counters.order_volume_all += order.volume_orign - share->second.volume_orign;
  counters.order_volume_error -= share->second.volume_error;
  counters.order_volume_cancel -= share->second.volume_cancel;
  share->second.volume_orign = order.volume_orign;
  share->second.volume_error = IsRefused(order) ? order.volume_orign : 0;
  share->second.volume_cancel = IsCancelled(order) ? order.volume_left : 0;
  counters.order_volume_error += share->second.volume_error;
  counters.order_volume_cancel += share->second.volume_cancel;
  if (order.insert_date_time > counters.last_order_datetime) counters.last_order_datetime = order.insert_date_time;
  WriteMonitorData(watch, &node, nullptr);
  monitor_db_->CommitRound();
}

void DataMonitor::OnTrade(Watch& watch, const ContentNodePtr<future::Trade>& node) {
  if (!node->current || watch.base_trades.count(node->key) != 0) return;
  const future::Trade& trade = *node->current;
  auto [volume, first_seen] = watch.trades_counted.try_emplace(node->key, 0);
  if (first_seen) {
    ++watch.counters.trade_count;
    // A trade is booked once: its cash flow does not change with later copies.
    Watch::SymbolBook& book = watch.books[trade.Symbol()];
    const double sign = trade.direction == future::Direction::Sell ? 1.0 : -1.0;
    book.cash += sign * trade.price * static_cast<double>(trade.volume) * VolumeMultipleOf(trade.instrument) -
                 trade.commission;
    book.last_trade_price = trade.price;
  }
  watch.counters.trade_volume += trade.volume - volume->second;
  volume->second = trade.volume;
  WriteSumProfit(watch);
  WriteMonitorData(watch, nullptr, &node);
  monitor_db_->CommitRound();
}

void DataMonitor::OnPosition(Watch& watch, const ContentNodePtr<future::Position>& node) {
  if (!node->current) return;
  const future::Position& position = *node->current;
  const std::string symbol = position.Symbol();
  Watch::SymbolBook& book = watch.books[symbol];  // a position opened while watched starts from nothing
  MonitorData& counters = watch.counters;
  counters.position_volume_long += position.VolumeLong() - book.volume_long;
  counters.position_volume_short += position.VolumeShort() - book.volume_short;
  book.seen = true;
  book.volume_long = position.VolumeLong();
  book.volume_short = position.VolumeShort();
  book.value = PositionValue(position, book.last_trade_price);
  book.floating = position.FloatProfit();

  auto volumes = std::make_shared<PositionData>();
  volumes->symbol = symbol;
  volumes->volume_long_initial = book.base_long;
  volumes->volume_short_initial = book.base_short;
  volumes->volume_long_current = position.VolumeLong();
  volumes->volume_short_current = position.VolumeShort();
  monitor_db_->ReplaceRecord<PositionData>(std::move(volumes));

  auto profits = std::make_shared<PositionProfitData>();
  profits->symbol = symbol;
  profits->profit_long = position.position_profit_long;
  profits->profit_short = position.position_profit_short;
  monitor_db_->ReplaceRecord<PositionProfitData>(std::move(profits));

  WriteSumProfit(watch);
  WriteMonitorData(watch, nullptr, nullptr);
  monitor_db_->CommitRound();
}

void DataMonitor::WriteSumProfit(Watch& watch) {
  // Whatever the engine's daily settlement does to a position's own profit
  // fields, the profit since watching began is what the trades paid and got
  // plus what the held volumes are worth now, less what they were worth then.
  double total = 0.0;
  double open = 0.0;
  for (const auto& [symbol, book] : watch.books) {
    if (book.seen && std::isfinite(book.floating)) open += book.floating;
    total += book.cash + book.value - book.base_value;
  }
  auto sum = std::make_shared<SumProfitData>();
  sum->user_key = NString(watch.account_key);
  sum->position_profit = open;
  sum->close_profit = total - open;
  monitor_db_->ReplaceRecord<SumProfitData>(std::move(sum));
}

void DataMonitor::WriteMonitorData(Watch& watch, const ContentNodePtr<future::Order>* order,
                                   const ContentNodePtr<future::Trade>* trade) {
  auto data = std::make_shared<MonitorData>(watch.counters);
  if (order != nullptr) data->orders.emplace((*order)->key, (*order)->current);
  if (trade != nullptr) data->trades.emplace((*trade)->key, (*trade)->current);
  monitor_db_->ReplaceRecord<MonitorData>(std::move(data));
}

}  // namespace gxlib::extension

/*
 * Turns one account's records into the JSON document the browser page reads. ObjectWriter appends
 * members to a single object, copying keys and text into the target document's allocator, and
 * WebDataSerializer writes one record of each kind through it. WebDataDocument::Build assembles
 * the root from the identity, the funds, the account's position, order and trade views, the
 * subscriptions, the backtest clock and a snapshot keyed by the current time. It adds the backtest
 * statistics only once the service reports finished. CreateRecordViews must run before Build,
 * because Build dereferences the views.
 */
#include "gui/web_data_document.h"

#include <cmath>
#include <string_view>

#include "backtest/profit_report.h"
#include "gui/subscribe_symbol.h"
#include "gxlib/backtest.h"
#include "gxlib/records.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

// Funds are looked up and written under this one currency key, and Build finds them again under it
// to attach the statistics.
constexpr const char* kCurrency = "CNY";
constexpr const char* kUnknownName = "UNKNOWN";

// The page's own names; a code outside them is shown as unknown.
const char* DirectionName(gxlib::future::Direction direction) {
  // Matches on the underlying integer, so every value outside the listed cases, whether the enum
  // names it or not, yields UNKNOWN.
  switch (static_cast<int>(direction)) {
    case 1: return "BUY";
    case 2: return "SELL";
    default: return kUnknownName;
  }
}

const char* OffsetName(gxlib::future::Offset offset) {
  switch (static_cast<int>(offset)) {
    case 1: return "OPEN";
    case 2: return "CLOSE";
    case 3: return "CLOSETODAY";
    case 4: return "CLOSEYESTERDAY";
    default: return kUnknownName;
  }
}

const char* StatusName(gxlib::future::OrderStatus status) {
  switch (static_cast<int>(status)) {
    case 1: return "ALIVE";
    case 2: return "FINISHED";
    default: return kUnknownName;
  }
}

// Appends members to one object of one document.
class ObjectWriter {
 public:
  // A value that is not yet an object, such as a fresh null value, is reset to an empty object; an
  // existing object keeps its members and is appended to.
  ObjectWriter(rapidjson::Value& object, rapidjson::Document& document)
      : object_(object), allocator_(document.GetAllocator()) {
    if (!object_.IsObject()) object_.SetObject();
  }

  void Text(std::string_view key, std::string_view value) {
    // Copies the text into the document's allocator, so the member does not point into the
    // caller's buffer, which may be a temporary such as the result of str().
    Add(key, rapidjson::Value(value.data(), static_cast<rapidjson::SizeType>(value.size()), allocator_));
  }
  void Int(std::string_view key, int32_t value) { Add(key, rapidjson::Value(value)); }
  void Int64(std::string_view key, int64_t value) { Add(key, rapidjson::Value(value)); }
  void Double(std::string_view key, double value) { Add(key, rapidjson::Value(value)); }
  // JSON has no NaN and rapidjson's writer rejects it by default, so the member is left out and
  // the page finds the key absent.
  void DoubleUnlessNaN(std::string_view key, double value) {
    if (!std::isnan(value)) Double(key, value);
  }
  void Bool(std::string_view key, bool value) { Add(key, rapidjson::Value(value)); }
  void Add(std::string_view key, rapidjson::Value value) {
    // AddMember does not check for an existing key, so writing one key twice gives two members;
    // the moved-in value is left null.
    object_.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator_), value,
                      allocator_);
  }

 private:
  rapidjson::Value& object_;
  rapidjson::Document::AllocatorType& allocator_;
};

double VolumeMultipleOf(const gxlib::md::InstrumentNodePtr& instrument) {
  // NaN when the instrument or its current definition is missing, so every cost computed from it
  // becomes NaN and is left out of the position.
  if (!instrument || !instrument->current) return std::nan("");
  return instrument->current->VolumeMultiple();
}

template <class Record, class Write>
rapidjson::Value NodeMapObject(const gxlib::NodeMap<Record>& map, rapidjson::Document& out, Write&& write) {
  rapidjson::Value object(rapidjson::kObjectType);
  ObjectWriter writer(object, out);
  for (const auto& [key, node] : map) {
    // A node without a latest record has nothing to show.
    if (!node->latest) continue;
    writer.Add(key, write(*node->latest));
  }
  return object;
}

}  // namespace

std::string MakeTradeKey(const std::shared_ptr<const gxlib::future::Trade>& trade) {
  // Example: exchange trade id "T7" and order id "O3" give "T7|O3", and the order id keeps apart
  // trades that share an exchange trade id. The pointer must not be null.
  return trade->exchange_trade_id + "|" + trade->order_id;
}

rapidjson::Value WebDataSerializer::ProcessAccount(const gxlib::future::Account& account) {
  rapidjson::Value value;
  ObjectWriter writer(value, document_);
  writer.Text("currency", account.currency.str());
  writer.Double("pre_balance", account.pre_balance);
  writer.Double("balance", account.balance);
  writer.Double("client_equity", account.client_equity);
  writer.Double("available", account.available);
  writer.Double("float_profit", account.float_profit);
  writer.Double("position_profit", account.position_profit);
  writer.Double("close_profit", account.close_profit);
  writer.Double("frozen_margin", account.frozen_margin);
  writer.Double("margin", account.margin);
  writer.Double("frozen_commission", account.frozen_commission);
  writer.Double("commission", account.commission);
  writer.Double("frozen_premium", account.frozen_premium);
  writer.Double("premium", account.premium);
  writer.Double("deposit", account.deposit);
  writer.Double("withdraw", account.withdraw);
  writer.Double("risk_ratio", account.risk_ratio);
  return value;
}

rapidjson::Value WebDataSerializer::ProcessPosition(const gxlib::future::Position& position) {
  const double multiple = VolumeMultipleOf(position.instrument);
  const double long_volume = position.VolumeLong();
  const double short_volume = position.VolumeShort();
  rapidjson::Value value;
  ObjectWriter writer(value, document_);
  writer.Text("exchange_id", position.exchange_id.str());
  writer.Text("instrument_id", position.instrument_id.str());
  writer.Int("pos_long_his", position.volume_long_his);
  writer.Int("pos_long_today", position.volume_long_today);
  writer.Int("pos_short_his", position.volume_short_his);
  writer.Int("pos_short_today", position.volume_short_today);
  writer.DoubleUnlessNaN("open_price_long", position.open_price_long);
  writer.DoubleUnlessNaN("open_price_short", position.open_price_short);
  // A cost is multiple times volume times price: multiple 10, long volume 3 and open price 4000
  // give 120000; a NaN price or multiple drops the member.
  writer.DoubleUnlessNaN("open_cost_long", multiple * (long_volume * position.open_price_long));
  writer.DoubleUnlessNaN("open_cost_short", multiple * (short_volume * position.open_price_short));
  writer.DoubleUnlessNaN("position_price_long", position.position_price_long);
  writer.DoubleUnlessNaN("position_price_short", position.position_price_short);
  writer.DoubleUnlessNaN("position_cost_long", multiple * (long_volume * position.position_price_long));
  writer.DoubleUnlessNaN("position_cost_short", multiple * (short_volume * position.position_price_short));
  writer.DoubleUnlessNaN("float_profit_long", position.float_profit_long);
  writer.DoubleUnlessNaN("float_profit_short", position.float_profit_short);
  writer.DoubleUnlessNaN("float_profit", position.FloatProfit());
  writer.DoubleUnlessNaN("position_profit_long", position.position_profit_long);
  writer.DoubleUnlessNaN("position_profit_short", position.position_profit_short);
  writer.DoubleUnlessNaN("position_profit", position.PositionProfit());
  writer.Int("pos_long", position.VolumeLong());
  writer.Int("pos_short", position.VolumeShort());
  writer.DoubleUnlessNaN("close_profit", position.CloseProfit());
  return value;
}

rapidjson::Value WebDataSerializer::ProcessOrder(const gxlib::future::Order& order) {
  rapidjson::Value value;
  ObjectWriter writer(value, document_);
  writer.Text("order_id", order.order_id);
  writer.Text("exchange_order_id", order.exchange_order_id);
  writer.Text("exchange_id", order.exchange_id.str());
  writer.Text("instrument_id", order.instrument_id.str());
  writer.Int("volume_orign", order.volume_orign);
  writer.Int("volume_left", order.volume_left);
  writer.Double("limit_price", order.limit_price);
  writer.Int64("insert_date_time", order.insert_date_time);
  writer.Text("last_msg", order.last_msg);
  writer.Text("direction", DirectionName(order.direction));
  writer.Text("offset", OffsetName(order.offset));
  writer.Text("status", StatusName(order.status));
  return value;
}

rapidjson::Value WebDataSerializer::ProcessTrade(const gxlib::future::Trade& trade) {
  rapidjson::Value value;
  ObjectWriter writer(value, document_);
  writer.Text("order_id", trade.order_id);
  writer.Text("trade_id", trade.exchange_trade_id);
  // trade_id repeats the exchange trade id, so the page finds the same id under either name.
  writer.Text("exchange_trade_id", trade.exchange_trade_id);
  writer.Text("exchange_id", trade.exchange_id.str());
  writer.Text("instrument_id", trade.instrument_id.str());
  writer.Double("price", trade.price);
  writer.Int("volume", trade.volume);
  writer.Double("commission", trade.commission);
  writer.Int64("trade_date_time", trade.trade_date_time);
  writer.Text("direction", DirectionName(trade.direction));
  writer.Text("offset", OffsetName(trade.offset));
  return value;
}

rapidjson::Value WebDataSerializer::ProcessReport(const std::shared_ptr<ProfitReport>& report) {
  rapidjson::Value value;
  // Without a report the value stays null, and the page receives null under _lxkit_stat.
  if (!report) return value;
  ObjectWriter writer(value, document_);
  writer.Double("annual_yield", report->annual_yield);
  writer.Text("start_date", report->start_date);
  writer.Text("end_date", report->end_date);
  writer.Double("start_balance", report->start_balance);
  writer.Int("open_times", report->open_times);
  writer.Int("close_times", report->close_times);
  writer.Bool("finished", report->finished);
  writer.Double("balance", report->balance);
  writer.Double("commission", report->commission);
  writer.Double("init_balance", report->init_balance);
  writer.Double("loss_value", report->loss_value);
  writer.Double("loss_volumes", report->loss_volumes);
  writer.Double("max_drawdown", report->max_drawdown);
  writer.Double("profit_loss_ratio", report->profit_loss_ratio);
  writer.Double("profit_value", report->profit_value);
  writer.Double("profit_volumes", report->profit_volumes);
  writer.Double("ror", static_cast<double>(report->ror));
  writer.Double("sharpe_ratio", static_cast<double>(report->sharpe_ratio));
  writer.Double("sharpe_ratio1", static_cast<double>(report->sharpe_ratio));
  writer.Double("winning_rate", static_cast<double>(report->winning_rate));
  writer.Text("lxkit_punchline", report->lxkit_punchline);
  return value;
}

WebDataDocument::WebDataDocument(std::shared_ptr<gxlib::MainNodeDb> node_db, WebIdentity identity,
                                 std::shared_ptr<SubscribeSymbol> registry,
                                 std::shared_ptr<gxlib::md::BackTestService> service)
    : node_db_(std::move(node_db)), identity_(std::move(identity)), registry_(std::move(registry)),
      service_(std::move(service)) {}

void WebDataDocument::CreateRecordViews() {
  const std::string account_key = identity_.account_key;
  // The filter holds its own copy of the key; each view keeps only the records whose user key
  // equals the account key.
  const auto own = [account_key](const auto& record) { return record->user_key.str() == account_key; };
  // Orders are keyed by order id, trades by MakeTradeKey and positions by symbol; these keys
  // become the member names under orders, trades and positions.
  orders_ = node_db_->CreateView<gxlib::future::Order>(
      own, [](const std::shared_ptr<const gxlib::future::Order>& order) { return order->order_id; });
  trades_ = node_db_->CreateView<gxlib::future::Trade>(own, MakeTradeKey);
  positions_ = node_db_->CreateView<gxlib::future::Position>(
      own, [](const std::shared_ptr<const gxlib::future::Position>& position) { return position->Symbol(); });
}

rapidjson::Value WebDataDocument::BuildAction(rapidjson::Document& out) const {
  rapidjson::Value entry;
  ObjectWriter entry_writer(entry, out);
  entry_writer.Bool("md_url_status", true);
  // The entry's account_key is the login user key, while the map below is keyed by the account
  // key; for an account without a futures login, both are the account's key.
  entry_writer.Text("account_key", identity_.login_user_key);
  entry_writer.Text("account_name", identity_.user_name);
  entry_writer.Text("account_id", identity_.user_name);
  entry_writer.Text("account_type", "FUTURE");

  rapidjson::Value accounts;
  // The entry is moved into a one-member object keyed by the account key, which leaves `entry`
  // null.
  ObjectWriter(accounts, out).Add(identity_.account_key, std::move(entry));

  rapidjson::Value action;
  ObjectWriter writer(action, out);
  writer.Add("accounts", std::move(accounts));
  // A backtest service that is present means backtest mode; an absent one means run mode.
  writer.Text("mode", service_ ? "backtest" : "run");
  writer.Bool("md_url_status", true);
  writer.Text("user_name", identity_.user_name);
  writer.Text("file_path", identity_.file_path);
  writer.Text("file_name", identity_.file_name);
  return action;
}

rapidjson::Value WebDataDocument::BuildAccounts(rapidjson::Document& out) const {
  // A missing account node, or one without a latest record, still writes the CNY key with null as
  // its value; Build relies on that key being present.
  const auto node = node_db_->FindNode<gxlib::future::Account>(
      gxlib::future::AccountBase::MakeKey(identity_.account_key, 0, kCurrency));
  rapidjson::Value accounts;
  ObjectWriter writer(accounts, out);
  writer.Add(kCurrency, node && node->latest ? WebDataSerializer(out).ProcessAccount(*node->latest)
                                             : rapidjson::Value());
  return accounts;
}

rapidjson::Value WebDataDocument::BuildSubscribed(rapidjson::Document& out) const {
  auto& allocator = out.GetAllocator();
  rapidjson::Value subscribed(rapidjson::kArrayType);
  // Items follow the registry's order of adding; each carries the symbol, and all but quotes also
  // carry their duration.
  for (const SubscribeEntry& entry : registry_->InOrderAdded()) {
    rapidjson::Value item;
    ObjectWriter writer(item, out);
    rapidjson::Value symbol(entry.symbol.c_str(), static_cast<rapidjson::SizeType>(entry.symbol.size()), allocator);
    if (entry.type == SubscribeEntry::kQuote) {
      writer.Add("symbol", std::move(symbol));
    } else if (entry.type == SubscribeEntry::kTick) {
      writer.Add("symbol", std::move(symbol));
      writer.Int64("dur_nano", entry.dur_nano);
    } else {
      rapidjson::Value symbols(rapidjson::kArrayType);
      symbols.PushBack(symbol, allocator);
      writer.Add("symbol", std::move(symbols));
      writer.Int64("dur_nano", entry.dur_nano);
    }
    subscribed.PushBack(item, allocator);
  }
  return subscribed;
}

rapidjson::Value WebDataDocument::BuildBacktestTimes(rapidjson::Document& out) const {
  rapidjson::Value times;
  ObjectWriter writer(times, out);
  // Outside a backtest all three times are 0.
  writer.Int64("start_dt", service_ ? service_->GetStartDateTime() : 0);
  writer.Int64("end_dt", service_ ? service_->GetEndDateTime() : 0);
  writer.Int64("current_dt", service_ ? service_->GetCurrentDateTime() : 0);
  return times;
}

void WebDataDocument::Build(rapidjson::Document& out, const std::shared_ptr<ProfitReport>& report) const {
  // Any earlier content of `out` is discarded, and its root becomes an empty object.
  out.SetObject();
  WebDataSerializer serializer(out);
  const auto write_position = [&serializer](const gxlib::future::Position& record) {
    return serializer.ProcessPosition(record);
  };

  rapidjson::Value snapshot;
  {
    ObjectWriter writer(snapshot, out);
    // Accounts and positions are built twice, once here and once for the dated copy, because a
    // rapidjson value can sit in only one place of the tree.
    writer.Add("accounts", BuildAccounts(out));
    // An empty view leaves its key out entirely instead of writing an empty object.
    if (!positions_->KeyMap().empty()) writer.Add("positions", NodeMapObject(positions_->KeyMap(), out, write_position));
    if (!orders_->KeyMap().empty()) {
      writer.Add("orders", NodeMapObject(orders_->KeyMap(), out, [&serializer](const gxlib::future::Order& record) {
                   return serializer.ProcessOrder(record);
                 }));
    }
    if (!trades_->KeyMap().empty()) {
      writer.Add("trades", NodeMapObject(trades_->KeyMap(), out, [&serializer](const gxlib::future::Trade& record) {
                   return serializer.ProcessTrade(record);
                 }));
    }
  }
  rapidjson::Value trade;
  ObjectWriter(trade, out).Add(identity_.account_key, std::move(snapshot));

  // The dated copy holds the funds and the positions only.
  rapidjson::Value dated;
  {
    ObjectWriter writer(dated, out);
    writer.Add("accounts", BuildAccounts(out));
    if (!positions_->KeyMap().empty()) writer.Add("positions", NodeMapObject(positions_->KeyMap(), out, write_position));
  }
  // The dated copy's key is the backtest's current time, else the wall clock, in decimal text: a
  // time of 5000 gives the key "5000".
  const int64_t now = service_ ? service_->GetCurrentDateTime() : gxlib::NowAsEpochNano();
  rapidjson::Value snapshots;
  ObjectWriter(snapshots, out).Add(std::to_string(now), std::move(dated));

  ObjectWriter root(out, out);
  root.Add("action", BuildAction(out));
  root.Add("trade", std::move(trade));
  root.Add("subscribed", BuildSubscribed(out));
  root.Add("_lxkit_backtest", BuildBacktestTimes(out));
  root.Add("snapshots", std::move(snapshots));

  // Statistics are attached only when the backtest service reports finished; a null report then
  // gives null under _lxkit_stat.
  if (service_ && service_->GetStatus() == gxlib::md::BackTestService::kStatusFinished) {
    // StringRef does not copy; it points at identity_.account_key, which outlives the lookup.
    const rapidjson::Value account_name(rapidjson::StringRef(identity_.account_key.data(), identity_.account_key.size()));
    // FindMember finds the account key that was added to trade above, and BuildAccounts always
    // writes the CNY key, so none of these lookups misses. A null CNY value is made an object by
    // the writer below and then holds only _lxkit_stat.
    rapidjson::Value& cny = out["trade"].FindMember(account_name)->value["accounts"][kCurrency];
    ObjectWriter(cny, out).Add("_lxkit_stat", serializer.ProcessReport(report));
  }
}

}  // namespace LxKit2

// The web data document, the console document and its sessions, and the data
// monitor that feeds the console, on records made here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "backtest/profit_report.h"
#include "gui/json_diff.h"
#include "gui/subscribe_symbol.h"
#include "gui/web_console_document.h"
#include "gui/web_console_session.h"
#include "gui/web_data_document.h"
#include "gxlib/backtest.h"
#include "gxlib/data_monitor.h"
#include "gxlib/records.h"

namespace LxKit2 {
namespace {

using gxlib::future::Account;
using gxlib::future::Order;
using gxlib::future::Position;
using gxlib::future::Trade;

// NaN members are expected to be left out of positions but shown as "-" for an account's risk
// ratio.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The account key every document is built for; records under other keys are expected to be left
// out.
const std::string kAccountKey = "sim-1";

// Prints the value a pointer reaches as JSON text, or "<absent>" when FindByPointer finds nothing;
// the value is copied into a document of its own for DocumentToString.
std::string At(const rapidjson::Value& root, const JsonPointer& pointer) {
  const rapidjson::Value* value = FindByPointer(root, pointer);
  if (value == nullptr) return "<absent>";
  rapidjson::Document copy;
  copy.CopyFrom(*value, copy.GetAllocator());
  return DocumentToString(copy);
}

// Each name becomes one member step with no array index, so Path({"trade", "sim-1"}) reaches
// document["trade"]["sim-1"].
JsonPointer Path(std::initializer_list<std::string> names) {
  JsonPointer pointer;
  for (const auto& name : names) pointer.push_back({name, std::nullopt});
  return pointer;
}

class WebDataDocumentTest : public ::testing::Test {
 protected:
  // A fresh store and subscription registry for every case, so no record carries over between
  // cases.
  void SetUp() override {
    node_db = std::make_shared<gxlib::MainNodeDb>();
    registry = std::make_shared<SubscribeSymbol>();
  }

  // Splits at the first '.', so "SHFE.cu2501" gives exchange "SHFE" and instrument "cu2501"; the
  // returned node is what positions point to.
  gxlib::md::InstrumentNodePtr AddInstrument(const std::string& symbol, double multiple, int32_t decs) {
    auto instrument = std::make_shared<gxlib::md::Instrument>();
    instrument->symbol = symbol;
    instrument->exchange_id = gxlib::NString(symbol.substr(0, symbol.find('.')));
    instrument->instrument_id = gxlib::NString(symbol.substr(symbol.find('.') + 1));
    instrument->volume_multiple = multiple;
    instrument->price_decs = decs;
    return node_db->ReplaceRecord<gxlib::md::Instrument>(std::move(instrument));
  }

  // The balance 1000.5 is what the accounts member is expected to echo; the risk ratio is a
  // parameter so that a NaN can be tried.
  void AddAccount(double risk_ratio) {
    auto account = std::make_shared<Account>();
    account->user_key = gxlib::NString(kAccountKey);
    account->balance = 1000.5;
    account->risk_ratio = risk_ratio;
    node_db->ReplaceRecord<Account>(std::move(account));
  }

  // Two long lots today and one short lot from before; the fixed prices make the expected costs
  // below computable by hand.
  void AddPosition(const gxlib::md::InstrumentNodePtr& instrument, double open_price_short) {
    auto position = std::make_shared<Position>();
    position->user_key = gxlib::NString(kAccountKey);
    position->exchange_id = gxlib::NString("SHFE");
    position->instrument_id = gxlib::NString("cu2501");
    position->instrument = instrument;
    position->volume_long_today = 2;
    position->volume_short_his = 1;
    position->open_price_long = 100.0;
    position->open_price_short = open_price_short;
    position->position_price_long = 101.0;
    position->position_price_short = 99.0;
    node_db->ReplaceRecord<Position>(std::move(position));
  }

  // Volume 3 with all 3 left; the offset is a parameter so that every offset can be named.
  void AddOrder(const std::string& user_key, const std::string& order_id,
                gxlib::future::Offset offset = gxlib::future::Offset::Open) {
    auto order = std::make_shared<Order>();
    order->user_key = gxlib::NString(user_key);
    order->order_id = order_id;
    order->exchange_id = gxlib::NString("SHFE");
    order->instrument_id = gxlib::NString("cu2501");
    order->direction = gxlib::future::Direction::Buy;
    order->offset = offset;
    order->volume_orign = 3;
    order->volume_left = 3;
    order->limit_price = 100.0;
    node_db->ReplaceRecord<Order>(std::move(order));
  }

  // Always for order o1 under the account key, so the document keys it as "<exchange trade
  // id>|o1".
  void AddTrade(const std::string& exchange_trade_id) {
    auto trade = std::make_shared<Trade>();
    trade->user_key = gxlib::NString(kAccountKey);
    trade->order_id = "o1";
    trade->exchange_trade_id = exchange_trade_id;
    trade->exchange_id = gxlib::NString("SHFE");
    trade->instrument_id = gxlib::NString("cu2501");
    trade->volume = 1;
    trade->price = 100.0;
    node_db->ReplaceRecord<Trade>(std::move(trade));
  }

  // A new document is made on each call, with its record views created before Build, so a later
  // call sees records added since the last one.
  rapidjson::Document Build(std::shared_ptr<gxlib::md::BackTestService> service = nullptr,
                            std::shared_ptr<ProfitReport> report = nullptr) {
    WebDataDocument document(node_db, {kAccountKey, "user-key", "alice", "/tmp/s.py", "s.py"}, registry, service);
    document.CreateRecordViews();
    rapidjson::Document out;
    document.Build(out, report);
    return out;
  }

  std::shared_ptr<gxlib::MainNodeDb> node_db;
  std::shared_ptr<SubscribeSymbol> registry;
};

// The identity given in Build shows under action: sim-1 carries account_key user-key, and alice
// stands as account name, account id and user name.
TEST_F(WebDataDocumentTest, RootMembersAndIdentityInOrder) {
  AddAccount(0.0);
  // Committing a round gives the records a snapshot, and the snapshots member then holds exactly
  // one entry.
  node_db->CommitRound();
  const auto document = Build();
  std::vector<std::string> names;
  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    names.emplace_back(member->name.GetString());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"action", "trade", "subscribed", "_lxkit_backtest", "snapshots"}));
  EXPECT_EQ(At(document, Path({"action"})),
            R"({"accounts":{"sim-1":{"md_url_status":true,"account_key":"user-key","account_name":"alice",)"
            R"("account_id":"alice","account_type":"FUTURE"}},"mode":"run","md_url_status":true,)"
            R"("user_name":"alice","file_path":"/tmp/s.py","file_name":"s.py"})");
  EXPECT_EQ(At(document, Path({"_lxkit_backtest"})), R"({"start_dt":0,"end_dt":0,"current_dt":0})");
  // No order was added, so the orders member is absent rather than an empty object.
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "orders"})), "<absent>");
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "accounts", "CNY", "balance"})), "1000.5");
  ASSERT_EQ(document["snapshots"].MemberCount(), 1u);
  const rapidjson::Value& dated = document["snapshots"].MemberBegin()->value;
  // The one dated snapshot likewise has no orders member while the account has none.
  EXPECT_FALSE(dated.HasMember("orders"));
}

TEST_F(WebDataDocumentTest, NaNMembersOfAPositionAreLeftOutButTheAccountKeepsItsRisk) {
  AddAccount(kNaN);
  AddPosition(AddInstrument("SHFE.cu2501", 5.0, 1), kNaN);
  node_db->CommitRound();
  const auto document = Build();
  // Points at the position keyed by its symbol, and member() appends one more name to that
  // pointer.
  const auto position = Path({"trade", kAccountKey, "positions", "SHFE.cu2501"});
  auto member = [&](const std::string& name) {
    JsonPointer pointer = position;
    pointer.push_back({name, std::nullopt});
    return At(document, pointer);
  };
  EXPECT_EQ(member("open_price_short"), "<absent>");
  EXPECT_EQ(member("open_cost_short"), "<absent>");
  EXPECT_EQ(member("open_cost_long"), "1000.0");  // 5 x (2 x 100)
  // 5 as multiple × 1 short lot × 99.0 = 495.0, unaffected by the NaN open price.
  EXPECT_EQ(member("position_cost_short"), "495.0");
  EXPECT_EQ(member("pos_long"), "2");
  rapidjson::Document last_sent;
  const std::string message = BuildPatchMessage(last_sent, document);
  // In the patch text the NaN risk ratio comes out as the string "-".
  EXPECT_NE(message.find(R"("risk_ratio":"-")"), std::string::npos);
}

TEST_F(WebDataDocumentTest, PositionWithoutInstrumentSnapshotHasNoCosts) {
  AddAccount(0.0);
  const auto instrument = AddInstrument("SHFE.cu2501", 5.0, 1);
  AddPosition(instrument, 98.0);  // no round ended: the instrument has no snapshot yet
  const auto document = Build();
  for (const char* name : {"open_cost_long", "open_cost_short", "position_cost_long", "position_cost_short"}) {
    EXPECT_EQ(At(document, Path({"trade", kAccountKey, "positions", "SHFE.cu2501", name})), "<absent>") << name;
  }
  // The price itself is still written; only the costs, which scale by the volume multiple, are
  // left out.
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "positions", "SHFE.cu2501", "open_price_short"})), "98.0");
}

TEST_F(WebDataDocumentTest, EveryOffsetAnOrderCanCarryIsNamed) {
  AddAccount(0.0);
  const std::pair<gxlib::future::Offset, const char*> offsets[] = {
      {gxlib::future::Offset::Open, "OPEN"},
      {gxlib::future::Offset::Close, "CLOSE"},
      {gxlib::future::Offset::CloseToday, "CLOSETODAY"},
      {gxlib::future::Offset::CloseYesterday, "CLOSEYESTERDAY"}};
  // Each order's id is its offset's name, so each one is found under that name.
  for (const auto& [offset, name] : offsets) AddOrder(kAccountKey, name, offset);
  node_db->CommitRound();
  const auto document = Build();
  for (const auto& [offset, name] : offsets) {
    EXPECT_EQ(At(document, Path({"trade", kAccountKey, "orders", name, "offset"})), "\"" + std::string(name) + "\"");
  }
}

TEST_F(WebDataDocumentTest, OrdersTradesAndSubscriptionsOfTheAccountOnly) {
  AddAccount(0.0);
  AddOrder(kAccountKey, "o1");
  // Belongs to another user key, so it must not appear.
  AddOrder("someone-else", "o2");
  AddTrade("t9");
  registry->AddQuote("SHFE.cu2501");
  // 60'000'000'000 ns is one minute, and it shows up as dur_nano.
  registry->AddKline({"SHFE.cu2501"}, 60'000'000'000);
  registry->AddTick("DCE.m2501");
  node_db->CommitRound();
  const auto document = Build();
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "orders"})),
            R"({"o1":{"order_id":"o1","exchange_order_id":"","exchange_id":"SHFE","instrument_id":"cu2501",)"
            R"("volume_orign":3,"volume_left":3,"limit_price":100.0,"insert_date_time":0,"last_msg":"",)"
            R"("direction":"BUY","offset":"OPEN","status":"ALIVE"}})");
  // The trade is keyed by exchange trade id and order id joined with "|".
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "trades", "t9|o1", "trade_id"})), R"("t9")");
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "trades", "t9|o1", "exchange_trade_id"})), R"("t9")");
  // A quote entry carries only its symbol, a kline entry a symbol array and its duration, and a
  // tick entry a duration of 0.
  EXPECT_EQ(At(document, Path({"subscribed"})),
            R"([{"symbol":"SHFE.cu2501"},{"symbol":["SHFE.cu2501"],"dur_nano":60000000000},)"
            R"({"symbol":"DCE.m2501","dur_nano":0}])");
}

// Patches never take a member away, so an entry must never take the place of
// another: a later subscription of any kind only adds an element at the end.
TEST_F(WebDataDocumentTest, SubscriptionsStayInTheOrderAskedSoALaterOneOnlyAddsAnElement) {
  // No round is committed, because the subscribed list is read from the registry without one.
  registry->AddTick("SHFE.rb2705");
  registry->AddKline({"SHFE.rb2705"}, 60'000'000'000);
  const auto before = Build();
  registry->AddQuote("SHFE.rb2705");
  registry->AddQuote("DCE.m2501");
  registry->AddTick("SHFE.rb2705");  // asked again: no new entry
  const auto after = Build();
  EXPECT_EQ(At(after, Path({"subscribed"})),
            R"([{"symbol":"SHFE.rb2705","dur_nano":0},{"symbol":["SHFE.rb2705"],"dur_nano":60000000000},)"
            R"({"symbol":"SHFE.rb2705"},{"symbol":"DCE.m2501"}])");
  rapidjson::Document patch;
  DiffDocuments(before, after, patch);
  // Unchanged elements come out as null in the patch, and only the two new quotes are written.
  EXPECT_EQ(At(patch, Path({"subscribed"})), R"([null,null,{"symbol":"SHFE.rb2705"},{"symbol":"DCE.m2501"}])");
}

TEST_F(WebDataDocumentTest, FinishedBacktestCarriesTheReportUnderANullAccount) {
  // In nanoseconds; the service covers one second of simulated time from here.
  const int64_t start = 1'700'000'000'000'000'000;
  auto service = gxlib::md::BackTestService::Create(start, start + 1'000'000'000);
  auto report = MakeProfitReport();
  report->sharpe_ratio = 1.5f;
  report->lxkit_punchline = "ok";
  // Before the run finishes, the CNY account is null even with a report given.
  EXPECT_EQ(At(Build(service, report), Path({"trade", kAccountKey, "accounts", "CNY"})), "null");
  while (service->GetStatus() != gxlib::md::BackTestService::kStatusFinished) service->UpdateDateTime();
  const auto document = Build(service, report);
  // A backtest service switches the mode to "backtest", and the window's start is echoed in
  // nanoseconds.
  EXPECT_EQ(At(document, Path({"action", "mode"})), R"("backtest")");
  EXPECT_EQ(At(document, Path({"_lxkit_backtest", "start_dt"})), std::to_string(start));
  const auto stat = Path({"trade", kAccountKey, "accounts", "CNY"});
  const rapidjson::Value* cny = FindByPointer(document, stat);
  ASSERT_NE(cny, nullptr);
  ASSERT_TRUE(cny->IsObject());
  // Once the run has finished, CNY holds the report under _lxkit_stat and nothing else.
  EXPECT_EQ(cny->MemberCount(), 1u);
  // The float 1.5 set as sharpe_ratio is written under the name sharpe_ratio1.
  EXPECT_EQ(At(document, Path({"trade", kAccountKey, "accounts", "CNY", "_lxkit_stat", "sharpe_ratio1"})), "1.5");
  // Without a report, the stat member is null.
  EXPECT_EQ(At(Build(service, nullptr), Path({"trade", kAccountKey, "accounts", "CNY", "_lxkit_stat"})), "null");
}

// ---- console ---------------------------------------------------------------

std::shared_ptr<const gxlib::md::Instrument> TestInstrument(const std::string& symbol) {
  // Only this one symbol is known; any other gives nullptr, and the builder is expected to drop
  // position data for it.
  if (symbol != "SHFE.cu2501") return nullptr;
  auto instrument = std::make_shared<gxlib::md::Instrument>();
  instrument->symbol = symbol;
  instrument->exchange_id = gxlib::NString("SHFE");
  instrument->instrument_id = gxlib::NString("cu2501");
  instrument->price_decs = 2;
  return instrument;
}

std::string ConsoleText(const ConsoleData& data) {
  rapidjson::Document out;
  SerializeConsole(data, out);
  return DocumentToString(out);
}

// Default console data serializes to the strategy block alone, with every counter zero and status
// RUNNING.
TEST(WebConsoleDocument, StartsWithTheStrategyOnly) {
  ConsoleData data;
  EXPECT_EQ(ConsoleText(data),
            R"({"strategy":{"status":"RUNNING","total_profit":0.0,"order_count":0,"trade_count":0,)"
            R"("order_volume_all":0,"order_volume_cancel":0,"order_volume_error":0,"trade_volume":0,)"
            R"("position_volume_long":0,"position_volume_short":0,"last_order_datetime":0,)"
            R"("last_wait_update_datetime":0,"order_ins_count":0}})");
}

TEST(WebConsoleDocument, MonitorRecordsFillOrdersPositionsAndProfit) {
  // The builder gets the account name and the lookup it uses for instruments.
  ConsoleDocumentBuilder builder("alice", TestInstrument);
  ConsoleData data;
  gxlib::extension::MonitorData monitor;
  monitor.order_count = 1;
  auto order = std::make_shared<Order>();
  order->user_key = gxlib::NString(kAccountKey);
  order->order_id = "o1";
  order->exchange_id = gxlib::NString("SHFE");
  order->instrument_id = gxlib::NString("cu2501");
  order->direction = gxlib::future::Direction::Sell;
  order->offset = gxlib::future::Offset::CloseToday;
  monitor.orders["k"] = order;
  // The order is keyed by account key and order id joined with "|", and the builder's own name
  // fills account_name.
  builder.ApplyMonitorData(data, monitor);
  ASSERT_EQ(data.orders.count("sim-1|o1"), 1u);
  EXPECT_EQ(data.orders.at("sim-1|o1").account_name, "alice");
  std::string text = ConsoleText(data);
  EXPECT_NE(text.find(R"("direction":"SELL","offset":"CLOSETODAY","status":"ALIVE")"), std::string::npos) << text;

  // A copy that differs only in status replaces the first under the same monitor key.
  auto finished = std::make_shared<Order>(*order);
  finished->status = gxlib::future::OrderStatus::Finished;
  monitor.orders["k"] = finished;
  builder.ApplyMonitorData(data, monitor);
  EXPECT_NE(ConsoleText(data).find(R"("status":"FINISHED")"), std::string::npos);

  // While the entries are not kept, only the counters move.
  ConsoleData lazy;
  lazy.entries_complete = false;
  monitor.order_count = 2;
  builder.ApplyMonitorData(lazy, monitor);
  EXPECT_TRUE(lazy.orders.empty());
  EXPECT_EQ(lazy.strategy.order_count, 2);

  gxlib::extension::PositionData volumes{"SHFE.cu2501", 1, 0, 4, 2};
  builder.ApplyPositionData(data, volumes);
  builder.ApplyPositionProfitData(data, {"SHFE.cu2501", 10.0, -2.5});
  builder.ApplyPositionData(data, {"SHFE.none", 0, 0, 1, 1});  // no instrument: nothing
  // The total profit is the two sums added: 3.0 + 4.5 = 7.5.
  ConsoleDocumentBuilder::ApplySumProfitData(data, {3.0, 4.5, gxlib::NString(kAccountKey)});
  ASSERT_EQ(data.positions.size(), 1u);
  const ConsolePosition& position = data.positions.at("SHFE.cu2501");
  EXPECT_EQ(position.volume_long, 3);
  EXPECT_EQ(position.volume_short, 2);
  EXPECT_EQ(position.profit_short, -2.5);  // kept from the profit record after the volumes
  // price_decs comes from the instrument lookup, which gives 2 here.
  EXPECT_EQ(position.price_decs, 2);
  EXPECT_EQ(data.strategy.total_profit, 7.5);
}

struct RequestCase {
  const char* text;
  bool read;
  const char* aid;
  int32_t status;
};

class ConsoleRequests : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ConsoleRequests, AreReadOrIgnored) {
  const RequestCase& row = GetParam();
  // ReadConsoleRequest returns null for a text it cannot read, which the first assertion checks
  // against the row.
  const auto request = ReadConsoleRequest(row.text);
  ASSERT_EQ(request != nullptr, row.read);
  if (!request) return;
  EXPECT_EQ(request->aid, row.aid);
  EXPECT_EQ(request->status, row.status);
}

// The status is read only from the strings PAUSED (2) and RUNNING (1); anything else, including a
// number or no status at all, gives 0. A non-string aid, a text that is not JSON, or a non-object
// is not read.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleRequests,
    ::testing::Values(RequestCase{R"({"aid":"peek_message"})", true, "peek_message", 0},
                      RequestCase{"\xEF\xBB\xBF{\"aid\":\"peek_message\"}", true, "peek_message", 0},
                      RequestCase{R"({"aid":"set_stg_status","status":"PAUSED"})", true, "set_stg_status", 2},
                      RequestCase{R"({"aid":"set_stg_status","status":"RUNNING"})", true, "set_stg_status", 1},
                      RequestCase{R"({"aid":"set_stg_status","status":"INVALID"})", true, "set_stg_status", 0},
                      RequestCase{R"({"aid":"set_stg_status","status":2})", true, "set_stg_status", 0},
                      RequestCase{R"({"aid":"set_stg_status"})", true, "set_stg_status", 0},
                      RequestCase{R"({"aid":5})", false, "", 0}, RequestCase{"not json", false, "", 0},
                      RequestCase{R"(["aid"])", false, "", 0}));

TEST(WebConsoleSessionTest, PeeksPendingAndPause) {
  std::atomic<bool> paused{false};
  bool dirty = false;
  std::vector<std::string> sent;
  // The session is handed the pause flag, a dirty flag and a send callback, and sent collects
  // every text the session sends.
  WebConsoleSession session(&paused, &dirty, [&sent](std::string text) { sent.push_back(std::move(text)); });
  ConsoleData console;
  // A console that does not hold its orders and trades yet answers no peek.
  console.entries_complete = false;
  // A peek that cannot be answered yet is kept pending instead of being dropped.
  session.HandleMessage(R"({"aid":"peek_message"})", console);
  session.AnswerPendingPeek(console);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(session.Pending());
  console.entries_complete = true;
  // Answered once the entries are complete, with the whole document since nothing was sent before.
  session.AnswerPendingPeek(console);
  ASSERT_EQ(sent.size(), 1u);
  // rfind from 0 checks the start: a full rtn_data message that begins with the strategy status.
  EXPECT_EQ(sent[0].rfind(R"({"aid":"rtn_data","data":[{"strategy":{"status":"RUNNING")", 0), 0u);
  // Only a pause or a resume is told apart (its session is kept when room is made).
  EXPECT_FALSE(session.HandleMessage(R"({"aid":"peek_message"})", console));
  EXPECT_EQ(sent.size(), 1u);
  // The second peek sends nothing more and leaves one peek pending.
  EXPECT_TRUE(session.Pending());

  // A valid pause returns true, sets the shared flag and marks the console dirty.
  EXPECT_TRUE(session.HandleMessage(R"({"aid":"set_stg_status","status":"PAUSED"})", console));
  EXPECT_TRUE(paused.load());
  EXPECT_TRUE(dirty);
  // An unknown status returns false and leaves the pause in place.
  EXPECT_FALSE(session.HandleMessage(R"({"aid":"set_stg_status","status":"INVALID"})", console));
  EXPECT_TRUE(paused.load());
  console.strategy.status = kStrategyPaused;
  console.strategy.last_wait_update_datetime = 42;
  session.AnswerPendingPeek(console);
  ASSERT_EQ(sent.size(), 2u);
  // The second answer is a diff against the first, holding only the two strategy members that
  // changed.
  EXPECT_EQ(sent[1], R"({"aid":"rtn_data","data":[{"strategy":{"status":"PAUSED","last_wait_update_datetime":42}}]})");
  EXPECT_FALSE(session.Pending());
  // A resume returns true and clears the shared flag.
  EXPECT_TRUE(session.HandleMessage(R"({"aid":"set_stg_status","status":"RUNNING"})", console));
  EXPECT_FALSE(paused.load());
}

// ---- data monitor ----------------------------------------------------------

TEST(DataMonitorTest, CountsWhatHappensAfterWatchingBegins) {
  auto node_db = std::make_shared<gxlib::MainNodeDb>();
  // Builds an order with volume 5 under the account; it commits nothing itself, so the callers
  // choose the rounds.
  auto order_of = [&](const std::string& id, gxlib::future::OrderStatus status, const std::string& exchange_id,
                      int32_t left, const std::string& instrument) {
    auto order = std::make_shared<Order>();
    order->user_key = gxlib::NString(kAccountKey);
    order->order_id = id;
    order->exchange_id = gxlib::NString("SHFE");
    order->instrument_id = gxlib::NString(instrument);
    order->volume_orign = 5;
    order->volume_left = left;
    order->status = status;
    order->exchange_order_id = exchange_id;
    // 100 plus the id's length: "cancelled" gives 109, the largest, hence last_order_datetime 109.
    order->insert_date_time = 100 + static_cast<int64_t>(id.size());
    node_db->ReplaceRecord<Order>(std::move(order));
  };
  // Committed before watching begins, so it is the base and is counted nowhere below.
  order_of("before", gxlib::future::OrderStatus::Alive, "x", 5, "cu2501");
  node_db->CommitRound();

  auto monitor = gxlib::extension::DataMonitor::Create(node_db, nullptr);
  monitor->WatchAccount(kAccountKey);
  auto view = monitor->GetNodeDb()->CreateView<gxlib::extension::MonitorData>();
  order_of("cancelled", gxlib::future::OrderStatus::Finished, "x1", 2, "cu2501");
  order_of("refused", gxlib::future::OrderStatus::Finished, "", 5, "cu2502");
  order_of("alive", gxlib::future::OrderStatus::Alive, "x3", 5, "cu2501");
  node_db->CommitRound();

  // The monitor keeps one record per watched account, found by the account key.
  const auto node = monitor->GetNodeDb()->FindNode<gxlib::extension::MonitorData>(kAccountKey);
  ASSERT_TRUE(node && node->current);
  const auto& data = *node->current;
  // 15 is 3 orders × 5. Cancel 2 is what "cancelled" left. The finished "refused" order, with an
  // empty exchange order id, accounts for error 5.
  EXPECT_EQ(data.order_count, 3);
  EXPECT_EQ(data.order_volume_all, 15);
  EXPECT_EQ(data.order_volume_cancel, 2);
  EXPECT_EQ(data.order_volume_error, 5);
  EXPECT_EQ(data.order_ins_count, 3);
  EXPECT_EQ(data.last_order_datetime, 109);
  // A record carries what changed in its round: the last order's change.
  ASSERT_EQ(data.orders.size(), 1u);
  EXPECT_EQ(data.orders.begin()->second->order_id, "alive");

  // The alive order is cancelled later: its left volume moves to the cancelled counter once.
  order_of("alive", gxlib::future::OrderStatus::Finished, "x3", 4, "cu2501");
  node_db->CommitRound();
  order_of("alive", gxlib::future::OrderStatus::Finished, "x3", 4, "cu2501");
  node_db->CommitRound();
  // Cancel grows by 4 to 2 + 4 = 6 only once; the same record repeated in the next round adds
  // nothing, and the other totals stay.
  EXPECT_EQ(node->current->order_count, 3);
  EXPECT_EQ(node->current->order_volume_cancel, 6);
  EXPECT_EQ(node->current->order_volume_all, 15);

  // The counted orders as the store holds them now, the base left out.
  std::map<std::string, std::string> visited;
  monitor->VisitCounted(
      kAccountKey, [&](const auto& order) { visited[order->order_id] = order->exchange_order_id; },
      [](const auto&) { ADD_FAILURE() << "no trade was made"; });
  // "before" is left out as the base, and each counted order shows its current exchange order id.
  EXPECT_EQ(visited, (std::map<std::string, std::string>{{"alive", "x3"}, {"cancelled", "x1"}, {"refused", ""}}));

  monitor->AddMessage("sent 1 lot", kAccountKey);
  // A message added for the account is read back for it.
  EXPECT_EQ(monitor->Messages(kAccountKey), std::vector<std::string>{"sent 1 lot"});
}

// Commits its own round so the instrument has a snapshot before any trade or position refers to
// it.
gxlib::md::InstrumentNodePtr AddInstrument(gxlib::MainNodeDb& node_db, double volume_multiple) {
  auto instrument = std::make_shared<gxlib::md::Instrument>();
  instrument->symbol = "SHFE.cu2501";
  instrument->exchange_id = gxlib::NString("SHFE");
  instrument->instrument_id = gxlib::NString("cu2501");
  instrument->volume_multiple = volume_multiple;
  instrument->price_decs = 2;
  node_db.ReplaceRecord<gxlib::md::Instrument>(std::move(instrument));
  node_db.CommitRound();
  return node_db.FindNode<gxlib::md::Instrument>("SHFE.cu2501");
}

TEST(DataMonitorTest, ARecordCarriesOnlyTheChangeOfItsRoundLateInARun) {
  auto node_db = std::make_shared<gxlib::MainNodeDb>();
  // Created and watching before any order exists, so every order below is counted.
  auto monitor = gxlib::extension::DataMonitor::Create(node_db, nullptr);
  monitor->WatchAccount(kAccountKey);
  std::size_t largest_record = 0;
  int rounds = 0;
  auto view = monitor->GetNodeDb()->CreateView<gxlib::extension::MonitorData>();
  // Counts the rounds, and the largest number of entries any one record carried.
  view->SetCallback("test", [&](const auto& node, bool) {
    largest_record = std::max(largest_record, node->current->orders.size() + node->current->trades.size());
    ++rounds;
  });
  constexpr int kOrders = 3000;
  // One order per round over 3000 rounds; each record must still carry one entry while the
  // counters reach 3000.
  for (int at = 0; at < kOrders; ++at) {
    auto order = std::make_shared<Order>();
    order->user_key = gxlib::NString(kAccountKey);
    order->order_id = "o" + std::to_string(at);
    order->volume_orign = 1;
    order->volume_left = 1;
    node_db->ReplaceRecord<Order>(std::move(order));
    node_db->CommitRound();
  }
  EXPECT_EQ(rounds, kOrders);
  EXPECT_EQ(largest_record, 1u);
  const auto node = monitor->GetNodeDb()->FindNode<gxlib::extension::MonitorData>(kAccountKey);
  EXPECT_EQ(node->current->order_count, kOrders);
  EXPECT_EQ(node->current->order_ins_count, kOrders);
  EXPECT_EQ(node->current->order_volume_all, kOrders);
}

TEST(DataMonitorTest, TotalProfitIsWhatTheTradesPaidPlusWhatIsHeldNow) {
  auto node_db = std::make_shared<gxlib::MainNodeDb>();
  // The multiple 10 is the factor in every expected total below.
  const auto instrument = AddInstrument(*node_db, 10.0);
  auto monitor = gxlib::extension::DataMonitor::Create(node_db, nullptr);
  monitor->WatchAccount(kAccountKey);
  int trade_number = 0;
  // Each trade gets a fresh exchange trade id and a commission of 1.5.
  const auto trade = [&](gxlib::future::Direction direction, double price, int32_t volume) {
    auto record = std::make_shared<Trade>();
    record->user_key = gxlib::NString(kAccountKey);
    record->exchange_id = gxlib::NString("SHFE");
    record->instrument_id = gxlib::NString("cu2501");
    record->instrument = instrument;
    record->exchange_trade_id = "t" + std::to_string(++trade_number);
    record->direction = direction;
    record->price = price;
    record->volume = volume;
    record->commission = 1.5;
    node_db->ReplaceRecord<Trade>(std::move(record));
  };
  // Sets the long volume held today and its last price; the total is expected to use only these
  // and the trades.
  const auto position = [&](int32_t volume_long, double last_price) {
    auto record = std::make_shared<Position>();
    record->user_key = gxlib::NString(kAccountKey);
    record->exchange_id = gxlib::NString("SHFE");
    record->instrument_id = gxlib::NString("cu2501");
    record->instrument = instrument;
    record->volume_long_today = volume_long;
    record->last_price = last_price;
    // What a daily settlement leaves in the position's own fields must not matter.
    record->close_profit_long = 12345.0;
    record->position_profit_long = -999.0;
    node_db->ReplaceRecord<Position>(std::move(record));
  };
  // Reads the total from the monitor's profit record for the account.
  const auto total = [&] {
    const auto node = monitor->GetNodeDb()->FindNode<gxlib::extension::SumProfitData>(kAccountKey);
    return node->current->TotalProfit();
  };
  trade(gxlib::future::Direction::Buy, 100.0, 3);
  position(3, 101.0);
  node_db->CommitRound();
  // Bought 3 at 100 with multiple 10, now at 101: a profit of 30 less 1.5 commission = 28.5.
  EXPECT_NEAR(total(), 3 * 10.0 * (101.0 - 100.0) - 1.5, 1e-9);
  trade(gxlib::future::Direction::Sell, 104.0, 2);
  position(1, 103.0);
  node_db->CommitRound();
  // Paid 300 and got 208 for two sold at 104, with one lot held at 103: 10 × 11 − 3.0 = 107.
  EXPECT_NEAR(total(), 10.0 * (-300.0 + 208.0 + 103.0) - 3.0, 1e-9);
  position(1, 90.0);  // a new price alone
  node_db->CommitRound();
  // Only the held lot's price moves: 10 × (−2) − 3.0 = −23.
  EXPECT_NEAR(total(), 10.0 * (-300.0 + 208.0 + 90.0) - 3.0, 1e-9);
}

// Few ids and narrow values, so the random steps hit the same entries and repeat values often.
ConsoleOrder RandomOrder(std::mt19937& random) {
  ConsoleOrder order;
  order.account_name = "alice";
  order.order_id = std::to_string(random() % 7);
  order.status = static_cast<uint8_t>(1 + random() % 2);
  order.limit_price = 100.0 + (random() % 3) * 5e-7;  // some moves stay under the tolerance
  order.volume_left = static_cast<int32_t>(random() % 3);
  return order;
}

TEST(WebConsoleSessionTest, PatchesFromChangesEqualTheWholeDocumentDiff) {
  // A fixed seed makes every run take the same 300 steps.
  std::mt19937 random(7);
  std::atomic<bool> paused{false};
  bool dirty = false;
  std::vector<std::string> sent;
  WebConsoleSession session(&paused, &dirty, [&sent](std::string text) { sent.push_back(std::move(text)); });
  // Starts empty, so the first expected message is the whole document sent as a patch.
  ConsoleData console;
  rapidjson::Document whole_last_sent;
  for (int step = 0; step < 300; ++step) {
    // Zero to three random changes per step, spread over orders, trades, positions and the
    // strategy counter.
    for (int change = static_cast<int>(random() % 4); change > 0; --change) {
      const int what = static_cast<int>(random() % 4);
      const std::string key = std::to_string(random() % 25);
      // Orders and trades get prefixed keys while positions use the bare number, so the three
      // kinds never share a key.
      if (what == 0) console.Put("o|" + key, RandomOrder(random));
      if (what == 1) {
        ConsoleTrade trade;
        trade.price = static_cast<double>(random() % 3);
        console.Put("t|" + key, trade);
      }
      if (what == 2) {
        ConsolePosition position;
        position.volume_long = static_cast<int32_t>(random() % 3);
        console.Put(key, position);
      }
      if (what == 3) console.strategy.order_count = static_cast<int32_t>(random() % 3);
    }
    rapidjson::Document whole;
    SerializeConsole(console, whole);
    // BuildPatchMessage also advances whole_last_sent, so the reference stays in step with what
    // the session has sent.
    const std::string expected = BuildPatchMessage(whole_last_sent, whole);
    // The session builds its message from the changes alone, and at each step it must match a diff
    // of the whole serialized document.
    ASSERT_EQ(session.BuildDiffMessage(console), expected) << "step " << step;
  }
}

TEST(WebConsoleSessionTest, AShortenedChangeLogStillGivesEachPeerItsPatch) {
  std::atomic<bool> paused{false};
  bool dirty = false;
  std::vector<std::string> sent;
  WebConsoleSession early(&paused, &dirty, [&sent](std::string text) { sent.push_back(std::move(text)); });
  ConsoleData console;
  ConsoleOrder order;
  console.Put("a", order);
  console.Put("b", order);
  // This peek sends the session its first document, and the next lines bring the reference to the
  // same point.
  early.HandleMessage(R"({"aid":"peek_message"})", console);
  rapidjson::Document whole_last_sent;
  rapidjson::Document whole;
  SerializeConsole(console, whole);
  BuildPatchMessage(whole_last_sent, whole);
  for (int at = 0; at < 5000; ++at) {
    order.volume_left = at;
    // 5000 changes spread over two keys, far more than the change log keeps.
    console.Put(at % 2 == 0 ? "b" : "c", order);
  }
  EXPECT_LE(console.ChangeLogLength(), 1100u);  // the repeated changes were dropped
  rapidjson::Document now;
  SerializeConsole(console, now);
  // Even after the log was shortened, the session's diff must equal the whole-document diff.
  EXPECT_EQ(early.BuildDiffMessage(console), BuildPatchMessage(whole_last_sent, now));
}

TEST(WebConsoleSessionTest, APeekLateInARunSerializesOnlyTheChangedEntries) {
  std::atomic<bool> paused{false};
  bool dirty = false;
  std::vector<std::string> sent;
  WebConsoleSession session(&paused, &dirty, [&sent](std::string text) { sent.push_back(std::move(text)); });
  ConsoleData console;
  ConsoleOrder order;
  // 5000 orders before the first peek, so the first answer has to serialize every one.
  for (int at = 0; at < 5000; ++at) console.Put("o" + std::to_string(at), order);
  session.HandleMessage(R"({"aid":"peek_message"})", console);
  ASSERT_EQ(sent.size(), 1u);
  const std::uint64_t first = session.EntriesSerialized();
  // The first answer serialized each of the 5000 entries once.
  EXPECT_EQ(first, 5000u);
  order.volume_left = 1;
  console.Put("o4321", order);
  session.HandleMessage(R"({"aid":"peek_message"})", console);
  ASSERT_EQ(sent.size(), 2u);
  // Only the changed member of the one changed entry is sent.
  EXPECT_EQ(sent[1], R"({"aid":"rtn_data","data":[{"orders":{"o4321":{"volume_left":1}}}]})");
  EXPECT_EQ(session.EntriesSerialized() - first, 2u);  // the entry now and as last sent
}

}  // namespace
}  // namespace LxKit2

// What an account does once logged in, against a real engine on a frozen
// clock: its notices, order insertion and cancellation with their
// placeholders, the per-account queries, the local simulated account's margin
// and commission settings and the direct counter's margin-rate query.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../engine/trading/futures_counter_texts.h"
#include "../../engine/trading/securities_counter_texts.h"
#include "accounts/account_notice_texts.h"
#include "accounts/account_waits.h"
#include "accounts/accounts_direct_counter.h"
#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_relay.h"
#include "accounts/accounts_simulated_service.h"
#include "accounts/lx_auth.h"
#include "gxlib/api.h"
#include "gxlib/time.h"

namespace {

using LxKit2::LxBaseAccount;
using LxKit2::NoticeCallback;
namespace future = gxlib::future;
namespace md = gxlib::md;

// An instrument that the tests subscribe to and order on.
constexpr char kRebar[] = "SHFE.rb2405";
// Left unsubscribed by most tests, so it can stand for an instrument the engine does not know yet.
constexpr char kMeal[] = "DCE.m2405";

// Local time text to epoch nanoseconds, for MockDateTime.
int64_t At(const char* local_time) { return gxlib::StringToEpochNano(local_time, nullptr, 8, 0); }

// Formats with "%f" as the notice lines do, giving six decimals; for example 35.5 becomes
// "35.500000".
std::string PriceText(double price) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", price);
  return text;
}

// A counter login that differs only in the user name. For an account that is only attached, the
// name becomes its key, as in "FRESH".
LxKit2::DirectCounterLogin CounterLogin(const std::string& user_name) {
  return {"tcp://127.0.0.1:9", "9999", "app", "code", user_name, "pw"};
}

class AccountsTrading : public testing::Test {
 protected:
  // The two variables are unset so the simulated counters stay local. Then sim_ ("SIM-A") is
  // logged in, which puts its connection line into notices_.
  void SetUp() override {
    gxlib::MockDateTime(At("2024-03-11 10:00:00"));
    unsetenv("LXKIT2_NZ_URL");
    unsetenv("LXKIT2_NZ_STOCK_URL");
    gxlib::LxApiOptions options;
    options.enable_local_simulator = true;
    options.enable_market_data = true;
    engine_ = gxlib::LxApi::Create(options, nullptr);
    Connect(sim_, notices_);
  }
  // Closes the engine first, then releases the frozen clock.
  void TearDown() override {
    engine_->Close();
    gxlib::MockDateTime(0);
  }

  // The API object's set-up steps for one account.
  void Connect(LxBaseAccount& account, std::vector<std::string>& notices) {
    Attach(account, notices);
    account.Login();
    account.StartOrderNotices(CollectInto(notices));
  }

  // Attaches the account and starts its notices without logging in; used for accounts whose login
  // the engine would refuse.
  void Attach(LxBaseAccount& account, std::vector<std::string>& notices) {
    account.AttachApi(engine_, nullptr);
    account.StartNotices(CollectInto(notices));
  }

  // The callback keeps a reference to notices, so the vector must outlive every account that is
  // given it.
  static NoticeCallback CollectInto(std::vector<std::string>& notices) {
    return [&notices](const std::string& text) { notices.push_back(text); };
  }

  // The object information is subscribed first, so the instrument node exists before it is put
  // into the quote subscription. The instrument's latest record is returned.
  std::shared_ptr<const md::Instrument> Subscribe(const std::string& symbol) {
    auto info = std::make_shared<md::SubscribeObjectInfo>("info-" + symbol);
    info->symbols = {symbol};
    LxKit2::SendAndWait(engine_, info);
    auto quote = std::make_shared<md::SubscribeQuote>("quote-" + symbol);
    quote->instruments.insert(engine_->GetNodeDb()->FindNode<md::Instrument>(symbol));
    LxKit2::SendAndWait(engine_, quote);
    return engine_->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest;
  }

  // The symbol is split at its first dot, for example "SHFE.rb2405" gives "SHFE" and "rb2405". An
  // empty order_id leaves the choice of id to the account.
  std::shared_ptr<future::InsertOrder> Buy(const std::string& symbol, double price, int32_t volume = 1,
                                           const std::string& order_id = "") {
    auto command = std::make_shared<future::InsertOrder>(sim_.Key());
    const auto dot = symbol.find('.');
    command->exchange_id = symbol.substr(0, dot);
    command->instrument_id = symbol.substr(dot + 1);
    command->order_id = order_id;
    command->direction = static_cast<uint8_t>(future::Direction::Buy);
    command->offset = static_cast<uint8_t>(future::Offset::Open);
    command->volume = volume;
    command->price_type = static_cast<uint8_t>(future::PriceType::Limit);
    command->limit_price = price;
    command->volume_condition = static_cast<uint8_t>(future::VolumeCondition::Any);
    command->time_condition = static_cast<uint8_t>(future::TimeCondition::GFD);
    return command;
  }

  // Writes a hand-made record under the store mutex, the same one the engine uses, and replaces
  // any record with the same key.
  template <class Record>
  gxlib::ContentNodePtr<Record> Write(Record record) {
    std::lock_guard lock(gxlib::StoreMutex(*engine_));
    return engine_->GetNodeDb()->ReplaceRecord<Record>(std::make_shared<Record>(std::move(record)));
  }

  // Non-blocking polls; each processes whatever the engine has ready.
  void Rounds(int count) {
    for (int i = 0; i < count; ++i) engine_->Poll(false);
  }

  std::shared_ptr<gxlib::LxApi> engine_;
  // Every AccountsTrading test starts with this account logged in, with 10,000,000.
  LxKit2::LxSim sim_{10'000'000.0, "SIM-A"};
  std::vector<std::string> notices_;
};

// --- order notices ------------------------------------------------------------------

TEST_F(AccountsTrading, AnOrderPostsALineWhenNewAndWhenItsStatusChangesOnly) {
  const auto quote = Subscribe(kRebar);
  notices_.clear();
  const auto node = sim_.SendInsertOrder(Buy(kRebar, quote->lower_limit), nullptr);
  ASSERT_NE(node, nullptr);
  const std::string line = "通知: 账户 SIM-A, 订单号:" + node->latest->order_id +
                           ", 合约代码:SHFE.rb2405, 开平:OPEN, 方向:BUY, 委托数量:1, 未成交数量:1, 价格:" +
                           PriceText(quote->lower_limit);
  EXPECT_EQ(notices_, std::vector<std::string>{line + ", 状态:ALIVE, 信息:" + node->latest->last_msg});

  // Three rounds with no changes must add nothing after the insertion line.
  Rounds(3);
  EXPECT_EQ(notices_.size(), 1u) << "rounds that change nothing post nothing";

  // SendCancelOrder returns at once, so the order is still alive; the wait below ends when it has
  // finished.
  sim_.SendCancelOrder(node->latest->order_id, nullptr);
  EXPECT_EQ(node->latest->status, future::OrderStatus::Alive) << "the cancellation is not awaited";
  LxKit2::WaitUntil(engine_, [&] { return node->latest->status == future::OrderStatus::Finished; });
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[1], line + ", 状态:FINISHED, 信息:" + node->latest->last_msg);
}

// A hand-written order of the account, replaced by a changed copy in a later
// round: only a change of volume left or status is worth a line.
struct OrderChange {
  const char* name;
  std::function<void(future::Order&)> change;
  // The number of notice lines that the rewrite must post.
  size_t lines;
};

class OrderChangeNotice : public AccountsTrading, public testing::WithParamInterface<OrderChange> {};

// notices_ is not cleared after SetUp, so the first round leaves two lines: the connection line
// and the new order's line.
TEST_P(OrderChangeNotice, PostsALineOnlyForVolumeLeftOrStatus) {
  future::Order order;
  order.user_key = sim_.Key();
  order.order_id = "H1";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2405";
  order.direction = future::Direction::Sell;
  order.offset = future::Offset::Close;
  order.volume_orign = 4;
  order.volume_left = 4;
  order.limit_price = 70000;
  Write(order);
  Rounds(1);
  ASSERT_EQ(notices_.size(), 2u) << "the connection line and the new order's line";
  notices_.clear();

  // The same key is written again, so the engine sees a change to the existing order.
  GetParam().change(order);
  Write(order);
  Rounds(1);
  EXPECT_EQ(notices_.size(), GetParam().lines);
}

// Price and message changes post nothing. A record under another key is not this account's order,
// even with its volume left changed.
INSTANTIATE_TEST_SUITE_P(
    Changes, OrderChangeNotice,
    testing::Values(OrderChange{"LimitPrice", [](future::Order& o) { o.limit_price = 70010; }, 0},
                    OrderChange{"LastMessage", [](future::Order& o) { o.last_msg = "排队中"; }, 0},
                    OrderChange{"VolumeLeft", [](future::Order& o) { o.volume_left = 1; }, 1},
                    OrderChange{"Status", [](future::Order& o) { o.status = future::OrderStatus::Finished; }, 1},
                    OrderChange{"OtherAccountsOrder",
                                [](future::Order& o) {
                                  o.user_key = "SOMEONE-ELSE";
                                  o.volume_left = 0;
                                },
                                0}),
    [](const testing::TestParamInfo<OrderChange>& info) { return std::string(info.param.name); });

// The relay account is only attached. The written order posts no line, but the connection line and
// the engine notice are both posted under its key.
TEST_F(AccountsTrading, RelayAccountsPostConnectionAndEngineNoticesButNoOrderLines) {
  LxKit2::LxAccount relay("9999", "RELAY-1", "pw", 0, "wss://127.0.0.1:9/relay", "02:00:00:00:00:01");
  std::vector<std::string> relay_notices;
  Attach(relay, relay_notices);
  relay.StartOrderNotices(CollectInto(relay_notices));
  future::Order order;
  order.user_key = "RELAY-1";
  order.order_id = "R1";
  Write(order);
  future::Notice notice;
  notice.user_key = "RELAY-1";
  notice.content = "结算单已确认";
  Write(notice);
  Rounds(1);
  EXPECT_EQ(relay_notices, (std::vector<std::string>{"通知: 账户 RELAY-1 与交易服务器的网络连接已建立.",
                                                      "通知: 账户 RELAY-1 结算单已确认"}));
}

// The notice is written under SIM-B, yet both attached accounts post it, each under its own key.
TEST_F(AccountsTrading, EveryAccountPostsEveryEngineNoticeUnderItsOwnKey) {
  LxKit2::LxSim other(10'000'000.0, "SIM-B");
  std::vector<std::string> other_notices;
  Attach(other, other_notices);
  notices_.clear();
  other_notices.clear();
  future::Notice notice;
  notice.user_key = "SIM-B";
  notice.notice_id = 7;
  notice.content = "风险提示";
  Write(notice);
  Rounds(1);
  EXPECT_EQ(notices_, std::vector<std::string>{"通知: 账户 SIM-A 风险提示"});
  EXPECT_EQ(other_notices, std::vector<std::string>{"通知: 账户 SIM-B 风险提示"});
}

// --- order insertion ----------------------------------------------------------------------

TEST_F(AccountsTrading, EachRefusedOrderWithoutEngineRecordGetsItsOwnPlaceholder) {
  notices_.clear();
  const auto first = sim_.SendInsertOrder(Buy("SHFE.nosuch1", 100.0, 2), nullptr);
  const auto second = sim_.SendInsertOrder(Buy("SHFE.nosuch2", 200.0, 3), nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  const std::string prefix = "lxkit2|" + sim_.AddressText() + "|";
  EXPECT_EQ(first->latest->order_id, prefix + "1");
  EXPECT_EQ(second->latest->order_id, prefix + "2");
  EXPECT_EQ(first->latest->last_msg, gxlib::futures_counter::UnknownInstrumentText("SHFE.nosuch1"))
      << "an earlier placeholder keeps its own refusal";
  EXPECT_EQ(second->latest->last_msg, gxlib::futures_counter::UnknownInstrumentText("SHFE.nosuch2"));
  const future::Order& placeholder = *second->latest;
  EXPECT_EQ(placeholder.UserKey(), "SIM-A");
  EXPECT_EQ(placeholder.Symbol(), "SHFE.nosuch2");
  EXPECT_EQ(placeholder.status, future::OrderStatus::Finished);
  EXPECT_EQ(placeholder.volume_orign, 3);
  EXPECT_EQ(placeholder.volume_left, 3);
  EXPECT_EQ(placeholder.direction, future::Direction::Buy);
  EXPECT_EQ(placeholder.offset, future::Offset::Open);
  EXPECT_EQ(placeholder.price_type, future::PriceType::Limit);
  EXPECT_EQ(placeholder.time_condition, future::TimeCondition::GFD);
  EXPECT_DOUBLE_EQ(placeholder.limit_price, 200.0);
  const auto& orders = sim_.GetOrders(0);
  EXPECT_EQ(orders.count(prefix + "1") + orders.count(prefix + "2"), 2u);
  // The round posts one order line for each placeholder and no separate line for the refusal.
  Rounds(1);
  EXPECT_EQ(notices_.size(), 2u) << "the placeholders' own order lines, no insertion-failure line";
}

// A second insert with the taken id "DUP" returns the node of the first insert and reports the
// refusal through the given callback.
TEST_F(AccountsTrading, RefusedOrderWithEngineRecordReturnsThatRecordAndPostsTheFailure) {
  const auto quote = Subscribe(kRebar);
  const auto taken = sim_.SendInsertOrder(Buy(kRebar, quote->lower_limit, 1, "DUP"), nullptr);
  ASSERT_NE(taken, nullptr);
  std::vector<std::string> failures;
  const auto again = sim_.SendInsertOrder(Buy(kRebar, quote->lower_limit, 1, "DUP"), CollectInto(failures));
  EXPECT_EQ(again, taken);
  EXPECT_EQ(failures, std::vector<std::string>{"通知: 账户:SIM-A 下单失败, 委托单编号:DUP, " +
                                               gxlib::futures_counter::DuplicateOrderIdText("DUP")});
}

// --- queries ----------------------------------------------------------------------------------

TEST_F(AccountsTrading, AccountWithoutFundsRecordGetsAnEmptyOneOfItsUnit) {
  LxKit2::LxCtp fresh(CounterLogin("FRESH"), 4);
  std::vector<std::string> ignored;
  Attach(fresh, ignored);
  const auto node = fresh.GetAccount(0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->key, "FRESH|4|CNY");
  EXPECT_EQ(node->latest->Currency(), "CNY");
  EXPECT_EQ(node->latest->UserID(), "FRESH");
  EXPECT_EQ(node->latest->unit_id, 4);
  EXPECT_EQ(fresh.GetAccount(4), node) << "the same record, now from the view";
}

// A USD record does not count as the account's funds, so a CNY record is still made.
TEST_F(AccountsTrading, AccountWithFundsOfAnotherCurrencyOnlyStillGetsItsCnyRecord) {
  LxKit2::LxCtp fresh(CounterLogin("DOLLARS"), 0);
  std::vector<std::string> ignored;
  Attach(fresh, ignored);
  future::Account dollars;
  dollars.user_key = "DOLLARS";
  dollars.currency = "USD";
  Write(dollars);
  const auto node = fresh.GetAccount(0);
  EXPECT_EQ(node->key, "DOLLARS|0|CNY");
  EXPECT_EQ(node->latest->Currency(), "CNY");
}

// A position that does not exist yet is made empty and linked to the subscribed instrument, and
// the same node is returned on the next call.
TEST_F(AccountsTrading, PositionWithoutRecordIsAnEmptyOneLinkedToItsInstrument) {
  Subscribe(kMeal);
  const auto node = sim_.GetPosition(kMeal, 0);
  ASSERT_NE(node, nullptr);
  const future::Position& position = *node->latest;
  EXPECT_EQ(position.ExchangeID(), "DCE");
  EXPECT_EQ(position.InstrumentID(), "m2405");
  EXPECT_EQ(position.UserID(), "SIM-A");
  EXPECT_EQ(position.VolumeLong() + position.VolumeShort(), 0);
  EXPECT_EQ(position.instrument, engine_->GetNodeDb()->FindNode<md::Instrument>(kMeal));
  EXPECT_EQ(position.instrument_key, kMeal);
  EXPECT_EQ(sim_.GetPosition(kMeal, 0), node);

  // A symbol without a dot gives the whole text as both exchange and instrument, and no instrument
  // link.
  const auto odd = sim_.GetPosition("nodot", 0)->latest;
  EXPECT_EQ(odd->ExchangeID(), "nodot");
  EXPECT_EQ(odd->InstrumentID(), "nodot");
  EXPECT_EQ(odd->instrument, nullptr);
  EXPECT_EQ(odd->instrument_key, "");
}

// Three units are written for each of two accounts. PLAIN (unit 0) sees the orders and trades of
// every unit but only its unit-0 positions; UNIT3 sees only unit 3 through 0, while an explicit 5
// reads unit 5.
TEST_F(AccountsTrading, OrdersPositionsAndTradesFollowTheResolvedUnit) {
  LxKit2::LxCtp plain(CounterLogin("PLAIN"), 0);
  LxKit2::LxCtp unit_three(CounterLogin("UNIT3"), 3);
  std::vector<std::string> ignored;
  Attach(plain, ignored);
  Attach(unit_three, ignored);
  for (const char* key : {"PLAIN", "UNIT3"}) {
    for (const int32_t unit : {0, 3, 5}) {
      future::Order order;
      order.user_key = key;
      order.unit_id = unit;
      order.order_id = "O" + std::to_string(unit);
      Write(order);
      future::Trade trade;
      trade.user_key = key;
      trade.unit_id = unit;
      trade.exchange_trade_id = "T" + std::to_string(unit);
      Write(trade);
      future::Position position;
      position.user_key = key;
      position.unit_id = unit;
      position.exchange_id = "SHFE";
      position.instrument_id = "cu240" + std::to_string(unit);
      Write(position);
    }
  }
  // Collects the map keys in iteration order.
  const auto keys = [](const auto& map) {
    std::vector<std::string> found;
    for (const auto& [key, node] : map) found.emplace_back(key);
    return found;
  };
  EXPECT_EQ(keys(plain.GetOrders(0)), (std::vector<std::string>{"O0", "O3", "O5"}));
  EXPECT_EQ(keys(plain.GetTrades(0)), (std::vector<std::string>{"T0", "T3", "T5"}));
  EXPECT_EQ(keys(plain.GetPositions(0)), std::vector<std::string>{"SHFE.cu2400"});
  EXPECT_EQ(keys(unit_three.GetOrders(0)), std::vector<std::string>{"O3"});
  EXPECT_EQ(keys(unit_three.GetTrades(5)), std::vector<std::string>{"T5"});
  EXPECT_EQ(keys(unit_three.GetPositions(0)), std::vector<std::string>{"SHFE.cu2403"});
  // Repeated calls return the same view object.
  EXPECT_EQ(&plain.GetOrders(0), &plain.GetOrders(0)) << "one view per unit";
  // For a unit-0 account, asking for another unit throws; sim_ does the same for trades.
  EXPECT_THROW(plain.GetOrders(3), std::invalid_argument);
  EXPECT_THROW(sim_.GetTrades(3), std::invalid_argument);
  EXPECT_EQ(plain.GetTrade("T3")->latest->unit_id, 3);
  EXPECT_EQ(plain.GetTrade("nosuch"), nullptr);
}

// --- local simulated account settings -----------------------------------------------------------

class CloseTodayOutsideShfe : public testing::TestWithParam<const char*> {};

// The check on the symbol runs before the check on attachment, so an unattached account gets the
// close-today refusal for each symbol that is not SHFE, including the lowercase and bare forms.
TEST_P(CloseTodayOutsideShfe, IsRefusedBeforeAnythingIsSent) {
  LxKit2::LxSim unattached(10'000'000.0, "LOOSE");
  try {
    unattached.SetCommission(GetParam(), 1.0, "CLOSETODAY");
    FAIL() << "accepted " << GetParam();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "非上期所合约不支持平今 CLOSETODAY.");
  }
}

INSTANTIATE_TEST_SUITE_P(Symbols, CloseTodayOutsideShfe, testing::Values("DCE.m2405", "shfe.rb2405", "rb2405"));

// Each type reads back its own setting, or the instrument's commission while unset. "ALL" reads
// the instrument's value, but setting it sets all three types.
TEST_F(AccountsTrading, CommissionsReadBackPerTypeAndFallBackToTheInstrument) {
  const double instrument_commission = Subscribe(kRebar)->Contract().commission;
  ASSERT_TRUE(std::isfinite(instrument_commission));
  EXPECT_DOUBLE_EQ(sim_.SetCommission(kRebar, 5.0, "OPEN"), 5.0);
  EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, "OPEN"), 5.0);
  EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, "CLOSE"), instrument_commission) << "close is still unset";
  EXPECT_DOUBLE_EQ(sim_.SetCommission(kRebar, 3.0, "CLOSETODAY"), 3.0);
  EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, "CLOSETODAY"), 3.0);
  EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, "ALL"), instrument_commission);
  EXPECT_DOUBLE_EQ(sim_.SetCommission(kRebar, 7.0, "ALL"), 7.0);
  for (const char* type : {"OPEN", "CLOSE", "CLOSETODAY"}) EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, type), 7.0);
  // A lowercase type returns the value passed in but changes no setting.
  EXPECT_DOUBLE_EQ(sim_.SetCommission(kRebar, 9.0, "open"), 9.0) << "an unknown type changes nothing";
  EXPECT_DOUBLE_EQ(sim_.GetCommission(kRebar, "OPEN"), 7.0);
}

// The instrument is unknown before the call; the commission call fetches its information, so a
// finite value comes back.
TEST_F(AccountsTrading, CommissionOfAnInstrumentNotYetKnownSubscribesItsInformation) {
  ASSERT_EQ(engine_->GetNodeDb()->FindNode<md::Instrument>(kMeal), nullptr);
  EXPECT_TRUE(std::isfinite(sim_.GetCommission(kMeal, "ALL")));
}

// Until it is set, the margin is the instrument's own.
TEST_F(AccountsTrading, MarginReadsBackTheSettingAndFallsBackToTheInstrument) {
  const double instrument_margin = Subscribe(kRebar)->Contract().margin;
  EXPECT_DOUBLE_EQ(sim_.GetMargin(kRebar), instrument_margin);
  EXPECT_DOUBLE_EQ(sim_.SetMargin(kRebar, 12345.0), 12345.0);
  EXPECT_DOUBLE_EQ(sim_.GetMargin(kRebar), 12345.0);
}

// Unlike the commission, the margin of an instrument the engine does not know is not fetched; the
// call throws instead.
TEST_F(AccountsTrading, MarginOfAnUnknownInstrumentIsAnError) {
  EXPECT_THROW(sim_.GetMargin(kMeal), std::runtime_error);
}

// The engine's texts are raised as they are: a symbol without an exchange, and a negative
// commission.
TEST_F(AccountsTrading, SettingsTheEngineRefusesRaiseTheEngineText) {
  try {
    sim_.SetMargin("rb2405", 1.0);
    FAIL() << "the margin was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), gxlib::futures_counter::SymbolFormatText("rb2405"));
  }
  try {
    sim_.SetCommission(kRebar, -1.0, "ALL");
    FAIL() << "the commission was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), gxlib::futures_counter::RateValueText("手续费", -1.0));
  }
}

// Each of the four calls must fail with the fixed text when no engine is attached.
TEST(LxSimSettings, NeedAnAttachedAccount) {
  LxKit2::LxSim loose(10'000'000.0, "LOOSE");
  const std::vector<std::function<void()>> calls{
      [&] { loose.SetMargin(kRebar, 1.0); },
      [&] { loose.GetMargin(kRebar); },
      [&] { loose.SetCommission(kRebar, 1.0, "ALL"); },
      [&] { loose.GetCommission(kRebar, "OPEN"); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "a call went through";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "LxApi 实例未正确初始化.");
    }
  }
}

// The constructor rejects NaN and both infinities.
TEST(LxSimSettings, RefusesAnInitialBalanceThatIsNotFinite) {
  for (const double balance : {NAN, INFINITY, -INFINITY}) {
    EXPECT_THROW(LxKit2::LxSim(balance, ""), std::invalid_argument);
  }
}

// Before any report is set, a default one is returned, not null; SetProfitReport replaces it with
// the given object.
TEST(LxSimSettings, ProfitReportStartsEmptyAndIsReplaced) {
  LxKit2::LxSim sim(10'000'000.0, "");
  const auto empty = sim.GetProfitReport();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->balance, 0.0);
  EXPECT_EQ(empty->lxkit_punchline, "");
  auto report = LxKit2::MakeProfitReport();
  report->balance = 1.5;
  sim.SetProfitReport(report);
  EXPECT_EQ(sim.GetProfitReport(), report);
}

// --- direct counter margin rates -----------------------------------------------------------------

TEST_F(AccountsTrading, MarginRatesAreAskedOnceAndThenReadFromTheRateRecord) {
  LxKit2::LxSim counter_side(10'000'000.0, "CTP-USER");
  std::vector<std::string> ignored;
  Connect(counter_side, ignored);
  LxKit2::LxCtp ctp(CounterLogin("CTP-USER"), 0);
  ctp.AttachApi(engine_, nullptr);
  Subscribe(kRebar);
  std::vector<std::string> failures;
  const std::vector<double> rates = ctp.GetMarginRates(engine_, kRebar, CollectInto(failures));
  const auto rate = engine_->GetNodeDb()->FindNode<future::Rate>("CTP-USER|rb2405");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rates, (std::vector<double>{rate->latest->LongMarginRate(), rate->latest->ShortMarginRate()}));
  EXPECT_GT(rates[0], 0.0);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ctp.GetMarginRates(engine_, kRebar, CollectInto(failures)), rates);
}

// --- securities orders ---------------------------------------------------------------------------

class SecuritiesOrders : public AccountsTrading {
 protected:
  // APPDATA is saved and pointed at a directory for this process, so the stock user's local store
  // is created there.
  void SetUp() override {
    AccountsTrading::SetUp();
    config_dir_ = std::filesystem::temp_directory_path() / ("lxkit2-securities-" + std::to_string(getpid()));
    std::filesystem::create_directories(config_dir_);
    if (const char* appdata = std::getenv("APPDATA")) old_appdata_ = appdata;
    setenv("APPDATA", config_dir_.c_str(), 1);
    stock_.SetAuth(std::make_shared<LxAuth>("stock-trader", "secret", ""));
    Connect(stock_, stock_notices_);
    // Cleared after login, so each test sees only its own notices.
    stock_notices_.clear();
  }
  void TearDown() override {
    // Restores the saved value, or unsets APPDATA if there was none, before the directory is
    // removed.
    old_appdata_ ? setenv("APPDATA", old_appdata_->c_str(), 1) : unsetenv("APPDATA");
    std::filesystem::remove_all(config_dir_);
    AccountsTrading::TearDown();
  }

  // A 100-share buy at 10.0 under the stock account's key.
  std::shared_ptr<gxlib::security::InsertOrder> BuyShares(const std::string& symbol) {
    auto command = std::make_shared<gxlib::security::InsertOrder>(stock_.Key());
    const auto dot = symbol.find('.');
    command->exchange_id = symbol.substr(0, dot);
    command->instrument_id = symbol.substr(dot + 1);
    command->volume = 100;
    command->limit_price = 10.0;
    return command;
  }

  std::filesystem::path config_dir_;
  std::optional<std::string> old_appdata_;
  LxKit2::LxNzStock stock_{0, ""};
  std::vector<std::string> stock_notices_;
};

// Unlike the futures case, each refused securities order also posts a notice. Placeholder ids are
// numbered from 1, and the first one can be looked up by its id.
TEST_F(SecuritiesOrders, EachRefusedOrderWithoutEngineRecordGetsItsOwnPlaceholderAndANotice) {
  const auto first = stock_.SendSecurityInsertOrder(BuyShares("SSE.999991"), CollectInto(stock_notices_));
  const auto second = stock_.SendSecurityInsertOrder(BuyShares("SSE.999992"), CollectInto(stock_notices_));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const std::string prefix = "lxkit2|" + stock_.AddressText() + "|";
  EXPECT_EQ(first->latest->order_id, prefix + "1");
  EXPECT_EQ(second->latest->order_id, prefix + "2");
  const std::string first_error = gxlib::securities_counter::UnknownInstrumentText("SSE.999991");
  const std::string second_error = gxlib::securities_counter::UnknownInstrumentText("SSE.999992");
  EXPECT_EQ(first->latest->status_msg, first_error);
  EXPECT_EQ(second->latest->status_msg, second_error);
  EXPECT_EQ(second->latest->status, gxlib::security::kOrderStatusFinished);
  EXPECT_EQ(second->latest->volume_orign, 100);
  EXPECT_EQ(second->latest->volume_left, 100);
  EXPECT_EQ(stock_.GetSecurityOrder(prefix + "1"), first);
  EXPECT_EQ(stock_notices_, (std::vector<std::string>{"通知: 下单失败, 委托单ID:" + prefix + "1, " + first_error,
                                                      "通知: 下单失败, 委托单ID:" + prefix + "2, " + second_error}));
}

// Cancelling an unknown order posts the refusal with the id.
TEST_F(SecuritiesOrders, RefusedCancellationPostsANotice) {
  stock_.SendSecurityCancelOrder("NOPE", CollectInto(stock_notices_));
  EXPECT_EQ(stock_notices_, std::vector<std::string>{"通知: 撤单失败, 委托单号:NOPE, " +
                                                     gxlib::securities_counter::OrderNotFoundText("NOPE")});
}

// Lookups of unknown records return null, and no record is created in the engine under the
// composite key.
TEST_F(SecuritiesOrders, LookupsOfUnknownRecordsFindNothingAndWriteNothing) {
  EXPECT_EQ(stock_.GetSecurityOrder("NOPE"), nullptr);
  EXPECT_EQ(stock_.GetSecurityPosition("SSE.600000"), nullptr);
  EXPECT_EQ(engine_->GetNodeDb()->FindNode<gxlib::security::Order>(stock_.Key() + "|NOPE"), nullptr);
}

// A buy of any price fills completely. The single trade is found under its "key|trade id" and
// under the bare id, and no notice is posted.
TEST_F(SecuritiesOrders, TradesAreFoundByTheirKeyAndByTheirBareId) {
  Subscribe("SSE.510300");
  auto command = BuyShares("SSE.510300");
  command->price_type = gxlib::security::InsertOrder::kPriceTypeAny;  // fills at the ask
  command->limit_price = std::numeric_limits<double>::quiet_NaN();
  const auto order = stock_.SendSecurityInsertOrder(command, CollectInto(stock_notices_));
  ASSERT_NE(order, nullptr);
  ASSERT_EQ(order->latest->volume_left, 0) << order->latest->status_msg;

  const auto& trades = stock_.GetSecurityTrades();
  ASSERT_EQ(trades.size(), 1u);
  const std::string key(trades.begin()->first);
  const auto& trade = trades.begin()->second;
  EXPECT_EQ(key, stock_.Key() + "|" + trade->latest->trade_id);
  EXPECT_EQ(stock_.GetSecurityTrade(trade->latest->trade_id), trade);
  EXPECT_EQ(stock_.GetSecurityTrade(key), trade);
  EXPECT_EQ(stock_.GetSecurityTrade("NOPE"), nullptr);
  EXPECT_EQ(stock_.GetSecurityTrade(stock_.Key() + "|NOPE"), nullptr);
  EXPECT_EQ(stock_.GetSecurityOrders().count(stock_.Key() + "|" + order->latest->order_id), 1u);
  EXPECT_EQ(stock_.GetSecurityPositions().count(stock_.Key() + "|SSE.510300"), 1u);
  EXPECT_TRUE(stock_notices_.empty());
}

// --- notice texts ------------------------------------------------------------------------------------

TEST(AccountNoticeTexts, OrderChangeLineOfAWaitingOrder) {
  future::Order order;
  order.user_key = "A1";
  order.order_id = "O1";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu";
  order.offset = future::Offset::Open;
  order.direction = future::Direction::Buy;
  order.volume_orign = 2;
  order.volume_left = 2;
  order.limit_price = 35.5;
  order.status = future::OrderStatus::Alive;
  // When the last message is empty, the line ends at the status and has no information part.
  EXPECT_EQ(LxKit2::OrderChangeNoticeText("A1", order, order),
            "通知: 账户 A1, 订单号:O1, 合约代码:SHFE.cu, 开平:OPEN, 方向:BUY, 委托数量:2, 未成交数量:2, "
            "价格:35.500000, 状态:ALIVE");
  future::Order latest = order;
  latest.status = future::OrderStatus::Finished;
  latest.last_msg = "已撤单";
  order.last_msg = "未成交";
  // The status and message come from the latest record, so the line shows its last message and not
  // the older one.
  EXPECT_EQ(LxKit2::OrderChangeNoticeText("A1", order, latest),
            "通知: 账户 A1, 订单号:O1, 合约代码:SHFE.cu, 开平:OPEN, 方向:BUY, 委托数量:2, 未成交数量:2, "
            "价格:35.500000, 状态:FINISHED, 信息:已撤单");
}

}  // namespace

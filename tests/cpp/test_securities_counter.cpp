/*
 * Drives the simulated securities counter service through its EngineService calls, with a fixture
 * that owns a record database, chart stores and a clock the tests move by hand. Commands go in
 * through Accept, and Poll mirrors the engine by calling ApplyDue only when NextEventTime is due,
 * so quotes placed with PutInstrument act on the next poll. Results are read back as the latest
 * records of accounts, positions, orders and trades. Trading tests log in first, then move now_,
 * replace quotes and poll in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../engine/trading/securities_counter_service.h"
#include "../../engine/trading/securities_counter_texts.h"
#include "../../engine/trading/securities_fees.h"
#include "../../engine/trading/securities_login.h"
#include "gxlib/history_store.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"
#include "full_paper_store.h"
#include "private_data_directory.h"

namespace {

using namespace gxlib;
namespace sc = gxlib::securities_counter;

// The account key doubles as the login user name and as the first part of every Account, Position
// and Order key the helpers look up.
constexpr char kAccountKey[] = "u1-sim-securities";
constexpr char kStock[] = "SSE.600000";
constexpr char kFuture[] = "SHFE.cu2405";
// Starting funds of a fresh login; the first login test asserts that every balance equals it.
constexpr double kStart = 10'000'000.0;

// Every time in the tests goes through this, so now_, quote datetimes and expected trade times
// share one scale.
int64_t LocalTime(const char* text) { return StringToEpochNano(text, nullptr, 8, 0); }

// Top-of-book values PutInstrument writes; the defaults give a 10.00 ask with deep volume, so a
// limit buy at 10.00 or higher fills as soon as it is entered.
struct QuoteLevels {
  double last = 10.00;
  double bid = 9.99;
  double ask = 10.00;
  int32_t bid_volume = 50'000'000;
  int32_t ask_volume = 50'000'000;
  // Copied onto the instrument record; the made-up-open test sets it to show a resting buy filling
  // at that open's price.
  bool opens_made_up_bar = false;
};

// Keeps the remote-service setting out of the tests that do not set it, and
// restores it afterwards.
class RemoteServiceSetting {
 public:
  // Saves any value present and then unsets it; as the first member, this runs before the fixture
  // constructor builds the service.
  RemoteServiceSetting() {
    if (const char* value = std::getenv(sc::kRemoteServiceVariable)) saved_ = value;
    unsetenv(sc::kRemoteServiceVariable);
  }
  // Puts back the saved value, or leaves the variable unset if there was none, so a test's own
  // setting does not carry into the next test.
  ~RemoteServiceSetting() {
    if (saved_) {
      setenv(sc::kRemoteServiceVariable, saved_->c_str(), 1);
    } else {
      unsetenv(sc::kRemoteServiceVariable);
    }
  }
  // An empty value means unset, matching the "" rows of the login refusal table.
  void Set(const std::string& value) const {
    if (value.empty()) {
      unsetenv(sc::kRemoteServiceVariable);
    } else {
      setenv(sc::kRemoteServiceVariable, value.c_str(), 1);
    }
  }

 private:
  std::optional<std::string> saved_;
};

class SecuritiesCounter : public ::testing::Test {
 protected:
  // Built with the local simulator on; tests that need other options or a close-price lookup
  // replace service_ before their first command.
  SecuritiesCounter() {
    LxApiOptions options;
    options.enable_local_simulator = true;
    service_ = sc::MakeSecuritiesCounterService(options);
  }

  // Built fresh on each call so it carries the current now_; commands the service submits, such as
  // quote subscriptions, are collected in submitted_ rather than run.
  EngineContext Context() {
    return EngineContext{db_, klines_, ticks_, history_, nullptr, now_,
                         [this](std::shared_ptr<UserCommand> command) { submitted_.push_back(std::move(command)); }};
  }

  // What the engine does in a poll: applies the service when it says it has work.
  void Poll() {
    EngineContext context = Context();
    // ApplyDue runs only when the service reports a time at or before now_; an empty result means
    // nothing is scheduled.
    const std::optional<int64_t> next = service_->NextEventTime(context);
    if (next && *next <= now_) service_->ApplyDue(context);
  }

  template <class Command>
  std::shared_ptr<Command> Send(std::shared_ptr<Command> command) {
    EngineContext context = Context();
    // Accept is expected to take every command, refused ones too: a refusal shows in the command's
    // error fields, as ExpectRefused checks after Send.
    EXPECT_TRUE(service_->Accept(command, context));
    return command;
  }

  std::shared_ptr<security::ReqLogin> Login() {
    auto command = std::make_shared<security::ReqLogin>(kAccountKey);
    // Picks the simulated backend by its constant, unlike the refusal table, which passes raw
    // backend numbers.
    command->backend = security::backend::kSimulatedService;
    command->user_name = kAccountKey;
    return Send(command);
  }

  std::shared_ptr<security::InsertOrder> Insert(int32_t direction, int32_t volume, std::optional<double> limit,
                                                const std::string& symbol = kStock) {
    auto command = std::make_shared<security::InsertOrder>(kAccountKey);
    // Splits at the first dot into exchange and instrument ids, as SSE.600000 becomes SSE and
    // 600000.
    const auto dot = symbol.find('.');
    command->exchange_id = symbol.substr(0, dot);
    command->instrument_id = symbol.substr(dot + 1);
    command->direction = direction;
    command->volume = volume;
    // No limit makes a market order, and limit_price is then left at its default.
    command->price_type = limit ? security::kPriceTypeLimit : security::kPriceTypeAny;
    if (limit) command->limit_price = *limit;
    return Send(command);
  }
  std::shared_ptr<security::InsertOrder> Buy(int32_t volume, std::optional<double> limit) {
    return Insert(security::kDirectionBuy, volume, limit);
  }
  std::shared_ptr<security::InsertOrder> Sell(int32_t volume, std::optional<double> limit) {
    return Insert(security::kDirectionSell, volume, limit);
  }

  std::shared_ptr<security::CancelOrder> Cancel(const std::string& order_id) {
    auto command = std::make_shared<security::CancelOrder>(kAccountKey);
    command->order_id = order_id;
    return Send(command);
  }

  // Each call builds a whole new record, so a quote never merges with the previous one; tick 0.01,
  // multiple 1 and, when quoted, limits 9.00 to 11.00 are fixed for every symbol.
  void PutInstrument(const std::string& symbol, md::ProductClass product_class, const QuoteLevels& levels,
                     bool quoted = true) {
    auto record = std::make_shared<md::Instrument>();
    const auto dot = symbol.find('.');
    record->symbol = symbol;
    record->exchange_id = symbol.substr(0, dot);
    record->instrument_id = symbol.substr(dot + 1);
    record->product_class = product_class;
    record->price_tick = 0.01;
    record->volume_multiple = 1;
    // Every instrument shares contract_, so a fixture that sets trading periods before quoting
    // gives them to all symbols.
    record->contract = contract_;
    // An unquoted record has no datetime or prices; the subscription test shows the counter then
    // waits and asks for a quote.
    if (quoted) {
      record->datetime = now_;
      record->exchange_time = "10:00:00.000000";
      record->last_price = levels.last;
      record->bid_price[0] = levels.bid;
      record->bid_volume[0] = levels.bid_volume;
      record->ask_price[0] = levels.ask;
      record->ask_volume[0] = levels.ask_volume;
      record->opens_made_up_bar = levels.opens_made_up_bar;
      record->lower_limit = 9.00;
      record->upper_limit = 11.00;
    }
    // Stored as an immutable record; changing a quote means replacing it with a new one.
    db_.ReplaceRecord(std::shared_ptr<const md::Instrument>(std::move(record)));
  }
  void Quote(const QuoteLevels& levels) { PutInstrument(kStock, md::ProductClass::Stock, levels); }

  // Holds at least `volume` shares, bought in whole lots the day before at
  // 10.00, on the morning of the next day.
  void HoldSinceYesterday(int32_t volume) {
    Quote({});
    // Rounds up to whole lots: 333 shares become 4 lots, 400 shares, with the 100-share lots the
    // refusal texts give.
    const int32_t lots = (volume + sc::kSharesPerLot - 1) / sc::kSharesPerLot;
    // Buys at the default 10.00 ask, so the fill is immediate and costs price times shares plus
    // fee.
    ASSERT_TRUE(Buy(lots * sc::kSharesPerLot, 10.00)->Succeeded());
    // Moving to the next morning and polling rolls the day, which turns the purchase into
    // yesterday's holding and makes it sellable under T+1.
    now_ = LocalTime("2024-03-05 10:00:00");
    Quote({});
    Poll();
  }

  template <class T>
  std::shared_ptr<const T> Latest(const std::string& key) const {
    // Null when no record has this key yet, such as a position before any fill.
    auto node = db_.FindNode<T>(key);
    return node ? node->latest : nullptr;
  }
  security::Account Account() const {
    auto record = Latest<security::Account>(security::Account::MakeKey(kAccountKey, "CNY"));
    // An absent account reads as a default-constructed Account instead of a null dereference.
    return record ? *record : security::Account{};
  }
  std::shared_ptr<const security::Position> Position() const {
    return Latest<security::Position>(security::Position::MakeKey(kAccountKey, kStock));
  }
  std::shared_ptr<const security::Order> Order(const std::string& order_id) const {
    return Latest<security::Order>(security::Order::MakeKey(kAccountKey, order_id));
  }
  std::vector<security::Trade> Trades() const {
    std::vector<security::Trade> trades;
    // Copies the latest version of every trade in the first replica.
    for (const auto& [key, node] : db_.FirstReplica().Table<security::Trade>()) trades.push_back(*node->latest);
    return trades;
  }
  template <class T>
  std::size_t Count() const {
    // Counts keys, so a refused command that left no record shows as zero.
    return db_.FirstReplica().Table<T>().size();
  }

  // Declared first so the environment is cleared before any other member or the service exists,
  // and restored only after all of them are destroyed.
  RemoteServiceSetting remote_setting_;
  // By declaration order this is built before db_ and destroyed after it.
  test_support::PrivateDataDirectory data_directory_;
  MainNodeDb db_;
  KlineStoreMap klines_;
  TickStoreMap ticks_;
  HistoryStore history_;
  // A weekday mid-morning; the roll tests show this trading day ending at 16:00 the same day.
  int64_t now_ = LocalTime("2024-03-04 10:00:00");
  std::vector<std::shared_ptr<UserCommand>> submitted_;
  std::shared_ptr<EngineService> service_;
  // No trading periods (always open) unless a test gives some.
  std::shared_ptr<const md::InstrumentContract> contract_ = md::Instrument::EmptyContract();
};

// A refusal finishes the command at once; code and text must both match exactly.
void ExpectRefused(const UserCommand& command, int code, const std::string& text) {
  EXPECT_TRUE(command.IsFinished());
  EXPECT_EQ(command.error_code, code);
  EXPECT_EQ(command.error_text, text);
}

// --- login ------------------------------------------------------------------

TEST_F(SecuritiesCounter, LoginOpensAnAccountWithTenMillion) {
  // Login finishes within Accept and leaves the LoginContent and Account records read below.
  ASSERT_TRUE(Login()->Succeeded());

  auto login = Latest<security::LoginContent>(kAccountKey);
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->IsTradeReady());
  // The trading day is now_'s own date because 10:00 is before the 16:00 roll.
  EXPECT_EQ(login->trading_day.str(), "20240304");
  const security::Account account = Account();
  EXPECT_EQ(account.UserKey(), kAccountKey);
  EXPECT_EQ(account.Currency(), "CNY");
  // With no positions, asset, available, yesterday's figures and drawable all equal the start.
  for (double amount : {account.available, account.available_his, account.asset, account.asset_his,
                        account.drawable}) {
    EXPECT_DOUBLE_EQ(amount, kStart);
  }
  EXPECT_DOUBLE_EQ(account.market_value, 0.0);
  EXPECT_EQ(Count<security::Position>(), 0u);
}

TEST_F(SecuritiesCounter, SecondLoginKeepsTheBooks) {
  Login();
  Quote({});
  ASSERT_TRUE(Buy(100, 10.00)->Succeeded());
  // A second login on the same key keeps the books: the 1000.00 bought and the 5.00 minimum fee
  // stay spent.
  ASSERT_TRUE(Login()->Succeeded());
  EXPECT_DOUBLE_EQ(Account().available, kStart - 1000.0 - 5.0);
  EXPECT_EQ(Position()->volume, 100);
}

struct LoginRefusalCase {
  const char* name;
  const char* remote_address;  // the setting; "" unset
  int32_t backend;
  const char* front_url;
  bool serve_locally;
  int code;
  const char* text;
};

class SecuritiesCounterLoginRefusal : public SecuritiesCounter,
                                      public ::testing::WithParamInterface<LoginRefusalCase> {};

TEST_P(SecuritiesCounterLoginRefusal, FinishesWithTheReasonAndNoLogin) {
  const LoginRefusalCase& row = GetParam();
  // Set before the service is rebuilt, so the new service sees the row's setting.
  remote_setting_.Set(row.remote_address);
  LxApiOptions options;
  options.enable_local_simulator = row.serve_locally;
  service_ = sc::MakeSecuritiesCounterService(options);

  auto command = std::make_shared<security::ReqLogin>(kAccountKey);
  command->backend = row.backend;
  command->front_url = row.front_url;
  Send(command);

  ExpectRefused(*command, row.code, row.text);
  // A refused login leaves neither a login nor an account record.
  EXPECT_EQ(Count<security::LoginContent>(), 0u);
  EXPECT_EQ(Count<security::Account>(), 0u);
}

// A remote setting refuses even with the simulator on; a front URL in the login replaces the
// setting's address in the text; backend 7 gets the unknown-backend text.
INSTANTIATE_TEST_SUITE_P(
    Table, SecuritiesCounterLoginRefusal,
    ::testing::Values(
        LoginRefusalCase{"RemoteServiceSet", "wss://sim.example.test/trade", 1, "", true, sc::kErrorBackendUnavailable,
                         "证券交易后端 LxNzStock (wss://sim.example.test/trade) 暂不支持连接: 该后端的网关协议尚未接入."},
        LoginRefusalCase{"LoginNamesItsAddress", "wss://sim.example.test/trade", 1, "wss://other.example.test/trade",
                         true, sc::kErrorBackendUnavailable,
                         "证券交易后端 LxNzStock (wss://other.example.test/trade) 暂不支持连接: 该后端的网关协议尚未接入."},
        LoginRefusalCase{"LocalSimulatorOff", "", 1, "wss://default.example.test/trade", false,
                         sc::kErrorBackendUnavailable,
                         "证券交易后端 LxNzStock (wss://default.example.test/trade) 暂不支持连接: 该后端的网关协议尚未接入."},
        LoginRefusalCase{"UnknownBackend", "", 7, "", true, sc::kErrorBackendUnavailable,
                         "不支持的证券交易后端 7."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SecuritiesCounter, OrdersBeforeLoginAreRefused) {
  Quote({});
  // Orders and cancels alike are refused with the not-logged-in code before any login.
  ExpectRefused(*Buy(100, 10.00), sc::kErrorNotLoggedIn, "证券账户 u1-sim-securities 未登录.");
  ExpectRefused(*Cancel("1"), sc::kErrorNotLoggedIn, "证券账户 u1-sim-securities 未登录.");
}

// --- refusals -----------------------------------------------------------------

struct OrderRefusalCase {
  const char* name;
  int32_t direction;
  int32_t price_type;
  int32_t volume;
  double limit_price;
  const char* symbol;
  int code;
  const char* text;
};

class SecuritiesCounterOrderRefusal : public SecuritiesCounter,
                                      public ::testing::WithParamInterface<OrderRefusalCase> {};

// Each row is one bad field on an otherwise ordinary order, with the stock and a future both
// quoted after login.
TEST_P(SecuritiesCounterOrderRefusal, FinishesWithTheTextAndLeavesNoRecord) {
  const OrderRefusalCase& row = GetParam();
  Login();
  Quote({});
  PutInstrument(kFuture, md::ProductClass::Future, {});

  auto command = std::make_shared<security::InsertOrder>(kAccountKey);
  const std::string symbol = row.symbol;
  command->exchange_id = symbol.substr(0, symbol.find('.'));
  command->instrument_id = symbol.substr(symbol.find('.') + 1);
  command->direction = row.direction;
  command->price_type = row.price_type;
  command->volume = row.volume;
  command->limit_price = row.limit_price;
  Send(command);

  ExpectRefused(*command, row.code, row.text);
  EXPECT_EQ(Count<security::Order>(), 0u);
  EXPECT_EQ(Count<security::Trade>(), 0u);
  // A refused order freezes nothing, so available stays at the start.
  EXPECT_DOUBLE_EQ(Account().available, kStart);
}

// Short names keep the refusal and fee tables on one line per row.
constexpr int32_t kBuy = security::kDirectionBuy;
constexpr int32_t kSell = security::kDirectionSell;
constexpr int32_t kLimit = security::kPriceTypeLimit;
constexpr int32_t kMarket = security::kPriceTypeAny;

INSTANTIATE_TEST_SUITE_P(
    Table, SecuritiesCounterOrderRefusal,
    ::testing::Values(
        OrderRefusalCase{"BuyNotWholeLots", kBuy, kLimit, 150, 10.00, kStock, sc::kErrorRefused,
                         "买入股数 150 错误, 买入数量必须是 100 股的整数倍."},
        OrderRefusalCase{"MarketBuyNotWholeLots", kBuy, kMarket, 99, NAN, kStock, sc::kErrorRefused,
                         "买入股数 99 错误, 买入数量必须是 100 股的整数倍."},
        OrderRefusalCase{"ZeroVolume", kBuy, kLimit, 0, 10.00, kStock, sc::kErrorBadRequest,
                         "下单股数 0 错误, 委托数量必须大于 0."},
        OrderRefusalCase{"UnknownDirection", 2, kLimit, 100, 10.00, kStock, sc::kErrorBadRequest,
                         "下单方向 2 错误, 只支持 0 (买入) 和 1 (卖出)."},
        OrderRefusalCase{"UnknownPriceType", kBuy, 3, 100, 10.00, kStock, sc::kErrorBadRequest,
                         "价格类型 3 错误, 只支持 0 (限价) 和 1 (市价)."},
        OrderRefusalCase{"LimitPriceNotPositive", kBuy, kLimit, 100, 0.0, kStock, sc::kErrorBadRequest,
                         "委托价格 0.00 错误, 限价委托的价格必须大于 0."},
        OrderRefusalCase{"AboveUpperLimit", kBuy, kLimit, 100, 11.50, kStock, sc::kErrorRefused,
                         "委托价格 11.50 超出涨跌停价格范围 [9.00, 11.00]."},
        OrderRefusalCase{"BelowLowerLimit", kSell, kLimit, 100, 8.995, kStock, sc::kErrorRefused,
                         "委托价格 8.995 超出涨跌停价格范围 [9.00, 11.00]."},
        OrderRefusalCase{"OffTheTickGrid", kBuy, kLimit, 100, 10.005, kStock, sc::kErrorRefused,
                         "委托价格 10.005 不是 SSE.600000 最小变动价位 0.01 的整数倍."},
        OrderRefusalCase{"SellWithoutShares", kSell, kLimit, 100, 10.00, kStock, sc::kErrorRefused,
                         "可卖股数不足: 委托卖出 100 股, 可卖 0 股."},
        OrderRefusalCase{"LimitBuyBeyondFunds", kBuy, kLimit, 1'000'000, 10.00, kStock, sc::kErrorRefused,
                         "可用资金不足: 需要 10002500.00 元 (含费用), 可用 10000000.00 元."},
        OrderRefusalCase{"MarketBuyBeyondFunds", kBuy, kMarket, 1'000'000, NAN, kStock, sc::kErrorRefused,
                         "可用资金不足: 需要 10002500.00 元 (含费用), 可用 10000000.00 元."},
        OrderRefusalCase{"UnknownSymbol", kBuy, kLimit, 100, 10.00, "SSE.999999", sc::kErrorUnknownInstrument,
                         "证券代码 SSE.999999 不存在."},
        OrderRefusalCase{"NotASecurity", kBuy, kLimit, 100, 10.00, kFuture, sc::kErrorUnknownInstrument,
                         "SHFE.cu2405 不是股票、基金或债券, 不能在证券账户下单."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- trading hours ---------------------------------------------------------------

struct ClosedMarketCase {
  const char* label;
  const char* placed;  // UTC+8, outside the stock's periods
  const char* opens;   // the first quote of the next period
};

class SecuritiesCounterClosedMarket : public SecuritiesCounter,
                                      public ::testing::WithParamInterface<ClosedMarketCase> {
 protected:
  // Replaces the always-open contract with two day periods for every instrument in these cases.
  SecuritiesCounterClosedMarket() {
    auto contract = std::make_shared<md::InstrumentContract>();
    contract->trading_time.day = {{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}};
    contract_ = std::move(contract);
  }
};

TEST_P(SecuritiesCounterClosedMarket, LimitOrderRestsUntilTheOpenAndMarketOrderIsCancelled) {
  now_ = LocalTime(GetParam().placed);
  Login();
  Quote({.ask = 10.00});
  // A limit buy placed while closed is accepted and rests, even though 10.05 is above the 10.00
  // ask.
  auto limit = Buy(1000, 10.05);
  ASSERT_TRUE(limit->Succeeded()) << limit->error_text;
  auto market = Buy(1000, std::nullopt);
  ASSERT_TRUE(market->Succeeded()) << market->error_text;
  // A market order placed while closed is accepted and then cancelled at once with the
  // closed-market message.
  EXPECT_EQ(Order(market->order_id)->status, security::kOrderStatusFinished);
  EXPECT_EQ(Order(market->order_id)->status_msg, "当前不在合约的交易时间内, 市价委托已撤单");
  // Three seconds later the 9.98 ask is under the limit, but the market is still closed, so
  // nothing fills.
  now_ += 3'000'000'000;
  Quote({.ask = 9.98});
  Poll();
  EXPECT_EQ(Order(limit->order_id)->status, security::kOrderStatusAlive);
  EXPECT_TRUE(Trades().empty());

  // Each opening time is three seconds into the next period; the Saturday row skips to Monday
  // morning.
  now_ = LocalTime(GetParam().opens);
  Quote({.ask = 10.01});
  Poll();
  EXPECT_EQ(Order(limit->order_id)->status, security::kOrderStatusFinished);
  const auto trades = Trades();
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_DOUBLE_EQ(trades[0].price, 10.01);  // the ask of the open, not its own limit
  EXPECT_EQ(trades[0].volume, 1000);
  // The trade is stamped with the poll's clock, not the time the order was placed.
  EXPECT_EQ(trades[0].trade_date_time, now_);
}

INSTANTIATE_TEST_SUITE_P(
    Closed, SecuritiesCounterClosedMarket,
    ::testing::Values(ClosedMarketCase{"BeforeTheOpen", "2024-03-04 09:00:00", "2024-03-04 09:30:03"},
                      ClosedMarketCase{"AtLunch", "2024-03-04 12:00:00", "2024-03-04 13:00:03"},
                      ClosedMarketCase{"OnASaturday", "2024-03-09 10:00:00", "2024-03-11 09:30:03"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- T+1 and the day roll -------------------------------------------------------

TEST_F(SecuritiesCounter, SharesBoughtTodaySellOnlyFromTheNextDay) {
  Login();
  Quote({});
  ASSERT_TRUE(Buy(1000, 10.00)->Succeeded());

  // The refusal text names the 1000 shares bought today; the buy stays the only order record.
  ExpectRefused(*Sell(500, 9.99), sc::kErrorRefused,
                "可卖股数不足: 委托卖出 500 股, 可卖 0 股; 当日买入的 1000 股须到下一交易日才能卖出 (T+1).");
  EXPECT_EQ(Count<security::Order>(), 1u);

  // Polling after the 16:00 day end moves today's buys into yesterday's columns; cost_his 10005.00
  // is 10,000.00 plus the 5.00 fee.
  now_ = LocalTime("2024-03-05 09:30:00");
  Quote({});
  Poll();
  auto position = Position();
  EXPECT_EQ(position->volume_his, 1000);
  EXPECT_EQ(position->buy_volume_today, 0);
  EXPECT_EQ(position->buy_volume_his, 1000);
  EXPECT_DOUBLE_EQ(position->cost_his, 10005.0);
  EXPECT_EQ(Latest<security::LoginContent>(kAccountKey)->trading_day.str(), "20240305");

  auto sell = Sell(500, 9.99);
  ASSERT_TRUE(sell->Succeeded());
  // A sell at 9.99 meets the 9.99 bid and finishes at once.
  EXPECT_EQ(Order(sell->order_id)->status, security::kOrderStatusFinished);
  position = Position();
  EXPECT_EQ(position->volume, 500);
  EXPECT_EQ(position->sell_volume_today, 500);
  // 4995.00 sold, fee 5.00 + 2.50 stamp duty. The day counts from the 500
  // shares' value at its start (at 10.00, as last marked), the total from
  // half the cost (5002.50), which is gone.
  EXPECT_NEAR(position->real_profit_today, 4995.0 - 7.5 - 5000.0, 1e-9);
  EXPECT_NEAR(position->real_profit_total, 4995.0 - 7.5 - 5002.5, 1e-9);
  EXPECT_NEAR(position->cost, 5002.5, 1e-9);

  // Once 500 remain, 600 is refused with the plain text, without the T+1 clause.
  ExpectRefused(*Sell(600, 9.99), sc::kErrorRefused, "可卖股数不足: 委托卖出 600 股, 可卖 500 股.");
}

// Days the counter did not see (the clock moved past several day ends at
// once) roll one after the other, each at its own close: the start of the
// day is the value at the previous trading day's close, not at the last mark.
TEST_F(SecuritiesCounter, MissedDaysRollEachAtItsClose) {
  std::vector<int64_t> asked;
  const std::map<int64_t, double> closes = {{LocalTime("2024-03-04 16:00:00"), 10.20},
                                            {LocalTime("2024-03-05 16:00:00"), 10.40},
                                            {LocalTime("2024-03-06 16:00:00"), 10.30}};
  LxApiOptions options;
  options.enable_local_simulator = true;
  // The extra argument supplies closing prices by symbol and instant; this one records every
  // instant it is asked for.
  service_ = sc::MakeSecuritiesCounterService(options, [&](const std::string& symbol, int64_t instant) {
    EXPECT_EQ(symbol, kStock);
    asked.push_back(instant);
    const auto close = closes.find(instant);
    return close == closes.end() ? kNoPrice : close->second;  // a day without a close keeps the last mark
  });
  Login();
  Quote({});
  ASSERT_TRUE(Buy(1000, 10.00)->Succeeded());  // 10,000.00 and 5.00 fee

  now_ = LocalTime("2024-03-11 10:00:00");  // Monday: Monday to Friday of the week before were missed
  Quote({.last = 10.50, .bid = 10.49, .ask = 10.50});
  Poll();
  // One lookup per missed weekday at 16:00, five in all; the weekend days get none.
  EXPECT_EQ(asked, (std::vector<int64_t>{LocalTime("2024-03-04 16:00:00"), LocalTime("2024-03-05 16:00:00"),
                                         LocalTime("2024-03-06 16:00:00"), LocalTime("2024-03-07 16:00:00"),
                                         LocalTime("2024-03-08 16:00:00")}));
  EXPECT_EQ(Latest<security::LoginContent>(kAccountKey)->trading_day.str(), "20240311");
  const auto position = Position();
  // Wednesday's close (10.30) held through Thursday and Friday, which had none.
  EXPECT_DOUBLE_EQ(position->market_value_his, 10300.0);
  EXPECT_DOUBLE_EQ(position->market_value, 10500.0);
  // 10500.00 now against 10300.00 at the day's start.
  EXPECT_DOUBLE_EQ(position->float_profit_today, 200.0);
  EXPECT_DOUBLE_EQ(position->profit_today, 200.0);
  EXPECT_DOUBLE_EQ(position->cost_his, 10005.0);
  const security::Account account = Account();
  // Yesterday's asset re-marks the holding at 10.30: 10,000,000 − 10,005 + 10,300.
  EXPECT_DOUBLE_EQ(account.asset_his, kStart - 10005.0 + 10300.0);
  EXPECT_DOUBLE_EQ(account.profit_today, 200.0);
}

// A step whose change cannot be committed (a full disk) is undone: the
// books and records stay as last committed, and the step is done again once
// there is room (a fill at the next quote, a roll a little later).
TEST_F(SecuritiesCounter, FillAndRollThatCannotBeCommittedAreUndoneAndDoneAgainOnceThereIsRoom) {
  Login();
  Quote({});
  auto buy = Buy(100, 9.50);
  ASSERT_TRUE(buy->Succeeded());
  const security::Account before = Account();
  // Notices report the failed steps, one per failure.
  const auto notices = [&] { return Count<future::Notice>(); };
  {
    // While this object lives writes fail; leaving the block gives room again.
    test_support::FullPaperStore full;
    now_ += 3'000'000'000;
    Quote({.last = 9.45, .bid = 9.44, .ask = 9.45});
    Poll();
    EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusAlive);
    EXPECT_TRUE(Trades().empty());
    EXPECT_EQ(Position(), nullptr);
    EXPECT_DOUBLE_EQ(Account().available, before.available);
    // The resting buy keeps its 950.00 freeze (100 × 9.50), so no part of the fill was applied.
    EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 950.0);
    EXPECT_EQ(notices(), 1u);

    // The roll fails too: the trading day stays, the order stays alive and a second notice
    // appears.
    now_ = LocalTime("2024-03-04 16:00:00");
    Poll();
    EXPECT_EQ(Latest<security::LoginContent>(kAccountKey)->trading_day.str(), "20240304");
    EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusAlive);
    EXPECT_EQ(notices(), 2u);
    Poll();  // not tried again at once
    EXPECT_EQ(notices(), 2u);
    // A new order is refused while writes fail and leaves no order record.
    auto refused = Buy(100, 9.50);
    EXPECT_EQ(refused->error_code, sc::kErrorRefused);
    EXPECT_NE(refused->error_text.find("未能写入磁盘"), std::string::npos) << refused->error_text;
    EXPECT_EQ(Order(refused->order_id), nullptr);
  }
  // Two seconds after the failed roll, with room again, the retried roll moves the day on and ends
  // the resting buy.
  now_ = LocalTime("2024-03-04 16:00:02");
  Poll();
  EXPECT_EQ(Latest<security::LoginContent>(kAccountKey)->trading_day.str(), "20240305");
  EXPECT_EQ(Order(buy->order_id)->status_msg, sc::kStatusDayEnded);
  EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 0.0);
}

TEST_F(SecuritiesCounter, DayRollCancelsRestingOrdersAndReleasesTheirFunds) {
  Login();
  Quote({});
  auto buy = Buy(100, 9.50);
  ASSERT_TRUE(buy->Succeeded());
  EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 950.0);

  // One second before 16:00 nothing rolls.
  now_ = LocalTime("2024-03-04 15:59:59");
  Poll();
  EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusAlive);

  now_ = LocalTime("2024-03-04 16:00:00");  // the counters' settlement
  Poll();
  EXPECT_EQ(Latest<security::LoginContent>(kAccountKey)->trading_day.str(), "20240305");
  auto order = Order(buy->order_id);
  EXPECT_EQ(order->status, security::kOrderStatusFinished);
  EXPECT_EQ(order->status_msg, sc::kStatusDayEnded);
  const security::Account account = Account();
  EXPECT_DOUBLE_EQ(account.buy_frozen_balance, 0.0);
  // Releasing the freeze returns available exactly to the start, today's and yesterday's alike.
  EXPECT_DOUBLE_EQ(account.available, kStart);
  EXPECT_DOUBLE_EQ(account.available_his, kStart);
}

// --- fees -----------------------------------------------------------------------

struct FeeCase {
  const char* name;
  int32_t direction;
  double price;
  int32_t volume;
  double fee;
};

class SecuritiesCounterFee : public SecuritiesCounter, public ::testing::WithParamInterface<FeeCase> {};

TEST_P(SecuritiesCounterFee, ChargesCommissionWithItsMinimumAndStampDutyOnSells) {
  const FeeCase& row = GetParam();
  Login();
  // Sell rows need yesterday's shares first, since shares bought today cannot be sold.
  if (row.direction == kSell) HoldSinceYesterday(row.volume);
  // Bid, ask and last all sit at the row price, so either direction fills at once at that price.
  Quote({.last = row.price, .bid = row.price, .ask = row.price});
  const security::Account before = Account();

  auto command = Insert(row.direction, row.volume, row.price);
  ASSERT_TRUE(command->Succeeded()) << command->error_text;

  // Picks this order's own trade, skipping the setup buy's trade on sell rows.
  std::optional<security::Trade> trade;
  for (const security::Trade& each : Trades()) {
    if (each.order_id == command->order_id) trade = each;
  }
  ASSERT_TRUE(trade);
  EXPECT_DOUBLE_EQ(trade->fee, row.fee);
  EXPECT_DOUBLE_EQ(trade->price, row.price);
  const double amount = row.price * row.volume;
  const security::Account after = Account();
  // Buys spend amount plus fee; sells receive amount minus fee.
  if (row.direction == kBuy) {
    EXPECT_NEAR(after.available, before.available - amount - row.fee, 1e-6);
    EXPECT_DOUBLE_EQ(after.buy_fee_today, row.fee);
    EXPECT_DOUBLE_EQ(after.buy_balance_today, amount);
    EXPECT_DOUBLE_EQ(Position()->buy_fee_today, row.fee);
  } else {
    EXPECT_NEAR(after.available, before.available + amount - row.fee, 1e-6);
    EXPECT_DOUBLE_EQ(after.sell_fee_today, row.fee);
    EXPECT_DOUBLE_EQ(after.sell_balance_today, amount);
    EXPECT_DOUBLE_EQ(Position()->sell_fee_today, row.fee);
  }
}

// The rows imply a 0.025% commission with a 5.00 minimum, 2,000 × 10.00 landing exactly on it,
// plus 0.05% stamp duty on sells. Odd row: 333 × 10.33 = 3439.89, commission 0.86 rises to 5.00,
// duty 1.72, total 6.72.
INSTANTIATE_TEST_SUITE_P(
    Table, SecuritiesCounterFee,
    ::testing::Values(FeeCase{"BuyAtTheMinimum", kBuy, 10.00, 100, 5.00},
                      FeeCase{"BuyJustAtTheMinimum", kBuy, 10.00, 2'000, 5.00},
                      FeeCase{"BuyAboveTheMinimum", kBuy, 10.00, 20'000, 50.00},
                      FeeCase{"SellAtTheMinimumPlusStampDuty", kSell, 10.00, 100, 5.50},
                      FeeCase{"SellAboveTheMinimumPlusStampDuty", kSell, 10.00, 20'000, 150.00},
                      FeeCase{"SellOddSharesRoundsToTheCent", kSell, 10.33, 333, 6.72}),
    [](const auto& info) { return std::string(info.param.name); });

// --- matching -------------------------------------------------------------------

TEST_F(SecuritiesCounter, RestingLimitBuyFillsAtItsLimitOnACrossingTick) {
  Login();
  Quote({});
  auto buy = Buy(100, 9.90);
  ASSERT_TRUE(buy->Succeeded());
  EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusAlive);
  // A resting buy freezes price × volume, 990.00, plus a 5.00 fee, both taken out of available.
  EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 990.0);
  EXPECT_DOUBLE_EQ(Account().buy_frozen_fee, 5.0);
  EXPECT_DOUBLE_EQ(Account().available, kStart - 995.0);

  // An ask of 9.95 is above the 9.90 limit, so the order keeps resting.
  Quote({.last = 9.95, .bid = 9.94, .ask = 9.95});
  Poll();
  EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusAlive);
  EXPECT_TRUE(Trades().empty());

  // An ask of 9.85 crosses; the fill is at the order's own 9.90, not the lower ask.
  Quote({.last = 9.85, .bid = 9.84, .ask = 9.85});
  Poll();
  auto order = Order(buy->order_id);
  EXPECT_EQ(order->status, security::kOrderStatusFinished);
  EXPECT_EQ(order->volume_left, 0);
  EXPECT_EQ(order->status_msg, sc::kStatusFilled);
  ASSERT_EQ(Trades().size(), 1u);
  EXPECT_DOUBLE_EQ(Trades()[0].price, 9.90);
  EXPECT_EQ(Trades()[0].volume, 100);
  const security::Account account = Account();
  EXPECT_DOUBLE_EQ(account.buy_frozen_balance, 0.0);
  EXPECT_DOUBLE_EQ(account.buy_frozen_fee, 0.0);
  EXPECT_NEAR(account.available, kStart - 990.0 - 5.0, 1e-6);
  // Cost is 990.00 plus the 5.00 fee.
  EXPECT_DOUBLE_EQ(Position()->cost, 995.0);
}

TEST_F(SecuritiesCounter, RestingLimitBuyThatABarsMadeUpOpenJumpsUnderFillsAtTheOpen) {
  Login();
  Quote({});
  auto buy = Buy(100, 9.90);
  ASSERT_TRUE(buy->Succeeded());
  // With a made-up open under the limit the fill is at that open, 9.85, unlike the crossing tick
  // above.
  Quote({.last = 9.85, .bid = 9.85, .ask = 9.85, .opens_made_up_bar = true});
  Poll();
  EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusFinished);
  ASSERT_EQ(Trades().size(), 1u);
  EXPECT_DOUBLE_EQ(Trades()[0].price, 9.85);
  EXPECT_EQ(Trades()[0].volume, 100);
}

TEST_F(SecuritiesCounter, LimitBuyReachingTheAskFillsAtTheAsk) {
  Login();
  Quote({});
  // Entered above the ask, the buy fills at the 10.00 ask: 2000.00 plus the 5.00 minimum.
  auto buy = Buy(200, 10.50);
  ASSERT_TRUE(buy->Succeeded());
  ASSERT_EQ(Trades().size(), 1u);
  EXPECT_DOUBLE_EQ(Trades()[0].price, 10.00);
  EXPECT_NEAR(Account().available, kStart - 2000.0 - 5.0, 1e-6);
}

TEST_F(SecuritiesCounter, MarketOrderTakesTheOppositeBestOrIsCancelled) {
  Login();
  Quote({.ask_volume = 350});  // a buy takes whole lots of it
  // Of 500 asked, 300 are taken from the 350 offered and the other 200 are cancelled.
  auto filled = Buy(500, std::nullopt);
  ASSERT_TRUE(filled->Succeeded());
  auto order = Order(filled->order_id);
  EXPECT_EQ(order->status, security::kOrderStatusFinished);
  EXPECT_EQ(order->volume_left, 200);
  EXPECT_EQ(order->status_msg, sc::kStatusMarketRestCancelled);
  EXPECT_EQ(Position()->volume, 300);
  EXPECT_NEAR(Account().available, kStart - 3000.0 - 5.0, 1e-6);

  // With no ask price the market buy finishes unfilled: no new trade and no change in funds.
  Quote({.ask = NAN});
  auto unfilled = Buy(100, std::nullopt);
  ASSERT_TRUE(unfilled->Succeeded());
  order = Order(unfilled->order_id);
  EXPECT_EQ(order->status, security::kOrderStatusFinished);
  EXPECT_EQ(order->volume_left, 100);
  EXPECT_EQ(order->status_msg, sc::kStatusMarketNoPrice);
  EXPECT_EQ(Trades().size(), 1u);
  EXPECT_NEAR(Account().available, kStart - 3000.0 - 5.0, 1e-6);
}

TEST_F(SecuritiesCounter, OrderWithoutAQuoteSubscribesAndWaitsForIt) {
  Login();
  PutInstrument(kStock, md::ProductClass::Stock, {}, /*quoted=*/false);
  auto buy = Buy(100, 10.00);
  // The order stays pending and exactly one quote subscription for the stock is submitted.
  EXPECT_FALSE(buy->IsFinished());
  ASSERT_EQ(submitted_.size(), 1u);
  auto request = std::dynamic_pointer_cast<md::SubscribeQuote>(submitted_[0]);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->instruments.size(), 1u);
  EXPECT_EQ((*request->instruments.begin())->key, kStock);

  // A poll with still no quote leaves the order pending.
  Poll();
  EXPECT_FALSE(buy->IsFinished());

  Quote({});
  Poll();
  ASSERT_TRUE(buy->Succeeded());
  EXPECT_EQ(Order(buy->order_id)->status, security::kOrderStatusFinished);
  EXPECT_EQ(Position()->volume, 100);
  Buy(100, 10.00);
  EXPECT_EQ(submitted_.size(), 1u);  // one subscription per instrument
}

TEST_F(SecuritiesCounter, HoldingsAreMarkedToTheLatestPrice) {
  Login();
  Quote({});
  ASSERT_TRUE(Buy(1000, 10.00)->Succeeded());

  Quote({.last = 10.50, .bid = 10.49, .ask = 10.50});
  Poll();
  auto position = Position();
  EXPECT_DOUBLE_EQ(position->last_price, 10.50);
  EXPECT_DOUBLE_EQ(position->market_value, 10500.0);
  EXPECT_DOUBLE_EQ(position->cost, 10005.0);
  EXPECT_DOUBLE_EQ(position->hold_profit, 495.0);
  EXPECT_DOUBLE_EQ(position->float_profit_today, 495.0);
  EXPECT_DOUBLE_EQ(position->profit_today, 495.0);
  const security::Account account = Account();
  EXPECT_DOUBLE_EQ(account.market_value, 10500.0);
  EXPECT_NEAR(account.asset, kStart + 495.0, 1e-6);
  EXPECT_NEAR(account.profit_today, account.asset - account.asset_his, 1e-6);
  // Today's rate divides the profit by yesterday's asset, the start here.
  EXPECT_NEAR(account.profit_rate_today, 495.0 / kStart, 1e-12);

  const std::optional<int64_t> next = service_->NextEventTime(Context());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, LocalTime("2024-03-04 16:00:00"));  // nothing until the day ends
}

// --- cancel ---------------------------------------------------------------------

TEST_F(SecuritiesCounter, FrozenFundsReturnToExactlyNothing) {
  Login();
  Quote({});
  std::vector<std::shared_ptr<security::InsertOrder>> buys;
  // Prices with cents make sums that binary doubles cannot hold exactly.
  for (const double price : {9.71, 9.67, 9.63}) buys.push_back(Buy(100, price));
  EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 971.0 + 967.0 + 963.0);
  for (const auto& buy : buys) ASSERT_TRUE(Cancel(buy->order_id)->Succeeded());
  const security::Account account = Account();
  // Compared exactly, not with a tolerance: releasing all three freezes must leave no rounding
  // residue.
  EXPECT_EQ(account.buy_frozen_balance, 0.0);
  EXPECT_EQ(account.buy_frozen_fee, 0.0);
  EXPECT_EQ(account.available, kStart);
}

TEST_F(SecuritiesCounter, CancelEndsARestingOrderAndReleasesItsFreeze) {
  Login();
  // Holds 300 sellable shares; the 200 sell at 10.50 rests above the 9.99 bid and leaves 100 to
  // sell.
  HoldSinceYesterday(300);
  auto buy = Buy(100, 9.50);
  auto sell = Sell(200, 10.50);
  ASSERT_TRUE(buy->Succeeded());
  ASSERT_TRUE(sell->Succeeded());
  ExpectRefused(*Sell(200, 10.50), sc::kErrorRefused, "可卖股数不足: 委托卖出 200 股, 可卖 100 股.");

  ASSERT_TRUE(Cancel(buy->order_id)->Succeeded());
  ASSERT_TRUE(Cancel(sell->order_id)->Succeeded());
  for (const auto& command : {buy, sell}) {
    auto order = Order(command->order_id);
    EXPECT_EQ(order->status, security::kOrderStatusFinished);
    EXPECT_EQ(order->status_msg, sc::kStatusCancelled);
  }
  EXPECT_DOUBLE_EQ(Account().buy_frozen_balance, 0.0);
  // Available returns to the start less the setup buy's 3000.00 and 5.00 fee.
  EXPECT_NEAR(Account().available, kStart - 3000.0 - 5.0, 1e-6);
  // With the sell cancelled, all 300 shares are sellable again.
  EXPECT_TRUE(Sell(300, 10.50)->Succeeded());

  // Cancelling a finished order and cancelling an unknown id are refused with different codes.
  ExpectRefused(*Cancel(buy->order_id), sc::kErrorOrderFinished, "委托单 " + buy->order_id + " 已结束, 不能撤单.");
  ExpectRefused(*Cancel("no-such-order"), sc::kErrorOrderNotFound, "委托单 no-such-order 不存在.");
}

}  // namespace

// Series requests of the API object: a chart subscription the engine refuses
// raises the engine's reason and keeps no series, so the same request later
// asks the engine again instead of returning a series that never fills;
// every request is recorded in the subscription registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/series_requests.h"
#include "gui/subscribe_symbol.h"
#include "gxlib/api.h"
#include "test_api_fixture.h"

namespace {

using api_test::ApiTest;
using LxKit2::SubscribeEntry;

// Known to the record store, unknown to the market: its charts are refused.
constexpr const char* kUnmarketedSymbol = "SHFE.zz2705";
// Sixty seconds in nanoseconds. Kline series are keyed by duration in these units, so a 60-second
// request lands under kMinute and a 300-second one under 5 * kMinute.
constexpr int64_t kMinute = 60'000'000'000;

// Each test gets a fresh API object whose engine store already holds a record for
// kUnmarketedSymbol. Requests therefore pass the symbol lookup and reach the engine, which then
// refuses the chart.
class SeriesRequests : public ApiTest {
 protected:
  void SetUp() override {
    api_ = Make(Arguments());
    auto record = std::make_shared<gxlib::md::Instrument>();
    record->symbol = kUnmarketedSymbol;
    record->exchange_id = "SHFE";
    record->instrument_id = "zz2705";
    const auto engine = api_->RequireEngine();
    // The record is replaced only while the store mutex is held; the lock is released when SetUp
    // returns.
    std::lock_guard lock(gxlib::StoreMutex(*engine));
    engine->GetNodeDb()->ReplaceRecord<gxlib::md::Instrument>(std::move(record));
  }

  std::unique_ptr<LxKit2::LxPythonApi> api_;
};

// Returns what() of a std::runtime_error thrown by call, or an empty string if call returns
// normally. Other exceptions, std::invalid_argument among them since it is not a runtime_error,
// propagate out.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

// Compared verbatim with the message the refused request raises.
constexpr const char* kRefusalText = "合约代码 SHFE.zz2705 数据订阅失败, 合约 'SHFE.zz2705' 不存在";

TEST_F(SeriesRequests, RefusedTickChartRaisesTheEngineReasonEveryTimeAndKeepsNoSeries) {
  // The second pass shows the refusal was not cached: the engine is asked again and raises the
  // same reason, rather than handing back an empty series.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorOf([&] { LxKit2::EnsureTickSerial(*api_, kUnmarketedSymbol, 5); }), kRefusalText);
    // at() throws if the symbol has no map, so the request must create the symbol's entry while
    // leaving the length-5 series out of it.
    EXPECT_FALSE(api_->tick_series.at(kUnmarketedSymbol).contains(5));
  }
}

TEST_F(SeriesRequests, RefusedKlineChartRaisesTheEngineReasonEveryTimeAndKeepsNoSeries) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ErrorOf([&] { LxKit2::EnsureKlineSerial(*api_, {kUnmarketedSymbol}, 60, 5); }), kRefusalText);
    // The 60-second request is looked up under kMinute, the nanosecond key for that duration.
    EXPECT_FALSE(api_->kline_series.at(kUnmarketedSymbol).at(kMinute).contains(5));
  }
}

TEST_F(SeriesRequests, RequestsAreRecordedInTheRegistry) {
  // The errors are ignored because only the registry matters here.
  ErrorOf([&] { LxKit2::EnsureKlineSerial(*api_, {kUnmarketedSymbol}, 300, 5); });
  ErrorOf([&] { LxKit2::EnsureTickSerial(*api_, kUnmarketedSymbol, 5); });
  const std::vector<SubscribeEntry> entries = api_->subscriptions->CollectAll();
  const auto has = [&](const SubscribeEntry& wanted) {
    return std::find(entries.begin(), entries.end(), wanted) != entries.end();
  };
  // The 300-second kline request is expected under the duration 5 * kMinute.
  EXPECT_TRUE(has({SubscribeEntry::kKline, kUnmarketedSymbol, 5 * kMinute}));
  // Tick subscriptions are recorded with a zero duration.
  EXPECT_TRUE(has({SubscribeEntry::kTick, kUnmarketedSymbol, 0}));
}

TEST_F(SeriesRequests, ArgumentsAreCheckedBeforeAnythingIsRecorded) {
  // Each of the three calls must throw std::invalid_argument: a two-symbol list, a 90000-second
  // duration and a zero length.
  EXPECT_THROW(LxKit2::EnsureKlineSerial(*api_, {kUnmarketedSymbol, "SHFE.rb2705"}, 60, 5), std::invalid_argument);
  EXPECT_THROW(LxKit2::EnsureKlineSerial(*api_, {kUnmarketedSymbol}, 90000, 5), std::invalid_argument);
  EXPECT_THROW(LxKit2::EnsureTickSerial(*api_, kUnmarketedSymbol, 0), std::invalid_argument);
  // Checking both the registry and both series maps after the throws shows validation runs before
  // any state is touched.
  EXPECT_TRUE(api_->subscriptions->CollectAll().empty());
  EXPECT_TRUE(api_->kline_series.empty() && api_->tick_series.empty());
}

}  // namespace

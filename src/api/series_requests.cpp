/*
 * Builds and caches the tick and K-line series behind get_tick_serial and get_kline_serial. Each
 * Ensure call validates its arguments, records the subscription, then finds or creates a store
 * view filtered to the symbol (and duration) and a series keyed by length in the API object's
 * maps. Only a newly made series sends a SubscribeChartLatest command, waited on through
 * ExecuteCommand. SeriesTablesChanged is signalled when a series is added and again when a refused
 * one is erased, and the error code picks a time-out or engine-reason message; the view survives a
 * failure and is reused on retry.
 */
#include "api/series_requests.h"

#include <map>
#include <memory>
#include <stdexcept>

#include "api/change_tests.h"
#include "api/logging.h"
#include "api/quotes.h"
#include "api/subscriptions.h"
#include "gxlib/commands/md.h"
#include "gxlib/store_views.h"

namespace LxKit2 {
namespace {

using gxlib::md::KlineInfo;
using gxlib::md::TickInfo;

// Each chart subscription command is given 60 s before the engine reports it as timed out.
constexpr int32_t kChartTimeoutMs = 60000;
// Converts whole seconds to the engine's nanosecond durations, e.g. 60 s becomes 60'000'000'000.
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int32_t kSecondsPerDay = 86400;
// The prefix plus the series' Identity() forms the chart id, one chart per series.
constexpr const char* kTickChartPrefix = "lxkit2_sub_tick_";
constexpr const char* kKlineChartPrefix = "lxkit2_sub_kline_";

// The engine's code of a command that ran out of time; every other failure
// carries the engine's reason (a data file it cannot read names file and line).
constexpr int32_t kEngineTimedOutCode = 1002;

// Submits the chart subscription of a series and waits for the engine; the
// finished command.
std::shared_ptr<gxlib::md::SubscribeChartLatest> SubscribeChart(LxPythonApi& api, const std::string& chart_id,
                                                                const std::string& symbol, int64_t duration,
                                                                int32_t view_width) {
  auto command = std::make_shared<gxlib::md::SubscribeChartLatest>(chart_id);
  command->symbols = {symbol};
  command->duration = duration;
  command->view_width = view_width;
  command->timeout_ms = kChartTimeoutMs;
  api.ExecuteCommand(command);
  return command;
}

// A failed chart leaves no series behind: a later request asks the engine
// again instead of handing out a series that never fills.
template <class Series>
void ForgetSeries(std::map<int32_t, std::shared_ptr<Series>>& by_length, int32_t data_length) {
  // Only the entry for this length is erased; the symbol's map entry and its store view stay in
  // place.
  by_length.erase(data_length);
}

}  // namespace

std::string TickLengthText(int32_t data_length) {
  return "Tick 数据序列长度 " + std::to_string(data_length) + " 错误, 请检查序列长度是否填写正确.";
}

std::string KlineDurationText(int32_t duration_seconds) {
  return "K 线数据周期 " + std::to_string(duration_seconds) + " 错误, 请检查参数是否填写正确.";
}

std::string TickTimeoutText(const std::string& symbol) {
  return "获取 " + symbol + " 的 Tick 超时, 请检查客户端及网络是否正常.";
}

std::string SeriesFailedText(const std::string& symbol, const std::string& engine_text) {
  return "合约代码 " + symbol + " 数据订阅失败, " + engine_text;
}

std::string KlineTimeoutText(int32_t duration_seconds) {
  return "获取  (" + std::to_string(duration_seconds) + ") 的K线超时，请检查客户端及网络是否正常.";
}

void CheckKlineSerialArguments(int32_t duration_seconds, int32_t data_length) {
  // Length is checked before duration, so length 0 with duration 0 reports the length.
  if (data_length < 1) throw std::invalid_argument(kKlineLengthText);
  // 30 and 86400 pass, 172800 passes as two whole days, 90000 fails because 90000 % 86400 = 3600,
  // and 0 or negative fails.
  if (duration_seconds < 1 || (duration_seconds > kSecondsPerDay && duration_seconds % kSecondsPerDay != 0)) {
    throw std::invalid_argument(KlineDurationText(duration_seconds));
  }
}

TickSerial& EnsureTickSerial(LxPythonApi& api, const std::string& symbol, int32_t data_length) {
  // The instrument check comes first, so an unknown symbol is reported even when the length is
  // also bad.
  EnsureInstrument(api, symbol);
  if (data_length < 1) throw std::invalid_argument(TickLengthText(data_length));
  // The symbol is recorded as subscribed before the engine check and the chart command, and this
  // is not undone when the chart fails.
  Subscriptions(api).AddTick(symbol);
  const std::shared_ptr<gxlib::LxApi> engine = api.RequireEngine();

  // operator[] creates an empty slot on first use; it is filled once per symbol and the view is
  // shared by every length of that symbol.
  auto& view = api.tick_views[symbol];
  if (!view) {
    view = gxlib::CreateStoreView<TickInfo>(
        *engine,
        [symbol](const std::shared_ptr<const TickInfo>& record) { return record->symbol == symbol; });
  }
  // A hit on (symbol, length) returns at once and sends nothing to the engine.
  auto& series = api.tick_series[symbol][data_length];
  if (series) return *series;

  // The slot is filled before subscribing, so the series already exists while the command runs.
  series = std::make_shared<TickSerial>(engine->GetTickStore(), view, symbol, data_length);
  SeriesTablesChanged();
  constexpr int64_t kTicks = gxlib::md::SubscribeChartLatest::kTickDuration;
  // The tick marker takes the place of a duration, and the view width equals the series length.
  const auto command = SubscribeChart(api, kTickChartPrefix + series->Identity(), symbol, kTicks, data_length);
  if (command->error_code != gxlib::UserCommand::kErrorNone) {
    LogInfo("req_subscribe_tick failed");
    // The map is looked up again and only this length's entry is erased, so a retry finds an empty
    // slot and subscribes anew.
    ForgetSeries(api.tick_series[symbol], data_length);
    SeriesTablesChanged();
    // Code 1002 yields the time-out text naming the symbol; every other code carries the engine's
    // own error_text.
    if (command->error_code == kEngineTimedOutCode) throw std::runtime_error(TickTimeoutText(symbol));
    throw std::runtime_error(SeriesFailedText(symbol, command->error_text));
  }
  return *series;
}

KlineSerial& EnsureKlineSerial(LxPythonApi& api, const std::vector<std::string>& symbols, int32_t duration_seconds,
                               int32_t data_length) {
  // The same checks as GetKlineSerial run here before the symbol count check, so an empty list
  // with duration 0 reports the duration.
  CheckKlineSerialArguments(duration_seconds, data_length);
  // An empty list or one with two symbols is refused; a K-line chart covers exactly one symbol.
  if (symbols.size() != 1) throw std::invalid_argument(kKlineSymbolCountText);
  const std::string& symbol = symbols.front();
  EnsureInstrument(api, symbol);
  // The product is formed in 64 bits: one day is 86'400'000'000'000 ns, far beyond int32.
  const int64_t duration_ns = int64_t{duration_seconds} * kNanosPerSecond;
  Subscriptions(api).AddKline(symbols, duration_ns);
  const std::shared_ptr<gxlib::LxApi> engine = api.RequireEngine();

  // Views are keyed by symbol and duration, so the 60 s and 300 s series of one symbol filter the
  // K-line store differently.
  auto& view = api.kline_views[symbol][duration_ns];
  if (!view) {
    view = gxlib::CreateStoreView<KlineInfo>(
        *engine,
        [symbol, duration_ns](const std::shared_ptr<const KlineInfo>& record) {
          return record->symbol == symbol && record->duration == duration_ns;
        });
  }
  // The series slot is keyed by symbol, duration and length, so each distinct request gets its own
  // window and chart.
  auto& series = api.kline_series[symbol][duration_ns][data_length];
  if (series) return *series;

  series = std::make_shared<KlineSerial>(engine->GetKlineStore(), view, symbol, duration_ns, data_length);
  SeriesTablesChanged();
  const auto command =
      SubscribeChart(api, kKlineChartPrefix + series->Identity(), symbol, duration_ns, data_length);
  if (command->error_code != gxlib::UserCommand::kErrorNone) {
    LogKlineSubscribeFailure();
    ForgetSeries(api.kline_series[symbol][duration_ns], data_length);
    SeriesTablesChanged();
    // The K-line time-out text names the period in seconds rather than the symbol.
    if (command->error_code == kEngineTimedOutCode) throw std::runtime_error(KlineTimeoutText(duration_seconds));
    throw std::runtime_error(SeriesFailedText(symbol, command->error_text));
  }
  return *series;
}

}  // namespace LxKit2

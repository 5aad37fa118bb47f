#pragma once
// Charts (command 20004, SubscribeChartLatest): the tick chart of a symbol
// and its K-line charts, one per bar duration, in the engine's chart stores.
//
// A subscription writes the chart's last view_width rows as they stand at the
// engine clock, and the chart's KlineInfo or TickInfo record, before the
// command finishes; a chart already kept finishes at once with the rows it
// has, and a view wider than its earlier ones gets the older rows it reaches
// read again (a chart keeps only the rows of its widest view). From then on
// every tick the market applies for the symbol updates the open bar or
// appends a row (ids stay contiguous from 0), and each chart whose rows
// changed gets its open bar's row and its info record written once, at the
// end of the round's market step (under bar steps, once the round's last
// tick is applied). Each subscription also keeps a ChartContent record
// under its chart id (the command key), showing which rows it views.
//
// Runs after the market (it listens to the market's ticks), on the polling
// thread like every service.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../core/engine_service.h"
#include "chart_feeds.h"
#include "market_service.h"

namespace gxlib::market {

class ChartService final : public EngineService {
 public:
  // Error codes of a refused subscription.
  static constexpr int kErrorUnknownInstrument = MarketService::kErrorUnknownInstrument;
  static constexpr int kErrorMarketData = MarketService::kErrorMarketData;
  static constexpr int kErrorBadRequest = 3;

  // Listens to the market's ticks from here on.
  explicit ChartService(std::shared_ptr<MarketService> market);

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  // Due at once while charts wait for their records, unless a bar step
  // holds the round.
  std::optional<std::int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;
  void Close(EngineContext& context) override;

  std::size_t ChartCount() const { return feeds_.size(); }

 private:
  void Subscribe(const md::SubscribeChartLatest& command, EngineContext& context);
  ChartFeed& Open(const std::string& symbol, std::int64_t duration, std::int32_t view_width, EngineContext& context);
  void OnTick(const std::vector<ChartFeed*>& feeds, std::int64_t index, const MarketTick& tick);

  std::shared_ptr<MarketService> market_;
  std::map<std::pair<std::string, std::int64_t>, std::unique_ptr<ChartFeed>> feeds_;  // (symbol, duration)
  // Entries are never erased: the market's listener of a symbol reads its list.
  std::unordered_map<std::string, std::vector<ChartFeed*>> feeds_by_symbol_;
  std::vector<ChartFeed*> awaiting_records_;
};

}  // namespace gxlib::market

#include "chart_service.h"

#include <stdexcept>

#include "chart_bars.h"
#include "chart_history.h"
#include "file_source.h"
#include "gxlib/backtest.h"

namespace gxlib::market {
namespace {

// Requests refused before anything is read, in the order checked.
struct RequestRule {
  bool (*refuses)(const md::SubscribeChartLatest& command);
  std::string (*text)(const md::SubscribeChartLatest& command);
};

const RequestRule kRequestRules[] = {
    {[](const md::SubscribeChartLatest& command) { return command.ChartId().empty(); },
     [](const md::SubscribeChartLatest&) { return std::string("a chart subscription needs a chart id"); }},
    {[](const md::SubscribeChartLatest& command) { return command.symbols.size() != 1; },
     [](const md::SubscribeChartLatest& command) {
       return "a chart subscription names one instrument, not " + std::to_string(command.symbols.size());
     }},
    {[](const md::SubscribeChartLatest& command) {
       return command.duration != md::SubscribeChartLatest::kTickDuration && !BarGrid::Supports(command.duration);
     },
     [](const md::SubscribeChartLatest& command) {
       return "bar duration " + std::to_string(command.duration) +
              " ns is not supported: whole seconds up to 86400, or whole days";
     }},
    {[](const md::SubscribeChartLatest& command) { return command.view_width < 1; },
     [](const md::SubscribeChartLatest& command) {
       return "view width " + std::to_string(command.view_width) + " is not positive";
     }},
};

}  // namespace

ChartService::ChartService(std::shared_ptr<MarketService> market) : market_(std::move(market)) {
  if (!market_) throw std::invalid_argument("the chart service needs the market service");
}

bool ChartService::Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) {
  if (command->CommandNumber() != md::SubscribeChartLatest::kNumber) return false;
  const auto& request = static_cast<const md::SubscribeChartLatest&>(*command);
  for (const RequestRule& rule : kRequestRules) {
    if (rule.refuses(request)) {
      FinishCommand(*command, kErrorBadRequest, rule.text(request));
      return true;
    }
  }
  try {
    Subscribe(request, context);
    FinishCommand(*command);
  } catch (const std::invalid_argument& error) {
    FinishCommand(*command, kErrorUnknownInstrument, error.what());
  } catch (const std::exception& error) {
    FinishCommand(*command, kErrorMarketData, error.what());
  }
  return true;
}

void ChartService::Subscribe(const md::SubscribeChartLatest& command, EngineContext& context) {
  const std::string& symbol = command.symbols.front();
  // Throws std::invalid_argument naming an unknown instrument. From here on
  // the market steps the symbol from the engine clock on, exactly where the
  // history below ends.
  market_->SubscribeTicks(symbol, context);
  const auto found = feeds_.find(std::make_pair(symbol, command.duration));
  if (found == feeds_.end()) {
    Open(symbol, command.duration, command.view_width, context).AddView(command.ChartId(), command.view_width,
                                                                        context.node_db);
    return;
  }
  ChartFeed& feed = *found->second;
  if (command.view_width > feed.KeptWidth()) {
    // The chart kept only the rows of its narrower views.
    std::optional<RecordedBars> recorded;
    if (auto* files = dynamic_cast<FileMarketSource*>(&market_->Source()); files && command.duration > 0) {
      recorded = FindRecordedBars(*files, symbol, command.duration);
    }
    feed.RestoreRows(market_->Ticks(), recorded ? &*recorded : nullptr, context.now, command.view_width);
  }
  feed.AddView(command.ChartId(), command.view_width, context.node_db);
}

ChartFeed& ChartService::Open(const std::string& symbol, std::int64_t duration, std::int32_t view_width,
                              EngineContext& context) {
  std::unique_ptr<ChartFeed> feed;
  if (duration == md::SubscribeChartLatest::kTickDuration) {
    const TickHistory history = ReadTickHistory(market_->Ticks(), symbol, context.now, view_width);
    feed = std::make_unique<TickChartFeed>(symbol, FindOrAddTickStore(context.tick_store, symbol), history);
  } else {
    std::optional<RecordedBars> recorded;
    if (auto* files = dynamic_cast<FileMarketSource*>(&market_->Source())) {
      recorded = FindRecordedBars(*files, symbol, duration);
    }
    BarBuilder builder{BarGrid(duration)};
    const BarHistory history =
        ReadBarHistory(market_->Ticks(), symbol, recorded ? &*recorded : nullptr, context.now, view_width, builder);
    KlineColumnStore& store = FindOrAddKlineStore(FindOrAddKlineStoreGroup(context.kline_store, symbol), duration);
    feed = std::make_unique<KlineChartFeed>(symbol, store, builder, history);
  }
  feed->WriteInfo(context.node_db);
  const auto [found, first_of_symbol] = feeds_by_symbol_.try_emplace(symbol);
  std::vector<ChartFeed*>& of_symbol = found->second;
  if (first_of_symbol) {
    // The engine closes the market (dropping this listener) before it lets
    // go of its services, so the listener never outlives this service; the
    // list it reads stays in place (Close empties it but keeps it).
    market_->AddTickListener(symbol, [this, &of_symbol](std::int64_t index, const MarketTick& tick, EngineContext&) {
      OnTick(of_symbol, index, tick);
    });
  }
  of_symbol.reserve(of_symbol.size() + 1);
  ChartFeed& opened = *feeds_.emplace(std::make_pair(symbol, duration), std::move(feed)).first->second;
  of_symbol.push_back(&opened);
  market_->ChartOpened(symbol, duration, context);
  return opened;
}

void ChartService::OnTick(const std::vector<ChartFeed*>& feeds, std::int64_t index, const MarketTick& tick) {
  for (ChartFeed* feed : feeds) {
    if (feed->ApplyTick(index, tick) && !feed->awaiting_records) {
      feed->awaiting_records = true;
      awaiting_records_.push_back(feed);
      Wake();
    }
  }
}

namespace {

// Inside a held round (bar steps) the market applies a bar's ticks one after
// another before the strategy sees anything: the records are written once,
// when the tick that ends the round has been applied, not after each tick.
bool RoundHeld(const EngineContext& context) {
  return context.backtest != nullptr && context.backtest->RoundHeld();
}

}  // namespace

std::optional<std::int64_t> ChartService::NextEventTime(const EngineContext& context) {
  if (awaiting_records_.empty()) {
    // Only a tick (OnTick wakes the service) or a subscription gives work.
    SleepUntilWoken();
    return std::nullopt;
  }
  if (RoundHeld(context)) return std::nullopt;
  return context.now;
}

void ChartService::ApplyDue(EngineContext& context) {
  if (RoundHeld(context)) return;
  for (ChartFeed* feed : awaiting_records_) {
    feed->WriteRows();
    feed->WriteInfo(context.node_db);
    feed->WriteViews(context.node_db);
    feed->awaiting_records = false;
  }
  awaiting_records_.clear();
}

void ChartService::Close(EngineContext& /*context*/) {
  // The stores stay readable after the close: their rows as the ticks left them.
  for (ChartFeed* feed : awaiting_records_) feed->WriteRows();
  awaiting_records_.clear();
  for (auto& [symbol, feeds] : feeds_by_symbol_) feeds.clear();
  feeds_.clear();
}

}  // namespace gxlib::market

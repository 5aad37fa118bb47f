#pragma once
// The engine's market: instrument information (command 20001), the options
// of an underlying (20002) and quotes (20003), from the synthetic market or
// from recorded files. A quote subscription writes the instrument's record
// as it stands at the engine clock at once; afterwards every tick of a
// subscribed instrument replaces the record, in time order across
// instruments, when the engine clock reaches it (in a backtest the backtest
// clock). The session record "md_session" shows status 1 from the service's
// first step on.
//
// Charts (20004) are served elsewhere on top of this service: Ticks() reads
// any symbol's tick series, SubscribeTicks() makes the service step a
// symbol, and every tick applied reaches the tick listeners right after the
// record was replaced.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../core/engine_service.h"
#include "gxlib/options.h"
#include "bar_stepper.h"
#include "market_source.h"
#include "rewritable_records.h"
#include "trading_calendar.h"

namespace gxlib::market {

class MarketService final : public EngineService {
 public:
  static constexpr const char* kSessionId = "md_session";
  // Error codes of the commands this service finishes.
  static constexpr int kErrorUnknownInstrument = 1;
  static constexpr int kErrorMarketData = 2;

  using TickListener = std::function<void(const std::string& symbol, std::int64_t index, const MarketTick& tick,
                                          EngineContext& context)>;

  explicit MarketService(std::shared_ptr<MarketSource> source);

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  std::optional<std::int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;
  void Close(EngineContext& context) override;

  MarketSource& Source() { return *source_; }
  TickSource& Ticks() { return source_->Ticks(); }

  // Starts stepping `symbol` (and keeping its quote record) from the engine
  // clock on; nothing happens when it is stepped already. Throws
  // std::invalid_argument for an unknown symbol and std::runtime_error for
  // unreadable data.
  void SubscribeTicks(const std::string& symbol, EngineContext& context);
  bool IsSubscribed(const std::string& symbol) const { return subscriptions_.count(symbol) != 0; }

  void AddTickListener(TickListener listener) { listeners_.push_back(std::move(listener)); }

  // A chart of `duration` ns (0 for ticks) was opened for `symbol`. In a
  // backtest with bar steps, a symbol whose charts are all K-lines shorter
  // than a day steps by bars of their greatest common length; a tick chart
  // makes it step by ticks from the engine clock on, for good. Elsewhere
  // nothing changes.
  void ChartOpened(const std::string& symbol, std::int64_t duration, EngineContext& context);

  // Hears the ticks of one symbol only, after the listeners of every symbol;
  // kept across the symbol's subscriptions.
  using SymbolTickListener = std::function<void(std::int64_t index, const MarketTick& tick, EngineContext& context)>;
  void AddTickListener(const std::string& symbol, SymbolTickListener listener);

 private:
  static constexpr std::size_t kQuoteRecordsKept = 8;
  struct Subscription {
    md::Instrument base;               // contract data and date figures, no quote
    std::int64_t base_trading_date = 0;  // the date `base` was described for
    std::int64_t next_index = 0;
    std::unique_ptr<TickReader> reader;
    // The tick at `next_index` as Schedule read it for its time, so that
    // applying it does not look it up again. A reader's tick holds only
    // until its next call: nothing reads through `reader` in between.
    const MarketTick* next_tick = nullptr;
    const std::string* symbol = nullptr;  // the key it is kept under
    const std::vector<SymbolTickListener>* symbol_listeners = nullptr;
    std::uint32_t rank = 0;  // place of the symbol among the subscriptions'
    HalfDay checked{};  // the half day of the last tick whose trading date was checked
    BarStepper stepper{};  // every tick unless bar steps are on
    // The quote records this subscription handed to the store lately: a
    // later tick is written into one no one else holds any more, so its
    // texts keep their storage. Each is stamped with the `base_version` it
    // holds: a record holding the current one takes only the tick's fields.
    // A quote has more holders at once than most records (the store, the
    // round's snapshot, the counter's last seen quote, a position's pending
    // mark, the strategy's quote object), so more are kept: with too few,
    // nearly every step of a bar made and filled a new record.
    RewritableRecords<md::Instrument, kQuoteRecordsKept> records{};
    std::uint64_t base_version = 0;  // counts the changes of `base`, the records' fixed part
  };

  // The bar step a symbol's charts allow.
  struct StepPlan {
    std::int64_t duration = 0;  // 0: no K-line chart yet
    bool every_tick = false;    // a tick chart reads every tick
  };

  // The next tick of a subscription; ties go by symbol, so that instruments
  // take turns in the same order in every run. Instruments tick at the same
  // instants, so ties are the rule: they compare the symbols' ranks, kept
  // in the entry, instead of the texts.
  struct Due {
    std::int64_t time = 0;
    std::uint32_t rank = 0;
    Subscription* subscription = nullptr;
  };
  struct LaterDue {
    bool operator()(const Due& a, const Due& b) const {
      if (a.time != b.time) return a.time > b.time;
      return a.rank > b.rank;
    }
  };

  void SubscribeObjectInfo(md::SubscribeObjectInfo& command, EngineContext& context);
  void SubscribeOptions(const md::SubscribeOptionsByUnderlyingSymbol& command, EngineContext& context);
  void SubscribeQuotes(md::SubscribeQuote& command, EngineContext& context);

  // Writes an information record unless the store holds the symbol already
  // (a quote there must not be replaced by a record without one).
  void WriteInformation(md::Instrument record, EngineContext& context);
  // Points the record's contract part at the underlying's node, writing the
  // underlying's information first when the store lacks it.
  void LinkUnderlying(md::Instrument& record, EngineContext& context);
  // Whether the subscription has a next tick.
  bool Schedule(Subscription& subscription);
  // Numbers the subscriptions in symbol order, also in the entries waiting
  // on the heap; their order stays, so the heap stays valid.
  void RankSubscriptions();
  void ApplyTick(Subscription& subscription, EngineContext& context);
  void WriteSession(EngineContext& context, std::string message);
  void ApplyStepPlan(Subscription& subscription, const StepPlan& plan, EngineContext& context);

  std::shared_ptr<MarketSource> source_;
  std::map<std::string, Subscription, std::less<>> subscriptions_;
  // A heap under LaterDue, the earliest tick on top; a subscription has at
  // most one entry, and none while its tick is being applied.
  std::vector<Due> due_;
  std::vector<TickListener> listeners_;
  std::map<std::string, std::vector<SymbolTickListener>, std::less<>> symbol_listeners_;
  bool session_written_ = false;
  std::map<std::string, StepPlan, std::less<>> step_plans_;
};

// The source the options name: recorded files when a market-data address is
// a file URL or a directory path (relative to the run path), else the
// synthetic market. Opening the files may throw std::runtime_error.
std::shared_ptr<MarketSource> MakeMarketSource(const LxApiOptions& options);

std::shared_ptr<EngineService> MakeMarketService(const LxApiOptions& options);

}  // namespace gxlib::market

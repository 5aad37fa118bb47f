#pragma once
// The engine's market-making strategy: it keeps a bid and an ask of one
// futures instrument in the market, `quote_spread` ticks apart around the
// book, while every guard holds, and takes them out with a reason when one
// fails.
//
// The strategy works in steps (Run), each on the polling thread between two
// polls, like the target-position agent: it reads the records of the round
// that just ended and its commands are taken by the next poll. Each quote is
// one ordinary limit order; a quote whose price or volume is no longer the
// one the book gives is cancelled, and its replacement goes out in the same
// step right after every cancel of the step: the poll takes commands in the
// order they were sent, so the old order has ended when the new one is
// taken, one side never shows two orders at the end of a round, and a
// re-quote costs one round rather than two. A side whose price is unchanged
// is left alone.
//
// Its settings are plain members that the caller writes between steps; a
// step always works with the values it finds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gxlib/api.h"
#include "gxlib/records/md.h"

namespace gxlib::extension {

// The status message while the strategy quotes.
inline constexpr const char* kMarketMakerRunningText = "运行中: 做市运行中";

class MarketMakerStrategy {
 public:
  // std::invalid_argument without an engine.
  static std::shared_ptr<MarketMakerStrategy> Create(std::shared_ptr<LxApi> engine);

  virtual ~MarketMakerStrategy() = default;

  // Starts quoting for the account of `account_key` from the next step on;
  // std::invalid_argument for an empty key or without an instrument.
  virtual void Start(const std::string& account_key) = 0;
  // Stops quoting: the running flag goes down, the status message tells the
  // reason, and cancels go out for every working order of the strategy.
  // Later steps cancel what is still working (orders whose insert was still
  // on its way included) and send nothing new.
  virtual void Cancel(const std::string& reason) = 0;
  // One step.
  virtual void Run() = 0;
  // True while an order of this strategy may still work: an insert not yet
  // answered, or a taken order whose record of the latest finished round
  // shows it alive. Orders inserted in the round that is open now have no
  // such record and count as not working.
  virtual bool HasAliveOrder() const = 0;

  // --- state, written by the strategy -------------------------------------
  bool running = false;
  std::string status_msg;
  // What the strategy has sent so far (quotes and hedges), for inspection.
  int64_t orders_sent = 0;
  int64_t cancels_sent = 0;

  // --- settings --------------------------------------------------------------
  int32_t quote_spread = 1;        // ticks between the bid and the ask quote
  int32_t quote_volume = 1;        // lots of each quote
  int32_t quote_spread_2 = 0;      // second pair: its spread in ticks (0: none)
  int32_t quote_volume_2 = 0;      // second pair: its lots (0: none)
  int32_t min_position_volume = 0;  // lots of each side a quote never closes
  int32_t bid_min_volume = 0;  // bid 1 showing fewer lots: the buy quotes step back a tick (0: off)
  int32_t ask_min_volume = 0;  // ask 1 showing fewer lots: the sell quotes step back a tick (0: off)
  bool use_quote_command = false;  // accepted; quotes always go out as ordinary orders
  int32_t spread_limit = 0;        // pause while the book's spread is wider (ticks; 0: off)
  int32_t price_limit = 0;         // pause within this many ticks of a price limit (0: off)
  // Quoting periods as local times HHMMSS (night hours past midnight count on
  // from 24): a start maps to true, an end to false.
  std::map<int32_t, bool> time_range;
  int32_t net_position_limit = 100;    // pause while the net position is beyond it (lots)
  double close_profit_limit = 10000.0;  // pause while the day's closed loss is beyond it
  double move_speed_limit = 0.0;        // accepted; not used
  double pause_seconds_when_trade = 0.0;  // after a quote fills, no quotes for this long (0: off)
  bool run_hedge = false;                 // a filled quote sends a hedge order
  std::string hedge_instrument_id;        // symbol of the hedge; empty: the quoted instrument
  int32_t hedge_order_max_price_adjust = 0;  // hedge price in ticks from the fill, + towards a fill
  md::InstrumentNodePtr instrument;          // the quoted instrument
};

}  // namespace gxlib::extension

/*
 * Books one instrument's holding in one trading unit as two sides. Each side keeps lot counts and
 * amount sums next to lot queues that hold every lot's prices. Open adds lots to today's queue.
 * Freeze must reserve lots before Close may take them, and Release gives unclosed ones back. Mark
 * values both sides at a price, rounding each figure through state it keeps for that field. Settle
 * folds today's lots into the older ones and reprices them at the settlement price. Absorb merges
 * in another unit's position of the same instrument.
 */
#include "futures_position.h"

#include <cmath>
#include <stdexcept>

#include "counter_money.h"

namespace gxlib::futures_counter {
namespace {

using counter::RoundToCent;

// +1 for the long side, -1 for the short side: what a rise of the price means.
double SignOf(std::size_t side) { return side == FuturesPosition::kLong ? 1.0 : -1.0; }

}  // namespace

// record_key_ is built from the members, not the parameters: exchange_id and instrument_id are
// moved from, and the members are declared in the order this list fills them.
FuturesPosition::FuturesPosition(std::string_view user_key, std::string exchange_id, std::string instrument_id,
                                 int32_t unit_id)
    : exchange_id_(std::move(exchange_id)),
      instrument_id_(std::move(instrument_id)),
      symbol_(JoinSymbol(exchange_id_, instrument_id_)),
      unit_id_(unit_id),
      record_key_(future::PositionBase::MakeKey(user_key, unit_id_, symbol_)) {}

// A lot opened today has its open price as its position price, so there is no separate today
// position amount. Opening 2 lots at 3500 raises today by 2 and today_open_amount by 7000.
void FuturesPosition::Open(std::size_t side, int32_t lots, double price) {
  PositionSide& held = sides_[side];
  held.today += lots;
  held.today_open_amount += price * lots;
  held.today_lots.Add(lots, price, price);
}

// Older and today's lots are checked apart, so free older lots cannot cover a shortfall of
// today's. A refused freeze changes nothing.
void FuturesPosition::Freeze(std::size_t side, int32_t his_lots, int32_t today_lots) {
  PositionSide& held = sides_[side];
  if (his_lots > held.FreeHis() || today_lots > held.FreeToday()) {
    throw std::logic_error("freezing more lots than the position holds free");
  }
  held.frozen_his += his_lots;
  held.frozen_today += today_lots;
}

// Only the frozen counts fall; the lots stay in their queues.
void FuturesPosition::Release(std::size_t side, int32_t his_lots, int32_t today_lots) {
  PositionSide& held = sides_[side];
  held.frozen_his -= his_lots;
  held.frozen_today -= today_lots;
}

// Only frozen lots can be closed, so each closing order must have frozen its lots first.
double FuturesPosition::Close(std::size_t side, int32_t his_lots, int32_t today_lots, double price,
                              double volume_multiple) {
  PositionSide& held = sides_[side];
  if (his_lots > held.frozen_his || today_lots > held.frozen_today) {
    throw std::logic_error("closing lots that no order holds");
  }
  // Price differences of single lots, summed: on the tick grid each is a
  // whole number of ticks up to the binary rounding the cent rounding takes off.
  double points = 0.0;
  const auto count = [&points, price](int32_t lots, const Lot& lot) {
    points += (price - lot.position_price) * lots;
  };
  // The sums of what stays are formed afresh from its lots, as a position
  // holding just those lots would have them.
  if (his_lots > 0) {
    // Worked case: the long side holds one older lot at position price 3500, and it closes at 3520
    // with a multiple of 10. Points come to 20, and the profit is 200. On the short side the sign
    // turns the same move into -200.
    held.his_lots.TakeFront(his_lots, count);
    held.his -= his_lots;
    held.frozen_his -= his_lots;
    // The older lots' sums are rebuilt from the lots that stay, not reduced step by step, so
    // rounding left over from earlier closes does not pile up.
    held.his_open_amount = held.his_lots.OpenAmount();
    held.his_position_amount = held.his_lots.PositionAmount();
  }
  if (today_lots > 0) {
    held.today_lots.TakeFront(today_lots, count);
    held.today -= today_lots;
    held.frozen_today -= today_lots;
    held.today_open_amount = held.today_lots.OpenAmount();
  }
  const double profit = RoundToCent(SignOf(side) * points * volume_multiple);
  held.close_profit = RoundToCent(held.close_profit + profit);
  return profit;
}

bool FuturesPosition::Mark(double price, double volume_multiple, double long_margin_per_lot,
                           double short_margin_per_lot) {
  // A figure that is the very same number as at the last mark gives the
  // amount of last time (see KeptCents): a held side's margin while its lots
  // stay, a flat side's amounts. Whether anything moved is told field by field.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  bool moved = !same(price, last_price_);
  last_price_ = price;
  const double margin_per_lot[2] = {long_margin_per_lot, short_margin_per_lot};
  for (std::size_t side : {kLong, kShort}) {
    PositionSide& held = sides_[side];
    MarkRoundings& kept = mark_roundings_[side];
    const int32_t volume = held.Volume();
    const double margin = kept.margin.Round(margin_per_lot[side] * volume);
    double float_profit = 0.0;
    double position_profit = 0.0;
    // When the side is flat or the price is not finite, both profits stay 0. The margin is still
    // computed, so it is 0 for a flat side.
    if (volume != 0 && std::isfinite(price)) {
      const double value = price * volume;
      const double open_cost = held.his_open_amount + held.today_open_amount;
      // Today's lots are valued from their open amount because their position price is their open
      // price.
      const double position_cost = held.his_position_amount + held.today_open_amount;
      float_profit = kept.float_profit.Round(SignOf(side) * (value - open_cost) * volume_multiple);
      position_profit = kept.position_profit.Round(SignOf(side) * (value - position_cost) * volume_multiple);
    }
    // moved becomes true when the price or any rounded figure of either side differs from the last
    // one stored.
    moved = moved || !same(margin, held.margin) || !same(float_profit, held.float_profit) ||
            !same(position_profit, held.position_profit);
    held.margin = margin;
    held.float_profit = float_profit;
    held.position_profit = position_profit;
  }
  return moved;
}

// Frozen counts are cleared, so any hold a closing order kept does not survive the settlement. yd
// starts the new day equal to all lots held. The older open amount keeps adding up open prices, so
// the floating profit still counts from the prices at open.
void FuturesPosition::Settle(double settlement_price) {
  for (PositionSide& held : sides_) {
    held.his += held.today;
    held.his_open_amount += held.today_open_amount;
    held.today = 0;
    held.today_open_amount = 0.0;
    held.his_position_amount = settlement_price * held.his;
    held.his_lots.Append(held.today_lots);
    held.his_lots.SetPositionPrice(settlement_price);
    held.yd = held.his;
    held.frozen_his = 0;
    held.frozen_today = 0;
    held.close_profit = 0.0;
  }
}

// Counts and amounts are summed, and copies of the other's lots are queued behind this position's
// own. The mark roundings are not merged.
void FuturesPosition::Absorb(const FuturesPosition& other) {
  for (std::size_t side : {kLong, kShort}) {
    PositionSide& held = sides_[side];
    const PositionSide& taken = other.sides_[side];
    held.today += taken.today;
    held.his += taken.his;
    held.yd += taken.yd;
    held.frozen_today += taken.frozen_today;
    held.frozen_his += taken.frozen_his;
    held.today_open_amount += taken.today_open_amount;
    held.his_open_amount += taken.his_open_amount;
    held.his_position_amount += taken.his_position_amount;
    held.today_lots.AppendCopy(taken.today_lots);
    held.his_lots.AppendCopy(taken.his_lots);
    held.close_profit = RoundToCent(held.close_profit + taken.close_profit);
    held.margin = RoundToCent(held.margin + taken.margin);
    held.float_profit = RoundToCent(held.float_profit + taken.float_profit);
    held.position_profit = RoundToCent(held.position_profit + taken.position_profit);
  }
  // A non-finite last price of the other position leaves this one's last price unchanged.
  if (std::isfinite(other.last_price_)) last_price_ = other.last_price_;
}

void FuturesPosition::FillTexts(future::Position& record) const {
  record.exchange_id = exchange_id_;
  record.instrument_id = instrument_id_;
}

void FuturesPosition::FillFigures(future::Position& record) const {
  record.unit_id = unit_id_;
  const PositionSide& held_long = sides_[kLong];
  const PositionSide& held_short = sides_[kShort];
  // An empty side reports kNoPrice rather than dividing by zero. For example, 2 older lots with
  // open amount 7000 plus 1 lot today at 3510 give an open price of 10510 / 3 ≈ 3503.33.
  auto average = [](double amount, int32_t volume) { return volume > 0 ? amount / volume : kNoPrice; };

  record.volume_long_yd = held_long.yd;
  record.volume_long_today = held_long.today;
  record.volume_long_his = held_long.his;
  record.volume_long_frozen_today = held_long.frozen_today;
  record.volume_long_frozen_his = held_long.frozen_his;
  record.float_profit_long = held_long.float_profit;
  record.position_profit_long = held_long.position_profit;
  record.close_profit_long = held_long.close_profit;
  record.margin_long = held_long.margin;
  record.open_price_long = average(held_long.his_open_amount + held_long.today_open_amount, held_long.Volume());
  record.position_price_long =
      average(held_long.his_position_amount + held_long.today_open_amount, held_long.Volume());
  record.market_value_long = 0.0;

  record.volume_short_yd = held_short.yd;
  record.volume_short_today = held_short.today;
  record.volume_short_his = held_short.his;
  record.volume_short_frozen_today = held_short.frozen_today;
  record.volume_short_frozen_his = held_short.frozen_his;
  record.float_profit_short = held_short.float_profit;
  record.position_profit_short = held_short.position_profit;
  record.close_profit_short = held_short.close_profit;
  record.margin_short = held_short.margin;
  record.open_price_short = average(held_short.his_open_amount + held_short.today_open_amount, held_short.Volume());
  record.position_price_short =
      average(held_short.his_position_amount + held_short.today_open_amount, held_short.Volume());
  record.market_value_short = 0.0;

  record.last_price = last_price_;
}

}  // namespace gxlib::futures_counter

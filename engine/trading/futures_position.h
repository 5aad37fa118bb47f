#pragma once
// One account's holding of one instrument in one trading unit, booked the way
// a futures counter marks to market every day: lots opened today are valued
// against their open price, older lots against the previous settlement price.
// Open prices are kept too, for the floating profit a trader reads. Each lot
// is kept with its prices, and a close takes the oldest lots of its side
// first.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "../market/rewritable_records.h"
#include "counter_money.h"
#include "futures_lots.h"
#include "gxlib/records/future.h"

namespace gxlib::futures_counter {

struct PositionSide {
  int32_t today = 0;  // lots opened this trading day
  int32_t his = 0;    // lots from earlier days still held
  int32_t yd = 0;     // lots held at the start of the trading day
  int32_t frozen_today = 0;
  int32_t frozen_his = 0;
  // The sums of the lots below, kept at hand: every quote values them.
  double today_open_amount = 0.0;    // sum of open price x lots opened today
  double his_open_amount = 0.0;      // sum of open price x older lots
  double his_position_amount = 0.0;  // sum of previous settlement price x older lots
  double close_profit = 0.0;         // this trading day, of the lots closed against their position prices
  double margin = 0.0;
  double float_profit = 0.0;
  double position_profit = 0.0;
  LotQueue today_lots;  // oldest first, `today` lots in all
  LotQueue his_lots;    // oldest first, `his` lots in all

  int32_t Volume() const { return today + his; }
  int32_t FreeToday() const { return today - frozen_today; }
  int32_t FreeHis() const { return his - frozen_his; }
};

class FuturesPosition {
  friend class FuturesPaperBook;  // writes the lots to disk and reads them back

 public:
  static constexpr std::size_t kLong = 0;
  static constexpr std::size_t kShort = 1;

  // The side a fill of `direction` opens, and the side it closes.
  static std::size_t OpenedSide(future::Direction direction) {
    return direction == future::Direction::Buy ? kLong : kShort;
  }
  static std::size_t ClosedSide(future::Direction direction) {
    return direction == future::Direction::Buy ? kShort : kLong;
  }

  // `user_key` is the key of the account's records; the position's record
  // key follows from it (see RecordKey).
  FuturesPosition(std::string_view user_key, std::string exchange_id, std::string instrument_id, int32_t unit_id);

  const std::string& ExchangeID() const { return exchange_id_; }
  const std::string& InstrumentID() const { return instrument_id_; }
  const std::string& Symbol() const { return symbol_; }  // "EXCHANGE.INSTRUMENT"
  int32_t UnitID() const { return unit_id_; }
  // The key of the position's record, made once: the position is written
  // again on every tick of its instrument.
  const std::string& RecordKey() const { return record_key_; }
  const PositionSide& Side(std::size_t side) const { return sides_[side]; }
  double LastPrice() const { return last_price_; }
  bool IsFlat() const { return sides_[kLong].Volume() == 0 && sides_[kShort].Volume() == 0; }

  void Open(std::size_t side, int32_t lots, double price);

  // Holds lots for a closing order; the order gives them back by Release or
  // closes them with Close.
  void Freeze(std::size_t side, int32_t his_lots, int32_t today_lots);
  void Release(std::size_t side, int32_t his_lots, int32_t today_lots);

  // Closes frozen lots at `price`, the oldest of each kind first, and returns
  // the close profit (rounded to the cent) booked for them: each lot counts
  // from its position price, the open price on the day it was opened, the
  // previous settlement price after that.
  double Close(std::size_t side, int32_t his_lots, int32_t today_lots, double price, double volume_multiple);

  // Values both sides at `price`; margins come per lot. Returns whether any
  // figure of the position moved (a tick at the price before moves none).
  bool Mark(double price, double volume_multiple, double long_margin_per_lot, double short_margin_per_lot);

  // End of the trading day: today's lots join the older ones behind them,
  // every lot is valued at `settlement_price` from now on, the day's close
  // profit resets.
  void Settle(double settlement_price);

  double Margin() const { return sides_[kLong].margin + sides_[kShort].margin; }
  double FloatProfit() const { return sides_[kLong].float_profit + sides_[kShort].float_profit; }
  double PositionProfit() const { return sides_[kLong].position_profit + sides_[kShort].position_profit; }
  double CloseProfit() const { return sides_[kLong].close_profit + sides_[kShort].close_profit; }

  // Takes over every lot and the day's figures of `other` (same instrument,
  // another trading unit), as when that unit's bookkeeping is given up; its
  // lots come after these.
  void Absorb(const FuturesPosition& other);

  // The record of this position, without the account and instrument links:
  // its texts, which stay the same for the position's life, and its figures.
  void FillTexts(future::Position& record) const;
  void FillFigures(future::Position& record) const;

  // The instrument's node as the last record of the position linked it:
  // looked up by symbol only while it is unknown or holds no record, since
  // the position is written again on every tick of its instrument.
  md::InstrumentNodePtr& InstrumentLink() const { return instrument_link_; }

  // Whether the position's record misses its latest marks (see the counter's
  // TradeOnQuotes).
  bool MarkUnwritten() const { return mark_unwritten_; }
  void SetMarkUnwritten(bool unwritten) { mark_unwritten_ = unwritten; }

  // The quote a held round's mark waits for (see the counter's
  // MarkPositions): the position is valued at it before anything reads its
  // figures. Null when the figures are those of the last quote. The counter
  // keeps the quote alive (it is the last quote the counter traded on for
  // the position's instrument): the mark moves with every tick of a held
  // round, and a hold of its own would cost two atomic counts a tick.
  const md::Instrument* PendingMark() const { return pending_mark_; }
  void SetPendingMark(const md::Instrument* quote) { pending_mark_ = quote; }
  // The quote the mark waits for, handed over: the position has none pending after.
  const md::Instrument* TakePendingMark() { return std::exchange(pending_mark_, nullptr); }

  // The records of the position written lately (see WritePosition).
  market::RewritableRecords<future::Position>& WrittenRecords() const { return written_records_; }

 private:
  std::string exchange_id_;
  std::string instrument_id_;
  std::string symbol_;
  int32_t unit_id_ = 0;
  std::string record_key_;
  std::array<PositionSide, 2> sides_{};
  // The amounts a mark rounds, per side, kept with their figures (see Mark).
  struct MarkRoundings {
    counter::KeptCents margin;
    counter::KeptCents float_profit;
    counter::KeptCents position_profit;
  };
  std::array<MarkRoundings, 2> mark_roundings_{};
  double last_price_ = kNoPrice;
  mutable md::InstrumentNodePtr instrument_link_;
  bool mark_unwritten_ = false;
  mutable market::RewritableRecords<future::Position> written_records_;
  const md::Instrument* pending_mark_ = nullptr;
};

}  // namespace gxlib::futures_counter

// The order side of the simulated futures counter: taking an order (or
// refusing it with nothing written), meeting quotes, booking fills and
// finishing orders.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "counter_money.h"
#include "counter_trading_day.h"
#include "futures_counter_service.h"
#include "futures_counter_texts.h"
#include "futures_history.h"
#include "futures_order_checks.h"
#include "futures_paper_book.h"
#include "futures_prices.h"
#include "futures_rates.h"
#include "futures_records.h"
#include "gxlib/history_store.h"
#include "gxlib/trading_unit_service.h"
#include "price_ticks.h"

namespace gxlib::futures_counter {

using counter::RoundToCent;

std::optional<FuturesCounterService::Refusal> FuturesCounterService::TakeOrder(FuturesAccount& account,
                                                                               future::InsertOrder& command,
                                                                               EngineContext& context) {
  const auto checked = CheckInsertTerms(command);
  if (const auto* refusal = std::get_if<std::string>(&checked)) return Refusal{kErrorBadRequest, *refusal};
  const OrderTerms& terms = std::get<OrderTerms>(checked);
  const auto offset = static_cast<future::Offset>(command.offset);
  const int32_t unit = command.trading_unit;
  const int32_t volume = command.volume;

  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  // The store never erases an instrument: one the counter watches is found
  // among its few watches instead of in the market's table of instruments.
  const auto watched = watches_.find(symbol);
  const md::InstrumentNodePtr node =
      watched != watches_.end() ? watched->second.node : context.node_db.FindNode<md::Instrument>(symbol);
  if (!node || !node->latest) return Refusal{kErrorUnknownInstrument, UnknownInstrumentText(symbol)};
  const std::shared_ptr<const md::Instrument> quote = node->latest;
  if (quote->product_class != md::ProductClass::Future) return Refusal{kErrorUnknownInstrument, NotFutureText(symbol)};
  if (quote->expired) return Refusal{kErrorRefused, ExpiredText(symbol)};
  if (!std::isfinite(quote->volume_multiple) || quote->volume_multiple <= 0.0) {
    return Refusal{kErrorRefused, NoVolumeMultipleText(symbol)};
  }
  if (!terms.market && IsOutsideLimits(*quote, terms.limit_price)) {
    return Refusal{kErrorRefused, PriceOutsideLimitsText(symbol, terms.limit_price, quote->lower_limit,
                                                         quote->upper_limit, quote->price_decs)};
  }
  if (!terms.market && !counter::IsWholeTicks(terms.limit_price, quote->price_tick)) {
    return Refusal{kErrorRefused, OffTickPriceText(symbol, terms.limit_price, quote->price_tick)};
  }
  if (!command.order_id.empty() && account.HasOrderId(command.order_id)) {
    return Refusal{kErrorBadRequest, DuplicateOrderIdText(command.order_id)};
  }

  const auto rate = RateOf(account, command.instrument_id, context);
  const double charge_price = terms.market ? MarketChargePrice(*quote, terms.direction) : terms.limit_price;
  LiveOrder order;
  order.symbol = symbol;
  order.terms = terms;
  order.opening = offset == future::Offset::Open;
  FuturesPosition* position = nullptr;
  const std::size_t closed_side = FuturesPosition::ClosedSide(terms.direction);
  if (order.opening) {
    const auto margin = MarginPerLot(rate.get(), *quote, terms.direction, charge_price);
    if (!margin) return Refusal{kErrorRefused, NoMarginText(symbol)};
    const auto commission = CommissionPerLot(rate.get(), *quote, CommissionKind::kOpen, charge_price);
    if (!commission) return Refusal{kErrorRefused, NoCommissionText(symbol)};
    const double needed_margin = RoundToCent(*margin * volume);
    const double needed_commission = RoundToCent(*commission * volume);
    const double available = account.Figures(0).Available();
    if (RoundToCent(needed_margin + needed_commission) > available) {
      return Refusal{kErrorRefused, FundsShortText(needed_margin, needed_commission, available)};
    }
    order.margin_per_lot = *margin;
    order.open_commission_per_lot = *commission;
  } else {
    const auto close = CommissionPerLot(rate.get(), *quote, CommissionKind::kClose, charge_price);
    const auto close_today = CommissionPerLot(rate.get(), *quote, CommissionKind::kCloseToday, charge_price);
    if (!close || !close_today) return Refusal{kErrorRefused, NoCommissionText(symbol)};
    position = account.FindPosition(unit, symbol);
    const CloseSource source = CloseSourceOf(command.exchange_id, offset);
    const int32_t free_his = position != nullptr && source.his ? position->Side(closed_side).FreeHis() : 0;
    const int32_t free_today = position != nullptr && source.today ? position->Side(closed_side).FreeToday() : 0;
    if (free_his + free_today < volume) {
      return Refusal{kErrorRefused, PositionShortText(symbol, volume, free_his + free_today)};
    }
    order.frozen_his = std::min(volume, free_his);
    order.frozen_today = volume - order.frozen_his;
    order.close_commission_per_lot = *close;
    order.close_today_commission_per_lot = *close_today;
  }
  if (unit != 0 && trading_units_) {
    try {
      trading_units_->AddTradingUnit(account.Key(), unit);
    } catch (const std::exception& error) {
      return Refusal{kErrorRefused, TradingUnitFailedText(error.what())};
    }
  }

  // Taken: from here on the order has its record.
  const std::string order_id = command.order_id.empty() ? account.NextOrderId(unit) : command.order_id;
  auto record = std::make_shared<future::Order>();
  record->user_key = account.UserKey();
  record->user_id = account.user_id;
  record->investor_id = account.user_id;
  record->exchange_id = command.exchange_id;
  record->instrument_id = command.instrument_id;
  record->order_id = order_id;
  record->unit_id = unit;
  record->instrument = node;
  record->volume_orign = volume;
  record->volume_left = volume;
  record->status = future::OrderStatus::Alive;
  record->exchange_order_id = order_id;
  record->insert_date_time = context.now;
  record->last_msg = kMessageWaiting;
  record->direction = terms.direction;
  record->offset = offset;
  record->price_type = static_cast<future::PriceType>(command.price_type);
  record->limit_price = terms.limit_price;
  record->volume_condition = static_cast<future::VolumeCondition>(command.volume_condition);
  record->time_condition = static_cast<future::TimeCondition>(command.time_condition);
  order.record = std::move(record);
  if (position != nullptr) position->Freeze(closed_side, order.frozen_his, order.frozen_today);
  LiveOrder& live = account.AddLiveOrder(std::move(order));
  command.order_id = order_id;

  QuoteWatch& watch = Watch(symbol, node, context);
  // Without a quote yet the order waits for the first one, which it meets
  // as an arriving order. An order that trades or ends at once has its
  // record written as it stands then, not first as it arrived.
  const bool met = !quote->exchange_time.empty() && MeetQuote(account, live, watch, quote, rate.get(), context);
  if (!met) {
    WriteOrder(live, context);
    if (position != nullptr) WritePosition(context.node_db, account, *position);
  }
  WriteFunds(context.node_db, account);
  return std::nullopt;
}

bool FuturesCounterService::MeetQuote(FuturesAccount& account, LiveOrder& order, QuoteWatch& watch,
                                      const std::shared_ptr<const md::Instrument>& quote, const future::Rate* rate,
                                      EngineContext& context) {
  if (order.last_quote == quote) return false;
  // A backtest ends with its closing snapshot, which its report reads as the
  // account's final state: an order that reaches the counter after the end
  // (or a resting one) stays as it is.
  if (BacktestOver(context)) return false;
  // Nothing trades while the instrument's market is shut (before the open,
  // in breaks, at night without a night session, on non-trading days): a
  // limit order rests and meets the first quote of the open as it would on
  // arrival; an order that may not rest ends now.
  if (!IsMarketOpen(watch, *quote, context.now)) {
    const OrderTerms& terms = order.terms;
    if (!terms.market && !terms.immediate && !terms.all_or_nothing) {
      SayWaitingForOpen(order, watch, context);
      return false;
    }
    FinishOrder(account, order, terms.market ? kMessageMarketClosed : kMessageImmediateClosed, context);
    return true;
  }
  // Open again: the order waits as any other until something happens to it.
  const bool reopened = order.waiting_until != 0;
  if (reopened) {
    order.waiting_until = 0;
    order.EditRecord().last_msg = kMessageWaiting;
  }
  const auto unchanged = [&] {
    if (reopened && order.stored) WriteOrder(order, context);
    return false;
  };
  // A quote of an earlier trading day is the market as its last session
  // closed; nobody trades on it any more, so the order waits for the next
  // session's first quote and meets that one as it would on arrival.
  if (quote->datetime != 0 && TradingDateOf(watch, quote) < account.TradingDay().date) return unchanged();
  const bool arriving = order.last_quote == nullptr;
  order.last_quote = quote;
  // Every order that trades on one quote takes from the same best level.
  if (watch.liquidity != quote) {
    watch.liquidity = quote;
    watch.ask_taken = 0;
    watch.bid_taken = 0;
  }
  int32_t& taken = order.terms.direction == future::Direction::Buy ? watch.ask_taken : watch.bid_taken;
  // A bar's made-up open is met as on arrival: a resting order it crosses
  // trades at the open, inside the bar, not at its limit.
  const MatchOutcome outcome = MatchOrder(order.terms, order.VolumeLeft(), arriving || quote->opens_made_up_bar,
                                          OppositeBestOf(*quote, order.terms.direction, taken));
  if (outcome.volume > 0) {
    taken += outcome.volume;
    Fill(account, order, outcome.volume, outcome.price, *quote, rate, context);
  }
  if (outcome.cancel_rest) {
    FinishOrder(account, order, outcome.reason, context);
  } else if (order.VolumeLeft() == 0) {
    FinishOrder(account, order, kMessageFilled, context);
  } else if (outcome.volume > 0) {
    // Partly filled, still working: it holds less frozen now. (An order
    // that ended gives back what the totals count for it as it goes.)
    account.RecountFrozen(order);
    WriteOrder(order, context);
  } else {
    return unchanged();
  }
  return true;
}

void FuturesCounterService::SayWaitingForOpen(LiveOrder& order, QuoteWatch& watch, EngineContext& context) {
  // The message already names an open still ahead: each quote of a closed
  // market would write the same record again.
  if (order.waiting_until > context.now) return;
  const std::optional<int64_t> next = watch.hours->NextOpen(context.now);
  order.waiting_until = next.value_or(std::numeric_limits<int64_t>::max());
  order.EditRecord().last_msg = MarketClosedWaitingText(next);
  // A record not yet stored goes out with the insert that took it.
  if (order.stored) WriteOrder(order, context);
}

void FuturesCounterService::Fill(FuturesAccount& account, LiveOrder& order, int32_t volume, double price,
                                 const md::Instrument& quote, const future::Rate* rate, EngineContext& context) {
  const future::Order& before = *order.record;
  const int32_t unit = before.unit_id;
  FuturesPosition* held = account.FindPosition(unit, order.symbol);
  FuturesPosition& position =
      held != nullptr ? *held : account.PositionFor(unit, before.ExchangeID(), before.InstrumentID());
  double close_profit = 0.0;
  double commission = 0.0;
  if (order.opening) {
    position.Open(FuturesPosition::OpenedSide(before.direction), volume, price);
    const double per_lot = CommissionPerLot(rate, quote, CommissionKind::kOpen, price)
                               .value_or(order.open_commission_per_lot);
    commission = RoundToCent(per_lot * volume);
  } else {
    // Older lots go first, as the order froze them.
    const int32_t his_lots = std::min(order.frozen_his, volume);
    const int32_t today_lots = volume - his_lots;
    order.frozen_his -= his_lots;
    order.frozen_today -= today_lots;
    close_profit = position.Close(FuturesPosition::ClosedSide(before.direction), his_lots, today_lots, price,
                                  quote.volume_multiple);
    const double close_per_lot = CommissionPerLot(rate, quote, CommissionKind::kClose, price)
                                     .value_or(order.close_commission_per_lot);
    const double close_today_per_lot = CommissionPerLot(rate, quote, CommissionKind::kCloseToday, price)
                                           .value_or(order.close_today_commission_per_lot);
    commission = RoundToCent(close_per_lot * his_lots + close_today_per_lot * today_lots);
  }
  account.BookFill(unit, close_profit, commission);

  const int64_t trade_number = account.NextTradeNumber();
  auto trade = std::make_shared<future::Trade>();
  trade->user_key = account.UserKey();
  trade->user_id = before.user_id;
  trade->investor_id = before.investor_id;
  trade->exchange_id = before.exchange_id;
  trade->instrument_id = before.instrument_id;
  trade->unit_id = unit;
  trade->instrument = before.instrument;
  trade->exchange_trade_id = std::to_string(trade_number);
  trade->order_id = before.order_id;
  trade->exchange_order_id = before.exchange_order_id;
  trade->seqno = static_cast<int32_t>(trade_number);
  trade->direction = before.direction;
  trade->offset = before.offset;
  trade->confirmed = true;
  trade->volume = volume;
  trade->price = price;
  trade->trade_date_time = context.now;
  trade->commission = commission;
  context.node_db.ReplaceRecord<future::Trade>(trade);
  if (!paper_accounts_.empty() && paper_accounts_.count(account.Key()) != 0) {
    paper_book_->NoteTrade(trade);
    paper_changed_.insert(account.Key());
  }
  if (RecordsHistory(context)) context.history_store.Append(TradeHistoryRecord(trade));

  const int32_t traded_before = before.VolumeTraded();
  const double trade_price_before = before.trade_price;
  future::Order& after = order.EditRecord();  // `before` may be this very record: read it no more
  after.volume_left -= volume;
  after.trade_price =
      traded_before == 0 ? price : (trade_price_before * traded_before + price * volume) / (traded_before + volume);
  after.trade_volume_received = after.VolumeTraded();
  after.last_msg = after.volume_left == 0 ? kMessageFilled : kMessagePartlyFilled;

  MarkPosition(account, position, quote, MarkPriceOf(quote, position), rate, context);
}

void FuturesCounterService::FinishOrder(FuturesAccount& account, LiveOrder& order, const char* message,
                                        EngineContext& context) {
  future::Order& record = order.EditRecord();
  record.status = future::OrderStatus::Finished;
  record.last_msg = message;
  if (order.frozen_his > 0 || order.frozen_today > 0) {
    FuturesPosition* position = account.FindPosition(record.unit_id, order.symbol);
    position->Release(FuturesPosition::ClosedSide(record.direction), order.frozen_his, order.frozen_today);
    order.frozen_his = 0;
    order.frozen_today = 0;
    WritePosition(context.node_db, account, *position);
  }
  WriteOrder(order, context);
  account.RemoveLiveOrder(order);
}

void FuturesCounterService::WriteOrder(LiveOrder& order, EngineContext& context) {
  context.node_db.ReplaceRecord<future::Order>(order.record);
  order.record_written = true;
  order.stored = true;
  if (!paper_accounts_.empty() && paper_accounts_.count(order.record->UserKey()) != 0) {
    paper_book_->NoteOrder(order.record);
    paper_changed_.insert(order.record->UserKey());
  }
}

}  // namespace gxlib::futures_counter

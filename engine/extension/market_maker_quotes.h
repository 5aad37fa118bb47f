#pragma once
// The arithmetic of the market-making strategy: where its quotes sit in the
// book, whether the clock is inside a quoting period, and which offset a
// quote takes. Pure functions, so every rule is visible and tested in one
// place.
#include <cstdint>
#include <map>

#include "gxlib/records/future.h"
#include "gxlib/records/md.h"

namespace gxlib::extension {

// A pair of quotes; a side left at kNoPrice is not quoted (it would lie
// outside the price limits).
struct QuotePair {
  double bid = kNoPrice;
  double ask = kNoPrice;
};

// Whole ticks from `low` to `high`, rounded to the nearest tick.
int64_t TicksBetween(double low, double high, double tick);

// The pair `spread` ticks apart (at least 1) centred on the book: the bid
// sits at floor((bid 1 + ask 1 - spread) / 2) in ticks and the ask `spread`
// ticks above it, so a spread narrower than the book's quotes inside it and
// a wider one around it, never crossing the book's other side. A bid 1
// showing fewer than `bid_min_volume` lots moves the bid a tick lower, an ask
// 1 showing fewer than `ask_min_volume` lots the ask a tick higher (0: off).
// Prices are rounded to the instrument's decimals. The book must show both
// sides.
QuotePair PriceQuotePair(const md::Instrument& quote, int32_t spread, int32_t bid_min_volume, int32_t ask_min_volume);

// The local time of day at UTC+8 as HHMMSS (10:35:00 is 103500).
int32_t LocalClockTime(int64_t epoch_nano);

// Whether `clock_time` (HHMMSS) lies in a quoting period: the entry with the
// greatest time not after it says so (true: a start, false: an end), and
// before the first entry it does not. Night periods past midnight are written
// on from 24 hours ("250000" for 01:00), so the time is also tried 24 hours on.
bool InQuotingPeriod(const std::map<int32_t, bool>& periods, int32_t clock_time);

// Lots of one side of a position that no working order holds.
struct FreeLots {
  int32_t today = 0;
  int32_t older = 0;
};

// The free lots a `direction` order could close: a buy closes short lots, a
// sell long ones. No position: none.
FreeLots FreeLotsFor(const future::Position* position, future::Direction direction);

// The offset of a quote of `volume` lots: a close when the free lots it would
// close leave at least `kept` lots of that side (where closes name the day,
// CloseToday when today's lots suffice, else Close when the older ones do;
// elsewhere Close from all lots), else an open.
future::Offset QuoteOffset(const FreeLots& free, int32_t volume, int32_t kept, bool closes_name_the_day);

}  // namespace gxlib::extension

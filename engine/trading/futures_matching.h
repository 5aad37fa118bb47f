#pragma once
// How the simulated counter matches one order against the latest quote. An
// order arriving at a quote that crosses it takes the opposite best price; an
// order resting from an earlier quote fills at its own limit once a later
// quote crosses it, as the passive side of the book does. Fills take the
// whole remaining volume unless the best level shows less; nothing is taken
// from deeper levels.
#include <cstdint>
#include <string>

#include "gxlib/records/future.h"
#include "gxlib/records/md.h"

namespace gxlib::futures_counter {

// Why an order stops before it has traded in full.
inline constexpr const char* kMessageFilled = "全部成交";
inline constexpr const char* kMessagePartlyFilled = "部分成交";
inline constexpr const char* kMessageWaiting = "未成交";
inline constexpr const char* kMessageCancelled = "已撤单";
inline constexpr const char* kMessageImmediateRest = "即时成交剩余指令已撤单";
inline constexpr const char* kMessageAllOrNothing = "全部成交或撤销指令无法全部成交, 已撤单";
inline constexpr const char* kMessageNoCounterparty = "市价指令没有对手价, 已撤单";
inline constexpr const char* kMessageMarketRest = "市价指令剩余部分已撤单";
inline constexpr const char* kMessageDayEnd = "交易日结束, 当日有效指令已撤单";
inline constexpr const char* kMessageUnitDeleted = "交易单元已删除, 已撤单";
inline constexpr const char* kMessageMarketClosed = "当前不在合约的交易时间内, 市价指令已撤单";
inline constexpr const char* kMessageImmediateClosed = "当前不在合约的交易时间内, 即时成交指令 (FAK/FOK) 已撤单";

struct OrderTerms {
  future::Direction direction = future::Direction::Invalid;
  bool market = false;  // any price type but LIMIT takes the opposite best
  double limit_price = kNoPrice;
  bool all_or_nothing = false;  // volume condition ALL
  bool immediate = false;       // time condition IOC: never rests
};

struct MatchOutcome {
  int32_t volume = 0;          // lots filled now
  double price = kNoPrice;     // at this price
  bool cancel_rest = false;    // what is left is cancelled
  const char* reason = nullptr;  // why it is cancelled
};

// The opposite best level with the lots earlier orders already took from it
// on the same quote.
struct OppositeBest {
  double price = kNoPrice;
  int32_t volume = 0;
};

OppositeBest OppositeBestOf(const md::Instrument& quote, future::Direction direction, int32_t taken);

// `arriving` is true for the first quote an order meets and for a quote the
// market jumped to (a bar's made-up open): the order trades at the opposite
// best. False afterwards: a resting order trades at its own limit.
MatchOutcome MatchOrder(const OrderTerms& terms, int32_t volume_left, bool arriving, OppositeBest best);

}  // namespace gxlib::futures_counter

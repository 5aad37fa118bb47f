#pragma once
// What a Python Quote reads from an instrument's record node. The object holds
// only the node; every read picks one record version, keeps a counted
// reference to it for the duration of the read and falls back to the member's
// default when that version is absent, so no read can fail for missing data.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/content_node.h"
#include "gxlib/records/md.h"

namespace LxKit2 {

using QuoteNode = gxlib::ContentNode<gxlib::md::Instrument>;
using QuoteNodePtr = std::shared_ptr<QuoteNode>;
using QuoteRecordPtr = std::shared_ptr<const gxlib::md::Instrument>;

inline constexpr double kQuoteNoValue = std::numeric_limits<double>::quiet_NaN();

// The latest record; empty for an absent node.
inline QuoteRecordPtr LatestQuoteRecord(const QuoteNode& node) { return node.latest; }

// The previous-round snapshot when `previous`, else the current-round one.
inline QuoteRecordPtr RoundQuoteRecord(const QuoteNode& node, bool previous) {
  return previous ? node.previous : node.current;
}

// One level of a book side, level 1 first; NaN / 0 past the side's depth, so
// a shallower book never reads out of bounds.
template <class Levels>
double BookPrice(const Levels& prices, std::size_t level) {
  return level < prices.size() ? static_cast<double>(prices[level]) : kQuoteNoValue;
}
template <class Levels>
int64_t BookVolume(const Levels& volumes, std::size_t level) {
  return level < volumes.size() ? static_cast<int64_t>(volumes[level]) : 0;
}

// Day and night periods as (start, end) pairs.
struct QuoteTradingPeriods {
  std::vector<std::pair<std::string, std::string>> day;
  std::vector<std::pair<std::string, std::string>> night;
};

// The current-round snapshot's periods; nothing when the snapshot is absent or
// any period lacks its start or end (a half-read table would mislead a strategy
// more than none).
std::optional<QuoteTradingPeriods> QuoteTradingTime(const QuoteNode& node);

// Days from `now_epoch_nano` to the expiry, plus one, truncated toward zero.
int32_t ExpireRestDays(int64_t expire_epoch_nano, int64_t now_epoch_nano);
// ExpireRestDays against the system clock.
int32_t ExpireRestDaysNow(const QuoteNode& node);

// Seconds since the epoch from the current-round snapshot's contract part.
double QuoteExpireDatetime(const QuoteNode& node);          // 0.0 when absent
double QuoteLastExerciseDatetime(const QuoteNode& node);    // NaN when absent

std::string QuoteRoundDatetimeText(const QuoteNode& node, bool previous);

std::string QuoteInsClass(const QuoteNode& node);      // "" when absent or unnamed
std::string QuoteOptionClass(const QuoteNode& node);   // "PUT" or "CALL"
std::string QuoteExerciseType(const QuoteNode& node);  // "E" or "A"

// The stored underlying text of the latest record.
std::string QuoteUnderlyingSymbol(const QuoteNode& node);
// The symbol of the node that the chosen snapshot links as its underlying.
std::string QuoteLinkedUnderlyingSymbol(const QuoteNode& node, bool previous);

// The latest record as the quote field list writes it; "{}" when absent.
std::string QuoteRepr(const QuoteNode& node);

}  // namespace LxKit2

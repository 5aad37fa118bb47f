#pragma once
// Reads the statuses out of a text from the trading-status service:
// {"data":[{"trading_status":{"SHFE.rb2401":{"trade_status":"CONTINOUS"},...}},...]}.
// The text comes from the network, so every value's kind is checked before it
// is read; whatever does not fit is passed over.
#include <functional>
#include <string_view>

#include "foundation/serializer.h"

namespace LxKit2 {

class TradingStatusRtnDataSerializer : public tidy_marshal::Serializer<TradingStatusRtnDataSerializer> {
 public:
  using StatusVisitor = std::function<void(std::string_view symbol, std::string_view status)>;

  // Parses `text` (a leading byte-order mark skipped) and calls `visit` for
  // each symbol whose entry has a text "trade_status", in document order.
  // Returns false, visiting nothing, when the text is not an object with a
  // "data" array. The parsed document's memory is released before it returns.
  bool ForEachStatus(std::string_view text, const StatusVisitor& visit);
};

}  // namespace LxKit2

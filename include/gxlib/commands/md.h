#pragma once
// Market-data requests. Their key is the request id: a number drawn by the
// caller, written in decimal, or for charts a prefix plus the series identity.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/content_node.h"
#include "gxlib/commands/user_command.h"

namespace gxlib::md {

struct Instrument;

// Asks for instrument information. Empty lists do not restrict the request;
// the module selects from the store afterwards, so the selectors only need to
// deliver a superset of what it filters for.
class SubscribeObjectInfo : public NumberedCommand<20001> {
 public:
  static constexpr uint8_t kExpiredLiveOnly = 1;  // contracts not yet expired
  static constexpr uint8_t kExpiredAll = 2;       // expired contracts too
  static constexpr uint8_t kNightAny = 0;
  static constexpr uint8_t kNightWithout = 1;  // only contracts without a night session

  using NumberedCommand::NumberedCommand;

  std::vector<uint8_t> product_classes;  // ProductClass codes
  std::vector<std::string> symbols;
  std::vector<std::string> exchange_ids;
  std::vector<std::string> product_ids;
  uint8_t expired = kExpiredLiveOnly;
  uint8_t night = kNightAny;
  // Answer: of the symbols named, those that name a contract not listed yet
  // at the engine clock, with the local date (days since 1970-01-01) it
  // lists at.
  std::map<std::string, std::int64_t> listing_days;
};

class SubscribeOptionsByUnderlyingSymbol : public NumberedCommand<20002> {
 public:
  using NumberedCommand::NumberedCommand;

  std::vector<std::string> underlying_symbols;
};

// Subscriptions add up: instruments already subscribed stay subscribed, so a
// request may repeat them.
class SubscribeQuote : public NumberedCommand<20003> {
 public:
  using NumberedCommand::NumberedCommand;

  // Ordered by node identity, so each node is held once.
  std::set<ContentNodePtr<Instrument>> instruments;
  std::set<ContentNodePtr<Instrument>> combinations;
};

// Keeps a chart current: the engine writes the last view_width rows of the
// series before it finishes the command and every new row afterwards.
class SubscribeChartLatest : public NumberedCommand<20004> {
 public:
  static constexpr int64_t kTickDuration = 0;

  using NumberedCommand::NumberedCommand;

  const std::string& ChartId() const { return key; }

  std::vector<std::string> symbols;
  int64_t duration = kTickDuration;  // bar length in ns; 0 asks for ticks
  int32_t view_width = 0;            // rows of history wanted
};

}  // namespace gxlib::md

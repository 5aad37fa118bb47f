#pragma once
// The selectors of an instrument-information request (command 20001): the
// classes, symbols, exchanges and products asked for, and whether expired
// contracts and contracts with a night session are wanted. An empty list
// does not restrict. Continuous contracts and product indexes belong to the
// exchange of their product for the exchange selector.
#include <string>
#include <string_view>
#include <vector>

#include "gxlib/commands/md.h"
#include "gxlib/records/md.h"

namespace gxlib::market {

class InstrumentSelector {
 public:
  explicit InstrumentSelector(const md::SubscribeObjectInfo& command);

  const std::vector<std::string>& Symbols() const { return symbols_; }
  bool WantsExpired() const { return expired_ != md::SubscribeObjectInfo::kExpiredLiveOnly; }

  // A quick test before describing a product's instruments: whether any of
  // them, of the given classes, can match.
  bool MayMatchProduct(std::string_view exchange_id, std::string_view product_id,
                       const std::vector<md::ProductClass>& classes) const;
  bool Matches(const md::Instrument& record) const;

 private:
  std::vector<md::ProductClass> classes_;
  std::vector<std::string> symbols_;
  std::vector<std::string> exchange_ids_;
  std::vector<std::string> product_ids_;
  std::uint8_t expired_ = md::SubscribeObjectInfo::kExpiredLiveOnly;
  std::uint8_t night_ = md::SubscribeObjectInfo::kNightAny;
};

// The exchange an instrument trades on; for "LX.m@SHFE.rb" and
// "LX.i@SHFE.rb" the product's exchange.
std::string_view MarketExchangeOf(const md::Instrument& record);

}  // namespace gxlib::market

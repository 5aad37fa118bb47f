/*
 * Tests instruments against the selectors of a request: each list allows everything when empty and
 * otherwise needs the value listed. MayMatchProduct rejects a whole product early from its
 * exchange, product id and classes, while Matches decides each described instrument, including
 * expiry and night session.
 */
#include "instrument_selector.h"

#include <algorithm>

namespace gxlib::market {
namespace {

template <class List, class Value>
bool AllowedBy(const List& list, const Value& value) {
  return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view MarketExchangeOf(const md::Instrument& record) {
  const std::string_view id = record.instrument_id;
  const std::size_t at = id.find('@');
  if (at == std::string_view::npos) return record.exchange_id;
  const std::string_view rest = id.substr(at + 1);
  return rest.substr(0, rest.find('.'));
}

InstrumentSelector::InstrumentSelector(const md::SubscribeObjectInfo& command)
    : symbols_(command.symbols),
      exchange_ids_(command.exchange_ids),
      product_ids_(command.product_ids),
      expired_(command.expired),
      night_(command.night) {
  for (std::uint8_t code : command.product_classes) classes_.push_back(static_cast<md::ProductClass>(code));
}

bool InstrumentSelector::MayMatchProduct(std::string_view exchange_id, std::string_view product_id,
                                         const std::vector<md::ProductClass>& classes) const {
  if (!AllowedBy(exchange_ids_, exchange_id) || !AllowedBy(product_ids_, product_id)) return false;
  return classes_.empty() || std::any_of(classes.begin(), classes.end(), [&](md::ProductClass product_class) {
           return AllowedBy(classes_, product_class);
         });
}

bool InstrumentSelector::Matches(const md::Instrument& record) const {
  const bool exchange_allowed = AllowedBy(exchange_ids_, MarketExchangeOf(record)) ||
                                AllowedBy(exchange_ids_, record.exchange_id.str());
  // Only kNightWithout filters, keeping instruments with no night periods; any other night value
  // lets every instrument through.
  return AllowedBy(classes_, record.product_class) && AllowedBy(symbols_, record.symbol) && exchange_allowed &&
         AllowedBy(product_ids_, record.product_id.str()) && (WantsExpired() || !record.expired) &&
         (night_ != md::SubscribeObjectInfo::kNightWithout || record.TradingTime().night.empty());
}

}  // namespace gxlib::market

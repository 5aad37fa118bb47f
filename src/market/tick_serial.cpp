/*
 * Keeps a window on one symbol's tick store: it is set onto the current last row at construction,
 * then moved each time the chart reports a new last id.
 */
#include "market/tick_serial.h"

#include <utility>

namespace LxKit2 {

TickSerial::TickSerial(std::shared_ptr<gxlib::TickStoreMap> stores, std::shared_ptr<View> view, std::string symbol,
                       int32_t data_length)
    : ChartSerial(stores, gxlib::FindOrAddTickStore(*stores, symbol), std::move(view), symbol, data_length) {
  MoveWindow(CurrentLastId());
  FollowChart([this](int32_t last) { MoveWindow(last); });
}

TickSerial::~TickSerial() = default;

void TickSerial::MoveWindow(int32_t last) { MoveRange(last); }

bool TickSerial::IsChanging(std::optional<int32_t> id) const {
  const std::optional<RoundIds> ids = LatestRoundIds();
  if (!ids) return false;
  if (!ids->previous) return id ? ids->current >= *id : true;
  if (!id) return ids->current != *ids->previous;
  // Changing ids lie in (previous, current]: previous 4 and current 7 make ids 5 to 7 true.
  return *ids->previous < *id && *id <= ids->current;
}

}  // namespace LxKit2

#pragma once
// TickSerial: the last `data_length` ticks of one symbol.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "gxlib/records/md.h"
#include "market/chart_serial.h"

namespace LxKit2 {

class TickSerial : public ChartSerial<gxlib::TickColumns, gxlib::md::TickInfo> {
 public:
  // Moves the window onto the chart's current rows and follows the chart
  // from the next round on.
  TickSerial(std::shared_ptr<gxlib::TickStoreMap> stores, std::shared_ptr<View> view, std::string symbol,
             int32_t data_length);
  ~TickSerial();

  // The window's rows become [last + 1 - data_length, last + 1).
  void MoveWindow(int32_t last);

  // Whether the latest round brought ticks: any (no id), or the tick `id`.
  bool IsChanging(std::optional<int32_t> id) const;
};

}  // namespace LxKit2

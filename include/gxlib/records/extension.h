#pragma once
// Records of the data monitor's own store: what the strategy did on the
// accounts it watches, counted for the web console.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gxlib/nstring.h"
#include "gxlib/records/future.h"

namespace gxlib::extension {

// Order and trade counters of one watched account, with the order or trade
// whose change wrote this record (under its record key; both maps empty for
// a record written for a position). A reader that shows every order keeps
// its own map and updates it from each round's record.
struct MonitorData {
  NString user_key;
  int32_t order_count = 0;
  int32_t trade_count = 0;
  int32_t order_volume_all = 0;
  int32_t order_volume_cancel = 0;
  int32_t order_volume_error = 0;
  int32_t trade_volume = 0;
  int32_t position_volume_long = 0;
  int32_t position_volume_short = 0;
  int64_t last_order_datetime = 0;  // epoch ns
  int32_t order_ins_count = 0;
  std::map<std::string, std::shared_ptr<const future::Order>> orders;
  std::map<std::string, std::shared_ptr<const future::Trade>> trades;

  static std::string GetKey(const MonitorData& record) { return record.user_key.str(); }
};

// Volumes of one instrument when the monitor started watching it and now;
// the difference is what the strategy built.
struct PositionData {
  std::string symbol;
  int32_t volume_long_initial = 0;
  int32_t volume_short_initial = 0;
  int32_t volume_long_current = 0;
  int32_t volume_short_current = 0;

  int32_t VolumeLongChange() const { return volume_long_current - volume_long_initial; }
  int32_t VolumeShortChange() const { return volume_short_current - volume_short_initial; }

  static std::string GetKey(const PositionData& record) { return record.symbol; }
};

struct PositionProfitData {
  std::string symbol;
  double profit_long = 0.0;
  double profit_short = 0.0;

  static std::string GetKey(const PositionProfitData& record) { return record.symbol; }
};

// Profit of one watched account since the monitor started.
struct SumProfitData {
  double close_profit = 0.0;
  double position_profit = 0.0;
  NString user_key;

  double TotalProfit() const { return close_profit + position_profit; }

  static std::string GetKey(const SumProfitData& record) { return record.user_key.str(); }
};

}  // namespace gxlib::extension

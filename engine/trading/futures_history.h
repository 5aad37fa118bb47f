#pragma once
// The texts of the backtest history the counter leaves for the profit report:
// one trade text per fill and one snapshot text per settlement (and one at the
// end), each a JSON object as the report reads it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gxlib/history_store.h"
#include "gxlib/records/future.h"

namespace gxlib::futures_counter {

// {"trade": {...}} of one fill.
std::string TradeHistoryJson(const future::Trade& trade);

// {"datetime": ns, "snaps": {<account key>: {"account": {...}}}} of every
// account given, keyed by account key.
std::string SnapshotHistoryJson(int64_t datetime,
                                const std::vector<std::pair<std::string, future::AccountBase>>& accounts);

// The history entry of a fill: the trade record itself (see AccountHisRecord).
AccountHisRecord TradeHistoryRecord(std::shared_ptr<const future::Trade> trade);
// The entry's JSON text: its own, or that of its trade record.
std::string HistoryJson(const AccountHisRecord& record);
AccountHisRecord SnapshotHistoryRecord(int64_t datetime,
                                       const std::vector<std::pair<std::string, future::AccountBase>>& accounts);

}  // namespace gxlib::futures_counter

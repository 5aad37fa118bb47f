#pragma once
// What happened to the accounts of a backtest: every fill and every account
// snapshot, kept in time order so that a report can be built once the
// backtest is over. The simulated counter appends on the polling thread;
// readers may be on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gxlib/records/future.h"

namespace gxlib {

struct AccountHisRecord {
  static constexpr int32_t kKindTrade = 3;
  static constexpr int32_t kKindSnapshot = 8;

  int32_t kind = 0;
  std::string json;  // the trade ("trade") or the snapshot ("datetime", "snaps") as a JSON text
  int64_t time = 0;  // epoch ns of the fill or the snapshot
  // A fill may be kept as the trade record itself instead, with `json` left
  // empty: a busy backtest fills thousands of times and its history is read
  // once, so the text is written only by a reader that wants it. The record
  // is one the store was handed and is never written again.
  std::shared_ptr<const future::Trade> trade;
};

struct AccountHisRecordGroup {
  std::vector<AccountHisRecord> records;
};

class HistoryStore {
 public:
  // How Select* order the records they are given before selecting.
  static constexpr int kOrderAsGiven = 0;
  static constexpr int kOrderByKind = 1;  // by kind, each kind in time order
  static constexpr int kOrderByTime = 2;  // by time, records of one instant as given

  // Sees each record together with the one before it in the chosen order
  // (a default record before the first) and tells whether the record is
  // selected (SelectRecords) or continues the group of the record before it
  // (SelectGroups).
  using PairPredicate = std::function<bool(const AccountHisRecord& before, const AccountHisRecord& record)>;

  // Adds a record after every record of the same or an earlier time.
  void Append(AccountHisRecord record);

  // Replaces `out` with the records whose time lies in [from_ns, to_ns], in time order.
  void Fetch(std::vector<AccountHisRecord>& out, int64_t from_ns, int64_t to_ns) const;

  // Replaces `out` with `records` in the given order, cut into groups: a record
  // for which the predicate fails opens a new group, the others join the
  // group of the record before them. No record is left out.
  static void SelectGroups(std::vector<AccountHisRecordGroup>& out, std::vector<AccountHisRecord> records,
                           int order, const PairPredicate& predicate);

  // Replaces `out` with the records, in the given order, for which the predicate holds.
  static void SelectRecords(std::vector<AccountHisRecord>& out, std::vector<AccountHisRecord> records, int order,
                            const PairPredicate& predicate);

  std::size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<AccountHisRecord> records_;  // in time order
};

}  // namespace gxlib

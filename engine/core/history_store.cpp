/*
 * Keeps account history records sorted by time under a mutex. Append places each record after any
 * others with the same time, so equal times keep their arrival order, and Fetch relies on this
 * order to find a time window by binary search. SelectGroups and SelectRecords do not read the
 * store: they work on the caller's own copy of the records, arrange it, and walk adjacent pairs,
 * pairing the first record with a default-built record.
 */
#include "gxlib/history_store.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace gxlib {
namespace {

bool EarlierTime(const AccountHisRecord& a, const AccountHisRecord& b) { return a.time < b.time; }

// Kind decides first and time breaks ties; the stable sort keeps arrival order among records equal
// in both.
bool EarlierKind(const AccountHisRecord& a, const AccountHisRecord& b) {
  return a.kind != b.kind ? a.kind < b.kind : a.time < b.time;
}

void Arrange(std::vector<AccountHisRecord>& records, int order) {
  switch (order) {
    case HistoryStore::kOrderAsGiven:
      return;
    case HistoryStore::kOrderByKind:
      std::stable_sort(records.begin(), records.end(), EarlierKind);
      return;
    case HistoryStore::kOrderByTime:
      std::stable_sort(records.begin(), records.end(), EarlierTime);
      return;
    default:
      // An order outside the three named ones throws before the output is cleared.
      throw std::invalid_argument("unknown history order " + std::to_string(order));
  }
}

}  // namespace

void HistoryStore::Append(AccountHisRecord record) {
  std::lock_guard lock(mutex_);
  // Records come in time order nearly always (fills, settlements): one
  // comparison with the last finds their place, and the search that would
  // end at the same place runs only for an earlier time.
  if (records_.empty() || !EarlierTime(record, records_.back())) {
    records_.push_back(std::move(record));
    return;
  }
  // upper_bound lands after every record of equal time: inserting a 3 into times 1, 3, 3, 5 puts
  // it between the second 3 and the 5.
  const auto at = std::upper_bound(records_.begin(), records_.end(), record, EarlierTime);
  records_.insert(at, std::move(record));
}

void HistoryStore::Fetch(std::vector<AccountHisRecord>& out, int64_t from_ns, int64_t to_ns) const {
  out.clear();
  std::lock_guard lock(mutex_);
  // The window is inclusive at both ends; a from_ns greater than to_ns yields nothing.
  const auto first = std::partition_point(records_.begin(), records_.end(),
                                          [&](const AccountHisRecord& r) { return r.time < from_ns; });
  for (auto it = first; it != records_.end() && it->time <= to_ns; ++it) {
    out.push_back(*it);
  }
}

void HistoryStore::SelectGroups(std::vector<AccountHisRecordGroup>& out, std::vector<AccountHisRecord> records,
                                int order, const PairPredicate& predicate) {
  Arrange(records, order);
  out.clear();
  // Stands in for the missing predecessor of the first record.
  const AccountHisRecord none;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const AccountHisRecord& before = i == 0 ? none : records[i - 1];
    // A group starts at the first record and again wherever the predicate rejects the pair
    // (previous, current).
    if (out.empty() || !predicate(before, records[i])) {
      out.emplace_back();
    }
    out.back().records.push_back(records[i]);
  }
}

void HistoryStore::SelectRecords(std::vector<AccountHisRecord>& out, std::vector<AccountHisRecord> records, int order,
                                 const PairPredicate& predicate) {
  Arrange(records, order);
  out.clear();
  const AccountHisRecord none;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Keeps each record whose pair with its predecessor is accepted; the first record is judged
    // against the default record.
    if (predicate(i == 0 ? none : records[i - 1], records[i])) {
      out.push_back(records[i]);
    }
  }
}

std::size_t HistoryStore::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void HistoryStore::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace gxlib

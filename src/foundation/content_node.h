#pragma once
// The node of one record key in the record store. Records are immutable and
// shared; a change replaces the record whole, and the node keeps the versions
// that readers need: the latest record, the one last handed to the views, and
// the two round snapshots the engine advances at the end of every poll.
#include <memory>
#include <string>

namespace gxlib {

template <class T>
struct ContentNode {
  // The record the views were shown before the replace now showing them
  // `latest`; outside a replace, `latest` itself.
  const std::shared_ptr<const T>& Dispatched() const { return dispatched_is_latest ? latest : dispatched; }

  std::shared_ptr<const T> latest;
  // Holds a record of its own only while it differs from `latest`: a second
  // reference to every latest record would cost two more atomic counts per
  // replace, for a copy that no one reads between replaces.
  std::shared_ptr<const T> dispatched;
  bool dispatched_is_latest = true;
  std::shared_ptr<const T> current;
  std::shared_ptr<const T> previous;
  std::shared_ptr<const T> reserved;  // engine-only slot
  std::string key;
  // Marks of the replica whose table holds the node (every replica makes
  // nodes of its own): changed in the running round, and in the round
  // before. The round end reads them instead of searching its lists.
  bool changed_in_round = false;
  bool changed_last_round = false;
};

template <class T>
using ContentNodePtr = std::shared_ptr<ContentNode<T>>;

}  // namespace gxlib

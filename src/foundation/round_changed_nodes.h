#pragma once
// The nodes of one table that a replica changed in a round, each once, in
// the order first changed. The list does not own them: a node in the table
// is owned by the table, and a node that left it (or never entered it) by
// the replica's keep list until the round end after next (see
// NodeDbReplica). Membership is the node's own round mark, so adding a node
// costs neither a search nor a reference count.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "foundation/content_node.h"

namespace gxlib {

template <class T>
class RoundChangedNodes {
 public:
  using const_iterator = typename std::vector<ContentNode<T>*>::const_iterator;

  // Adds `node` unless the round has it already.
  void Add(ContentNode<T>& node) {
    if (!node.changed_in_round) {
      node.changed_in_round = true;
      nodes_.push_back(&node);
    }
  }

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  std::size_t count(const ContentNodePtr<T>& node) const {
    return static_cast<std::size_t>(std::count(nodes_.begin(), nodes_.end(), node.get()));
  }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }

  // Hands the list over to `settled` (emptied first), keeping both buffers.
  void MoveTo(std::vector<ContentNode<T>*>& settled) {
    settled.swap(nodes_);
    nodes_.clear();
  }

 private:
  std::vector<ContentNode<T>*> nodes_;
};

}  // namespace gxlib

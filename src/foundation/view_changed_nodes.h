#pragma once
// The nodes a view saw change in a round, each once, in the order of their
// addresses once the round end has settled the list. A view hears of the
// same node again and again (a quote, a chart's records): most rounds add one
// or two nodes, which a tree would take a node allocation, a walk and a
// rebalance apiece to keep, where a vector takes a push and the round end a
// sort of a handful of pointers.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "foundation/content_node.h"

namespace gxlib {

template <class T>
class ViewChangedNodes {
 public:
  using value_type = ContentNodePtr<T>;
  using const_iterator = typename std::vector<ContentNodePtr<T>>::const_iterator;

  // Adds `node` unless the list has it. A short list is searched; a long one
  // (many keys changed in one round) takes the node at once and drops the
  // copies when it is settled, or when it has doubled since it last was, so
  // it never holds more than twice the nodes it names.
  void insert(const ContentNodePtr<T>& node) {
    if (!nodes_.empty() && nodes_.back() == node) {
      return;  // the node told of last, as a key replaced over and over is
    }
    if (nodes_.size() >= compact_at_) {
      Settle();
      compact_at_ = std::max(kSearched, 2 * nodes_.size());
    }
    if (nodes_.size() < kSearched) {
      if (std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end()) {
        return;
      }
    } else {
      distinct_ = false;
    }
    nodes_.push_back(node);
  }

  void erase(const ContentNodePtr<T>& node) { std::erase(nodes_, node); }

  void clear() {
    nodes_.clear();
    distinct_ = true;
    compact_at_ = kSearched;
  }

  // Puts the nodes in address order, each once: the order a walk of the
  // settled list (a view's round callbacks) follows.
  void Settle() {
    if (nodes_.size() > 1) {
      const auto by_address = [](const ContentNodePtr<T>& a, const ContentNodePtr<T>& b) {
        return std::less<const ContentNode<T>*>()(a.get(), b.get());
      };
      std::sort(nodes_.begin(), nodes_.end(), by_address);
      nodes_.erase(std::unique(nodes_.begin(), nodes_.end()), nodes_.end());
    }
    distinct_ = true;
  }

  bool empty() const { return nodes_.empty(); }
  // The number of distinct nodes (a long list may name one more than once
  // until it is settled).
  std::size_t size() const {
    if (distinct_) {
      return nodes_.size();
    }
    std::vector<const ContentNode<T>*> addresses;
    addresses.reserve(nodes_.size());
    for (const auto& node : nodes_) {
      addresses.push_back(node.get());
    }
    std::sort(addresses.begin(), addresses.end(), std::less<const ContentNode<T>*>());
    return static_cast<std::size_t>(std::unique(addresses.begin(), addresses.end()) - addresses.begin());
  }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }

  void swap(ViewChangedNodes& other) noexcept {
    nodes_.swap(other.nodes_);
    std::swap(distinct_, other.distinct_);
    std::swap(compact_at_, other.compact_at_);
  }

 private:
  static constexpr std::size_t kSearched = 16;

  std::vector<ContentNodePtr<T>> nodes_;
  bool distinct_ = true;  // no node is named twice
  std::size_t compact_at_ = kSearched;
};

}  // namespace gxlib

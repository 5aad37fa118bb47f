#pragma once
// The node of one record key, looked up once and again only while the
// record is missing: a strategy step reads the same few records every time,
// and a lookup by key in a table of a day's orders costs more than the step.
#include <memory>
#include <string>
#include <utility>

#include "gxlib/node_db.h"

namespace gxlib::extension {

template <class T>
class CachedNode {
 public:
  CachedNode() = default;
  explicit CachedNode(std::string key) : key_(std::move(key)) {}

  // The latest record; null while the store holds none under the key.
  std::shared_ptr<const T> Latest(const MainNodeDb& node_db) {
    // An erased record leaves its node with no record; one written again
    // under the same key lives in a new node.
    if (!node_ || !node_->latest) node_ = node_db.FindNode<T>(key_);
    return node_ ? node_->latest : nullptr;
  }

  // The latest record without a reference of its own, for a read that ends
  // before anything can replace the record; null while there is none.
  const T* Peek(const MainNodeDb& node_db) {
    if (!node_ || !node_->latest) node_ = node_db.FindNode<T>(key_);
    return node_ ? node_->latest.get() : nullptr;
  }

 private:
  std::string key_;
  ContentNodePtr<T> node_;
};

}  // namespace gxlib::extension

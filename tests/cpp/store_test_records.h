#pragma once
// Small record types for exercising the record store without the engine's
// records: a keyed record with a value and a group to filter on.
#include <memory>
#include <stdexcept>
#include <string>

#include "foundation/node_db.h"

namespace store_test {

struct Item {
  std::string id;
  std::string group;
  int value = 0;
  static std::string GetKey(const Item& item) { return item.id; }
};

struct Other {
  std::string id;
  static std::string GetKey(const Other& other) { return other.id; }
};

struct Checked {
  std::string id;
  int value = 0;
  static std::string GetKey(const Checked& checked) { return checked.id; }
};

using TestTypes = gxlib::RecordTypeList<Item, Other, Checked>;
using TestDb = gxlib::NodeDb<TestTypes>;

inline std::shared_ptr<const Item> MakeItem(std::string id, std::string group, int value) {
  return std::make_shared<const Item>(Item{std::move(id), std::move(group), value});
}

}  // namespace store_test

// Refuses negative values, and counts what it was shown.
template <>
struct gxlib::NodeDbReplaceChecker<store_test::Checked> {
  static inline int seen = 0;
  static void Assert(const std::shared_ptr<const store_test::Checked>& record) {
    ++seen;
    if (record && record->value < 0) {
      throw std::runtime_error("negative value");
    }
  }
};

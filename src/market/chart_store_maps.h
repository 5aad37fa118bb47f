#pragma once
// The engine's chart stores: one tick store per symbol, one K-line store per
// symbol and bar duration. The engine owns both maps and hands them out as
// shared pointers; every store of both maps queues its deferred work on the
// one PendingTasks the engine runs at the end of each round.
//
// Header-only on purpose: the engine library uses these too, and it cannot
// link against the module's objects.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "market/chart_column_store.h"
#include "market/chart_columns.h"
#include "market/pending_tasks.h"

namespace gxlib {

using TickColumnStore = ChartColumnStore<TickColumns>;
using KlineColumnStore = ChartColumnStore<KlineColumns>;
using TickWindow = SerialWindow<TickColumns>;
using KlineWindow = SerialWindow<KlineColumns>;

namespace chart_detail {

inline std::shared_ptr<PendingTasks> RequirePendingTasks(std::shared_ptr<PendingTasks> pending) {
  if (!pending) throw std::invalid_argument("a chart store map needs the engine's pending tasks");
  return pending;
}

// Stores are neither copied nor moved (windows and queued tasks know their
// address), so they are built inside the map node.
template <class Map, class Key>
typename Map::mapped_type& FindOrEmplace(Map& map, const Key& key, PendingTasks& pending) {
  auto entry = map.lower_bound(key);
  if (entry == map.end() || map.key_comp()(key, entry->first)) {
    entry = map.emplace_hint(entry, std::piecewise_construct, std::forward_as_tuple(key),
                             std::forward_as_tuple(pending));
  }
  return entry->second;
}

}  // namespace chart_detail

class TickStoreMap {
 public:
  using Stores = std::map<std::string, TickColumnStore, std::less<>>;

  explicit TickStoreMap(std::shared_ptr<PendingTasks> pending = std::make_shared<PendingTasks>())
      : pending_(chart_detail::RequirePendingTasks(std::move(pending))) {}
  TickStoreMap(const TickStoreMap&) = delete;
  TickStoreMap& operator=(const TickStoreMap&) = delete;

  PendingTasks& Pending() const { return *pending_; }
  const Stores& GetStores() const { return stores_; }

 private:
  friend TickColumnStore& FindOrAddTickStore(TickStoreMap& map, std::string_view symbol);

  std::shared_ptr<PendingTasks> pending_;  // declared first: outlives the stores
  Stores stores_;
};

// The K-line stores of one symbol, by bar duration in nanoseconds.
class KlineDurationMap {
 public:
  using Stores = std::map<std::int64_t, KlineColumnStore>;

  explicit KlineDurationMap(PendingTasks& pending) : pending_(&pending) {}
  KlineDurationMap(const KlineDurationMap&) = delete;
  KlineDurationMap& operator=(const KlineDurationMap&) = delete;

  PendingTasks& Pending() const { return *pending_; }
  const Stores& GetStores() const { return stores_; }

 private:
  friend KlineColumnStore& FindOrAddKlineStore(KlineDurationMap& group, std::int64_t duration);

  PendingTasks* pending_;
  Stores stores_;
};

class KlineStoreMap {
 public:
  using Groups = std::map<std::string, KlineDurationMap, std::less<>>;

  explicit KlineStoreMap(std::shared_ptr<PendingTasks> pending = std::make_shared<PendingTasks>())
      : pending_(chart_detail::RequirePendingTasks(std::move(pending))) {}
  KlineStoreMap(const KlineStoreMap&) = delete;
  KlineStoreMap& operator=(const KlineStoreMap&) = delete;

  PendingTasks& Pending() const { return *pending_; }
  const Groups& GetGroups() const { return groups_; }

 private:
  friend KlineDurationMap& FindOrAddKlineStoreGroup(KlineStoreMap& map, std::string_view symbol);

  std::shared_ptr<PendingTasks> pending_;  // declared first: outlives the stores
  Groups groups_;
};

inline TickColumnStore& FindOrAddTickStore(TickStoreMap& map, std::string_view symbol) {
  return chart_detail::FindOrEmplace(map.stores_, symbol, *map.pending_);
}

inline KlineDurationMap& FindOrAddKlineStoreGroup(KlineStoreMap& map, std::string_view symbol) {
  return chart_detail::FindOrEmplace(map.groups_, symbol, *map.pending_);
}

inline KlineColumnStore& FindOrAddKlineStore(KlineDurationMap& group, std::int64_t duration) {
  return chart_detail::FindOrEmplace(group.stores_, duration, *group.pending_);
}

}  // namespace gxlib

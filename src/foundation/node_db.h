#pragma once
// The record store: one table per record type, each mapping a record key to
// the node that keeps that key's record versions. Every change goes through
// ReplaceRecord, is logged, applied to the writer's replica and dispatched to
// the views; the engine ends each round with CommitRound.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/content_node.h"
#include "foundation/node_db_view.h"
#include "foundation/record_type_list.h"
#include "foundation/recycling_allocator.h"
#include "foundation/round_changed_nodes.h"

namespace gxlib {

// The engine specializes this for the record types it wants checked before
// they enter the store (a static `Assert(const std::shared_ptr<const T>&)`).
template <class T>
struct NodeDbReplaceChecker;

namespace detail {
template <class T, class = void>
struct HasReplaceChecker : std::false_type {};
template <class T>
struct HasReplaceChecker<
    T, std::void_t<decltype(NodeDbReplaceChecker<T>::Assert(std::declval<const std::shared_ptr<const T>&>()))>>
    : std::true_type {};
}  // namespace detail

struct ChangeLogEntry {
  // For the replicas other than the writer's, as `record`: an entry a
  // one-replica store rewrites in place keeps the key it was made with.
  std::string key;
  // For the replicas other than the writer's, which apply the entry later:
  // empty for a deletion, and in a store of one replica, where the writer's
  // replica applies every entry as it is logged and nothing reads it again.
  std::shared_ptr<const void> record;
  std::uint8_t type_index = 0;
  std::atomic<std::int32_t> pending{0};  // replicas that hold or have not reached this entry
  std::shared_ptr<ChangeLogEntry> next;
};

// A reference to a view of any record type, tagged with the type's index.
template <class Pointer>
struct TaggedViewRef {
  std::uint8_t type_index = 0;
  Pointer view;
  // The same state, for reading while `view` shows it alive.
  NodeDbViewImplBase* state = nullptr;
};
using WeakViewRef = TaggedViewRef<std::weak_ptr<NodeDbViewImplBase>>;
using StrongViewRef = TaggedViewRef<std::shared_ptr<NodeDbViewImplBase>>;

template <class List>
class NodeDbReplica;

template <class... Types>
class NodeDbReplica<RecordTypeList<Types...>> {
 public:
  using List = RecordTypeList<Types...>;
  template <class T>
  static constexpr std::uint8_t kIndex = static_cast<std::uint8_t>(RecordTypeIndex<T, List>);
  static_assert(sizeof...(Types) <= 64, "the round end keeps one bit per record type");

  NodeDbReplica() = default;
  // A replica remembers places in its own tables (see PlaceOf).
  NodeDbReplica(const NodeDbReplica&) = delete;
  NodeDbReplica& operator=(const NodeDbReplica&) = delete;

  template <class T>
  NodeMap<T>& Table() {
    return std::get<kIndex<T>>(tables);
  }
  template <class T>
  const NodeMap<T>& Table() const {
    return std::get<kIndex<T>>(tables);
  }
  template <class T>
  RoundChangedNodes<T>& ChangedNodes() {
    return std::get<kIndex<T>>(changed_nodes);
  }

  // The replace step of this replica for one logged change, of `key` (the
  // entry's key, which a one-replica store does not copy into a rewritten
  // entry: see NodeDb::Log). The node it returns is the table's (or, for a
  // key the change erased or never had, the keep list's), handed out without
  // a reference count: it stays valid until this replica's next replace;
  // copy it to hold it longer.
  template <class T>
  const ContentNodePtr<T>& ReplaceRecord(const std::shared_ptr<ChangeLogEntry>& entry, std::string_view key,
                                         std::shared_ptr<const T> record) {
    // A rewritten tail is the entry applied last already: assigning it again
    // would only count its holders up and down.
    if (last_applied != entry) {
      last_applied = entry;
    }
    auto& table = Table<T>();
    const auto [place, stored] = PlaceOf<T>(key);
    auto& last_inserted = std::get<kIndex<T>>(last_inserted_);
    auto& last_placed = std::get<kIndex<T>>(last_placed_);
    // The round's list holds plain pointers: the table owns its nodes, and
    // a node outside it is kept (see kept_nodes_) until the round end that
    // settles it has passed.
    auto& kept = std::get<kIndex<T>>(kept_nodes_);
    const ContentNodePtr<T>* handle;
    if (stored) {
      last_placed = place;
      handle = &place->second;
    } else {
      auto made = std::make_shared<ContentNode<T>>();
      made->key = key;
      if (record) {
        last_inserted = table.emplace_hint(place, std::string_view(made->key), std::move(made));
        last_placed = last_inserted;
        handle = &(*last_inserted)->second;
      } else {
        kept.push_back(std::move(made));
        handle = &kept.back();
      }
    }
    if (!record && stored) {
      kept.push_back(place->second);
      handle = &kept.back();
      if (last_inserted == place) {
        last_inserted.reset();
      }
      if (last_placed == place) {
        last_placed.reset();
      }
      table.erase(place);
    } else if (*immediate_flag_) {
      // An immediate callback may replace records, even erase this key:
      // the node it is handed must outlive the table's entry.
      kept.push_back(*handle);
      handle = &kept.back();
    }
    const ContentNodePtr<T>& node = *handle;
    ChangedNodes<T>().Add(*node);
    unsettled_types_ |= TypeBit<T>();
    if (!*immediate_flag_ && node->dispatched_is_latest) {
      // Only an immediate callback could replace records while the views are
      // notified, and none exists: the record shown before is the latest
      // one, which is moved aside for the views to read and released after
      // them. One atomic count per replace instead of three.
      node->dispatched = std::move(node->latest);
      node->dispatched_is_latest = false;
      node->latest = std::move(record);
      NotifyViews(node);
      node->dispatched.reset();
      node->dispatched_is_latest = true;
    } else {
      // A callback may replace this key again while the views are notified:
      // the node keeps both records, as each replace leaves them.
      if (node->dispatched_is_latest) {
        node->dispatched = node->latest;
        node->dispatched_is_latest = false;
      }
      node->latest = record;
      NotifyViews(node);
      node->dispatched = std::move(record);
    }
    return node;
  }

  // Applies a logged change whose type is known only by its index (used to
  // bring a replica other than the writer's up to date).
  void Apply(const std::shared_ptr<ChangeLogEntry>& entry) {
    ApplyByIndex(entry, std::index_sequence_for<Types...>{});
  }

  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateView(typename NodeDbViewImpl<T>::Filter filter,
                                            typename NodeDbViewImpl<T>::KeyFunction key_function) {
    auto state = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), std::move(key_function));
    state->Populate(Table<T>());
    state->ShareDisabledFlag(disabled_flag_);
    state->ShareImmediateFlag(immediate_flag_);
    views.push_back(WeakViewRef{kIndex<T>, state, state.get()});
    typed_views_[kIndex<T>].push_back(views.back());
    return NodeDbView<T>::Create(std::move(state));
  }

  // A view kept by the replica under a name, shared by everyone who asks for
  // the name; the filter only matters to the call that makes the view.
  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateNamedView(const std::string& name,
                                                 typename NodeDbViewImpl<T>::Filter filter) {
    if (auto it = named_views.find(name); it != named_views.end()) {
      return NodeDbView<T>::Create(CheckedState<T>(name, it->second.type_index, it->second.view));
    }
    if (auto it = named_weak_views.find(name); it != named_weak_views.end()) {
      if (auto state = it->second.view.lock()) {
        return NodeDbView<T>::Create(CheckedState<T>(name, it->second.type_index, state));
      }
    }
    auto state = std::make_shared<NodeDbViewImpl<T>>(std::move(filter), nullptr);
    state->Populate(Table<T>());
    state->ShareDisabledFlag(disabled_flag_);
    state->ShareImmediateFlag(immediate_flag_);
    named_views[name] = StrongViewRef{kIndex<T>, state, state.get()};
    // Notified in name order, as the names' map has them.
    auto& typed = typed_named_views_[kIndex<T>];
    typed.clear();
    for (const auto& [view_name, ref] : named_views) {
      if (ref.type_index == kIndex<T>) {
        typed.push_back(ref.state);
      }
    }
    return NodeDbView<T>::Create(std::move(state));
  }

  // End of a round, in the order readers rely on: snapshots, the store's
  // changed sets, the views' changed sets, then the per-round callbacks.
  void CommitRound() {
    EndRound();
    RunRoundCallbacks();
  }

  // The first half of CommitRound: snapshots and changed sets. The engine
  // runs it under its store lock and the callbacks after letting go, so a
  // callback may replace records or poll again.
  void EndRound() {
    // Most tables change in no round: only those changed in this round or
    // the one before have snapshots to move, and the others are not read.
    const std::uint64_t unsettled = unsettled_types_;
    unsettled_types_ = 0;
    // A round changes a handful of the dozens of tables: only their bits are
    // visited, in the order of the types, as a test per type would do.
    for (std::uint64_t bits = unsettled; bits != 0; bits &= bits - 1) {
      (this->*kAdvanceSnapshots[std::countr_zero(bits)])();
    }
    round_views_.clear();
    CollectLiveViews(unsettled, round_views_);
    for (const auto& view : round_views_) {
      view->EndRound();
    }
  }

  // The second half: the per-round callbacks of the views that were live at
  // EndRound. Callbacks may create or drop views or end a nested round; the
  // walk owns its strong copies, so it stays valid through all of that.
  void RunRoundCallbacks() {
    if (round_views_.empty()) {
      return;  // most rounds: no view changed that has a callback to call or erase
    }
    std::vector<std::shared_ptr<NodeDbViewImplBase>> live;
    live.swap(round_views_);
    for (const auto& view : live) {
      view->RunRoundCallbacks();
    }
    live.clear();
    if (round_views_.empty() && round_views_.capacity() < live.capacity()) {
      round_views_.swap(live);  // the next round reuses the storage
    }
  }

  std::shared_ptr<ChangeLogEntry> last_applied;
  std::tuple<NodeMap<Types>...> tables;
  std::tuple<RoundChangedNodes<Types>...> changed_nodes;
  std::map<std::string, StrongViewRef, std::less<>> named_views;
  std::map<std::string, WeakViewRef, std::less<>> named_weak_views;
  std::vector<WeakViewRef> views;  // every unnamed view, in the order made
  std::vector<WeakViewRef> merge_views;  // merge views are not made by this engine

  // Unnamed views not yet found gone, of every record type.
  std::size_t ViewCount() const {
    std::size_t count = 0;
    for (const auto& typed : typed_views_) {
      count += typed.size();
    }
    return count;
  }

 private:
  template <class T>
  static std::shared_ptr<NodeDbViewImpl<T>> CheckedState(const std::string& name, std::uint8_t type_index,
                                                         std::shared_ptr<NodeDbViewImplBase> state) {
    if (type_index != kIndex<T>) {
      throw std::logic_error("view '" + name + "' holds another record type");
    }
    return std::static_pointer_cast<NodeDbViewImpl<T>>(std::move(state));
  }

  template <std::size_t... I>
  void ApplyByIndex(const std::shared_ptr<ChangeLogEntry>& entry, std::index_sequence<I...>) {
    ((entry->type_index == I ? (ApplyTyped<std::tuple_element_t<I, std::tuple<Types...>>>(entry), true) : false) ||
     ...);
  }

  template <class T>
  void ApplyTyped(const std::shared_ptr<ChangeLogEntry>& entry) {
    ReplaceRecord<T>(entry, entry->key, std::static_pointer_cast<const T>(entry->record));
  }

  template <class T>
  struct Place {
    typename NodeMap<T>::iterator entry;
    bool stored;  // `entry` is the key's own; found equal on the way, not compared again
  };

  // The first entry of the table whose key is not less than `key`: the key's
  // own entry, or the place a new key goes. Keys often come in rising order:
  // the numbers of orders and trades, and the quotes and charts a round
  // writes in symbol order. So the places right after the last key replaced
  // and after the last new key are tried first, and before them the last
  // key replaced itself (a writer that replaces one key round after round:
  // a subscribed quote, a chart's records); any other key walks down the
  // table. Whether the entry is the key's own comes with it: the last key
  // replaced is found by an equality test, and asking again costs another
  // comparison of the key.
  template <class T>
  Place<T> PlaceOf(std::string_view key) {
    auto& table = Table<T>();
    const auto less = table.key_comp();
    const auto placed_at = [&](typename NodeMap<T>::iterator entry) {
      return Place<T>{entry, entry != table.end() && !less(key, entry->first)};
    };
    if (const auto& placed = std::get<kIndex<T>>(last_placed_); placed && KeyBytesEqual()((*placed)->first, key)) {
      return Place<T>{*placed, true};
    }
    for (const auto* hint : {&std::get<kIndex<T>>(last_placed_), &std::get<kIndex<T>>(last_inserted_)}) {
      if (!*hint) {
        continue;
      }
      const auto after = std::next(**hint);
      if (less((**hint)->first, key) && (after == table.end() || !less(after->first, key))) {
        return placed_at(after);
      }
    }
    return placed_at(table.lower_bound(key));
  }

  // A replace notifies the views of its own record type only, each list
  // kept per type (a store has views of a dozen types, and a quote's
  // replace used to ask each of them whether it was gone). A view is held
  // by a reference of its own for the call only when it has immediate
  // callbacks: those may drop its last handle. Filters and key functions
  // must not.
  template <class T>
  void NotifyViews(const ContentNodePtr<T>& node) {
    auto& typed = typed_views_[kIndex<T>];
    for (std::size_t i = 0; i < typed.size();) {
      if (typed[i].view.expired()) {
        typed.erase(typed.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      auto& state = static_cast<NodeDbViewImpl<T>&>(*typed[i].state);
      if (state.HasImmediateCallbacks()) {
        const auto held = typed[i].view.lock();
        state.OnNodeChanged(node);
      } else {
        state.OnNodeChanged(node);
      }
      ++i;
    }
    // Named views are never dropped: the list's pointers stay valid, also
    // when a callback makes a new named view (which rebuilds the list).
    const auto& named = typed_named_views_[kIndex<T>];
    for (std::size_t i = 0; i < named.size(); ++i) {
      static_cast<NodeDbViewImpl<T>&>(*named[i]).OnNodeChanged(node);
    }
    for (auto it = named_weak_views.begin(); it != named_weak_views.end();) {
      if (it->second.type_index != kIndex<T>) {
        it = it->second.view.expired() ? named_weak_views.erase(it) : std::next(it);
        continue;
      }
      auto state = it->second.view.lock();
      if (!state) {
        it = named_weak_views.erase(it);
        continue;
      }
      static_cast<NodeDbViewImpl<T>&>(*state).OnNodeChanged(node);
      ++it;
    }
  }

  // Nodes that changed in the round before get their previous snapshot set
  // to their current one; nodes that changed in this round get their current
  // snapshot set to their latest record. A node in both (every quote in a
  // busy market) hands its current record on to previous by a move, which
  // spares a reference count up and down per snapshot. The nodes' round
  // marks say which list a node is also in, so the work is one step per
  // node that changed, and the lists hold no references to count.
  template <class T>
  void AdvanceSnapshots() {
    auto& settled = std::get<kIndex<T>>(last_round_nodes_);
    auto& changed = ChangedNodes<T>();
    auto& kept = std::get<kIndex<T>>(kept_nodes_);
    auto& kept_settled = std::get<kIndex<T>>(kept_settled_nodes_);
    for (ContentNode<T>* node : settled) {
      if (!node->changed_in_round) {
        node->previous = node->current;
        node->changed_last_round = false;
      }
    }
    for (ContentNode<T>* node : changed) {
      if (node->changed_last_round) {
        node->previous = std::move(node->current);
      }
      node->current = node->latest;
      node->changed_in_round = false;
      node->changed_last_round = true;
    }
    changed.MoveTo(settled);
    // The nodes kept for the round before are settled now; those kept in
    // this round stay until the next round end has settled them.
    if (!kept.empty() || !kept_settled.empty()) {  // empty in most rounds: no key erased or added empty
      kept_settled.clear();
      kept_settled.swap(kept);
    }
    // The nodes changed now get their previous snapshot at the next round end.
    if (!settled.empty()) {
      unsettled_types_ |= TypeBit<T>();
    }
  }

  // The snapshot step of each table, by the type's index (see EndRound).
  static constexpr void (NodeDbReplica::*kAdvanceSnapshots[])() = {&NodeDbReplica::AdvanceSnapshots<Types>...};

  template <class T>
  static constexpr std::uint64_t TypeBit() {
    return std::uint64_t{1} << kIndex<T>;
  }

  // The views the round end has work for. Most views see no change in most
  // rounds: those are passed over without taking a reference, and so are the
  // unnamed views that changed but have no per-round callback (a quote's),
  // whose changed sets are handed over on the way. A view gathers
  // nodes only from replaces of its own type, so one whose type changed
  // neither in this round nor in the one before (`unsettled`) is idle unless
  // a callback of it was turned off; while some view has one, every view is
  // looked at. Views found gone are dropped on the way.
  void CollectLiveViews(std::uint64_t unsettled, std::vector<std::shared_ptr<NodeDbViewImplBase>>& live) {
    const bool every_view = *disabled_flag_;
    bool disabled_seen = false;
    std::erase_if(views, [&](const WeakViewRef& ref) {
      if (!every_view && (unsettled & (std::uint64_t{1} << ref.type_index)) == 0) {
        return false;
      }
      if (ref.view.expired()) {
        return true;
      }
      if (!ref.state->Idle()) {
        disabled_seen = disabled_seen || ref.state->HasDisabledCallbacks();
        if (ref.state->HasRoundWork()) {
          live.push_back(ref.view.lock());
        } else {
          // Nothing for the callback step: the view ends its round here,
          // without a reference of its own, as no callback runs meanwhile.
          ref.state->EndRound();
        }
      }
      return false;
    });
    if (every_view) {
      for (const auto& [name, ref] : named_views) {
        disabled_seen = disabled_seen || ref.view->HasDisabledCallbacks();
      }
      for (const auto& [name, ref] : named_weak_views) {
        if (auto state = ref.view.lock()) {
          disabled_seen = disabled_seen || state->HasDisabledCallbacks();
        }
      }
      // The callbacks of this round end erase what they find turned off; a
      // view that could not (inside a nested walk) keeps the flag up.
      *disabled_flag_ = disabled_seen;
    }
    for (const auto& [name, ref] : named_views) {
      if (!ref.view->Idle()) {
        live.push_back(ref.view);
      }
    }
    for (const auto& [name, ref] : named_weak_views) {
      if (auto state = ref.view.lock(); state && !state->Idle()) {
        live.push_back(std::move(state));
      }
    }
  }

  std::tuple<std::vector<ContentNode<Types>*>...> last_round_nodes_;
  // Per table, the nodes changed in this round that the table does not own
  // (erased keys, deletions of absent keys, and while immediate callbacks
  // exist every changed node), and those of the round before: each is kept
  // until the round end that settles it. A deque keeps handed-out
  // references valid as it grows.
  std::tuple<std::deque<ContentNodePtr<Types>>...> kept_nodes_;
  std::tuple<std::deque<ContentNodePtr<Types>>...> kept_settled_nodes_;
  // A bit per record type whose table changed in this round or the round
  // before: the tables whose snapshots the next round end moves.
  std::uint64_t unsettled_types_ = 0;
  // Per table, the entry of the key last added (tables change only through
  // ReplaceRecord, which forgets the entry when it erases it).
  std::tuple<std::optional<typename NodeMap<Types>::iterator>...> last_inserted_;
  // Per table, the entry of the key last replaced or added (forgotten in the
  // same way).
  std::tuple<std::optional<typename NodeMap<Types>::iterator>...> last_placed_;
  std::vector<std::shared_ptr<NodeDbViewImplBase>> round_views_;  // from EndRound to RunRoundCallbacks
  // Per record type, its unnamed views (in the order made) and its named
  // views (in name order; named_views owns them).
  std::array<std::vector<WeakViewRef>, sizeof...(Types)> typed_views_;
  std::array<std::vector<NodeDbViewImplBase*>, sizeof...(Types)> typed_named_views_;
  // Raised by a view when a callback of it is turned off (see CollectLiveViews).
  std::shared_ptr<bool> disabled_flag_ = std::make_shared<bool>(false);
  // Raised for good by the first immediate callback of any view (see ReplaceRecord).
  std::shared_ptr<bool> immediate_flag_ = std::make_shared<bool>(false);
};

template <class List>
class NodeDb;

template <class... Types>
class NodeDb<RecordTypeList<Types...>> {
 public:
  using List = RecordTypeList<Types...>;
  using Replica = NodeDbReplica<List>;

  explicit NodeDb(std::size_t replica_count = 1) : base_entry(std::make_shared<ChangeLogEntry>()) {
    if (replica_count == 0) {
      throw std::invalid_argument("a record store needs at least one replica");
    }
    base_entry->pending = static_cast<std::int32_t>(replica_count);
    for (std::size_t i = 0; i < replica_count; ++i) {
      auto replica = std::make_shared<Replica>();
      replica->last_applied = base_entry;
      replicas.push_back(std::move(replica));
    }
  }

  NodeDb(const NodeDb&) = delete;
  NodeDb& operator=(const NodeDb&) = delete;

  ~NodeDb() {
    // Unlink iteratively: a long log must not unwind recursively.
    auto entry = std::move(log_head);
    log_tail.reset();
    while (entry && entry.use_count() == 1) {
      entry = std::move(entry->next);
    }
  }

  Replica& FirstReplica() { return *replicas.front(); }
  const Replica& FirstReplica() const { return *replicas.front(); }

  // Stores `record` under its own key and returns the key's node, by
  // reference: most writers drop it, and a copy made for them would cost two
  // atomic counts per write. The reference is good until the store next
  // changes or ends a round; a caller that keeps the node copies it.
  template <class T>
  const ContentNodePtr<T>& ReplaceRecord(std::shared_ptr<const T> record) {
    if (!record) {
      throw std::invalid_argument("ReplaceRecord needs a record; use DeleteRecord to erase a key");
    }
    CheckRecord<T>(record);
    std::string key = T::GetKey(*record);
    return Log<T>(std::move(key), std::move(record));
  }

  // ReplaceRecord for a writer that keeps the record's key (T::GetKey of the
  // record) and replaces it every round: the key is not built again, and
  // when the log entry is rewritten in place (see Log) not even copied to a
  // new buffer. Such a writer has no use for the node, and none is copied
  // out for it.
  template <class T>
  void ReplaceRecordWithKey(std::shared_ptr<const T> record, const std::string& key) {
    if (!record) {
      throw std::invalid_argument("ReplaceRecord needs a record; use DeleteRecord to erase a key");
    }
    CheckRecord<T>(record);
    if (check && key != T::GetKey(*record)) {
      throw std::logic_error("record replaced under '" + key + "' has the key '" + T::GetKey(*record) + "'");
    }
    Log<T>(key, std::move(record));
  }

  // Erases `key` from its table (a replace with no record). The returned node
  // keeps its snapshots until the round ends.
  template <class T>
  ContentNodePtr<T> DeleteRecord(std::string_view key) {
    CheckRecord<T>(nullptr);
    return Log<T>(std::string(key), nullptr);
  }

  // The node of `key` in the writer's replica, or nothing; never creates one.
  template <class T>
  ContentNodePtr<T> FindNode(std::string_view key) const {
    const auto& table = FirstReplica().template Table<T>();
    auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
  }

  template <class T>
  std::shared_ptr<NodeDbView<T>> CreateView(typename NodeDbViewImpl<T>::Filter filter = nullptr,
                                            typename NodeDbViewImpl<T>::KeyFunction key_function = nullptr) {
    return FirstReplica().template CreateView<T>(std::move(filter), std::move(key_function));
  }

  // Ends a round on the writer's replica (called by the engine at the end of
  // each poll, on the writer's thread).
  void CommitRound() { FirstReplica().CommitRound(); }
  // CommitRound in its two halves (see NodeDbReplica::EndRound).
  void EndRound() { FirstReplica().EndRound(); }
  void RunRoundCallbacks() { FirstReplica().RunRoundCallbacks(); }

  // Replaces and deletions so far, on the writer's thread; the engine compares
  // it across a round to tell whether the round changed any record.
  std::uint64_t ReplaceCount() const { return replace_count_; }

  // Brings a replica other than the writer's up to date with the log.
  void CatchUp(Replica& replica) {
    while (auto next = replica.last_applied->next) {
      auto left = replica.last_applied;
      replica.Apply(next);
      left->pending.fetch_sub(1);
    }
    TrimLog();
  }

  std::shared_ptr<ChangeLogEntry> base_entry;
  std::shared_ptr<ChangeLogEntry> log_head;
  std::shared_ptr<ChangeLogEntry> log_tail;
  std::vector<std::shared_ptr<Replica>> replicas;
  bool check = false;

 private:
  template <class T>
  void CheckRecord(const std::shared_ptr<const T>& record) const {
    if constexpr (detail::HasReplaceChecker<T>::value) {
      if (check) {
        NodeDbReplaceChecker<T>::Assert(record);
      }
    } else {
      (void)record;
    }
  }

  // `Key` is std::string (moved into the entry) or const std::string&.
  // The node returned is valid until the round ends (see NodeDbReplica::ReplaceRecord).
  template <class T, class Key>
  const ContentNodePtr<T>& Log(Key&& key, std::shared_ptr<const T> record) {
    ++replace_count_;
    constexpr auto type_index = static_cast<std::uint8_t>(RecordTypeIndex<T, List>);
    if (TailIsRewritable()) {
      // The entry this change would add and the one trimming would then drop
      // are alike in everything but their contents: the tail takes the new
      // contents in place (no record: one replica reads none), which spares
      // the entry's allocation, its key buffer and every reference count the
      // relinking would move. The key is not copied in either: the single
      // replica reads it from here, and nothing reads the entry after it.
      // The single replica has applied the tail and stays on it, so its
      // pending count (one) is already that of a new tail.
      log_tail->type_index = type_index;
      return FirstReplica().template ReplaceRecord<T>(log_tail, std::string_view(key), std::move(record));
    }
    // Every replace makes an entry and a later one frees it: recycled blocks
    // keep that off the global heap.
    auto entry = std::allocate_shared<ChangeLogEntry>(RecyclingAllocator<ChangeLogEntry>());
    entry->key = std::forward<Key>(key);
    // A reference held for the log costs two atomic counts per change; only
    // a store with more than one replica reads it.
    if (replicas.size() > 1) {
      entry->record = record;
    }
    entry->type_index = type_index;
    // No one sees the entry before it is linked below: a plain store.
    entry->pending.store(static_cast<std::int32_t>(replicas.size()), std::memory_order_relaxed);
    (log_tail ? log_tail : base_entry)->pending.fetch_sub(1);
    if (log_tail) {
      log_tail->next = entry;
    } else {
      base_entry->next = entry;
      log_head = entry;
    }
    log_tail = std::move(entry);
    const ContentNodePtr<T>& node =
        FirstReplica().template ReplaceRecord<T>(log_tail, log_tail->key, std::move(record));
    TrimLog();
    return node;
  }

  // Holders of a one-replica store's lone entry: log_head, log_tail,
  // base_entry->next and the replica's last_applied.
  static constexpr long kLoneEntryHolders = 4;

  // Whether the tail can take the next change in place: one replica, which
  // has applied the tail, the tail is the only entry, and no one outside the
  // store holds it (so no one can tell the entry was reused).
  bool TailIsRewritable() const {
    return replicas.size() == 1 && log_tail && log_head == log_tail && FirstReplica().last_applied == log_tail &&
           log_tail.use_count() == kLoneEntryHolders;
  }

  // Entries that no replica holds or still has to reach are dropped from the
  // front; the last entry always stays, as the writer's replica holds it.
  void TrimLog() {
    while (log_head && log_head != log_tail && log_head->pending.load() <= 0) {
      // The front entry is held by log_head and base_entry->next; when no
      // one else holds it, nothing can read its link any more, so the link
      // is moved on instead of copied.
      std::shared_ptr<ChangeLogEntry> dropped = std::move(log_head);
      base_entry->next = dropped.use_count() == 2 ? std::move(dropped->next) : dropped->next;
      log_head = base_entry->next;
    }
  }

  std::uint64_t replace_count_ = 0;
};

}  // namespace gxlib

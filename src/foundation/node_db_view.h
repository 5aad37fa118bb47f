#pragma once
// Record views: a live selection of the records of one type, kept current by
// the record store. The shared state (NodeDbViewImpl) is what the store
// notifies; the handle (NodeDbView) is what a registrant holds, and destroying
// it takes back the callbacks registered through it.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/content_node.h"
#include "foundation/view_changed_nodes.h"

namespace gxlib {

// What the store needs of a view of any record type: the round-end steps.
class NodeDbViewImplBase {
 public:
  virtual ~NodeDbViewImplBase() = default;
  // Hands the nodes gathered in the running round over as the latest round's.
  virtual void EndRound() = 0;
  // Calls the enabled per-round callbacks for the latest round's nodes.
  virtual void RunRoundCallbacks() = 0;
  // Whether both steps would do nothing: no node gathered in the running
  // round or handed over in the latest one, and no callback to erase.
  virtual bool Idle() const = 0;
  // Whether a callback was turned off and waits to be erased.
  virtual bool HasDisabledCallbacks() const = 0;
  // Whether RunRoundCallbacks has anything to do: a per-round callback to
  // call, or a callback to erase.
  virtual bool HasRoundWork() const = 0;

  // The store's flag of views with callbacks to erase: the round end then
  // looks at every view, not only those of the record types that changed.
  void ShareDisabledFlag(std::shared_ptr<bool> flag) { disabled_flag_ = std::move(flag); }
  // The store's flag of immediate callbacks ever registered: a replace then
  // holds the node it notifies with, as such a callback may erase its key.
  void ShareImmediateFlag(std::shared_ptr<bool> flag) { immediate_flag_ = std::move(flag); }

 protected:
  void RaiseDisabledFlag() {
    if (disabled_flag_) {
      *disabled_flag_ = true;
    }
  }
  void RaiseImmediateFlag() {
    if (immediate_flag_) {
      *immediate_flag_ = true;
    }
  }

 private:
  std::shared_ptr<bool> disabled_flag_;
  std::shared_ptr<bool> immediate_flag_;
};

// Eight bytes of a key from any address, in the machine's byte order: the
// key comparisons below read keys a word at a time.
inline std::uint64_t KeyWord(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Byte-wise key order (common length first, then the shorter first), the order
// of std::string_view, compared inline: record keys are short and share long
// prefixes ("SHFE.rb2405", "SHFE.rb2410"), where a library call costs more
// than the comparison itself. Eight bytes are compared at a time, read most
// significant byte first so that the first differing byte decides as it would
// alone.
struct KeyBytesLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (common >= kWord) {
      for (std::size_t i = 0; i + kWord < common; i += kWord) {
        const std::uint64_t x = BigEndianWord(a.data() + i);
        const std::uint64_t y = BigEndianWord(b.data() + i);
        if (x != y) {
          return x < y;
        }
      }
      // The last word ends with the common part; the bytes it shares with
      // the word before are equal, so it decides as the bytes left would.
      const std::uint64_t x = BigEndianWord(a.data() + common - kWord);
      const std::uint64_t y = BigEndianWord(b.data() + common - kWord);
      if (x != y) {
        return x < y;
      }
    } else {
      for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
          return x < y;
        }
      }
    }
    return a.size() < b.size();
  }

 private:
  static std::uint64_t BigEndianWord(const char* bytes) noexcept {
    std::uint64_t word = KeyWord(bytes);
    if constexpr (std::endian::native == std::endian::little) {
      word = __builtin_bswap64(word);
    }
    return word;
  }
};

// Byte-wise key equality, inline for the same reason as KeyBytesLess: a
// writer that replaces one key round after round is found by comparing its
// key with the key replaced last, and a library call costs more than that.
struct KeyBytesEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    const std::size_t size = a.size();
    if (size != b.size()) {
      return false;
    }
    if (size < kWord) {
      for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
          return false;
        }
      }
      return true;
    }
    for (std::size_t i = 0; i + kWord < size; i += kWord) {
      if (KeyWord(a.data() + i) != KeyWord(b.data() + i)) {
        return false;
      }
    }
    // The last word ends with the key; the bytes it shares with the word
    // before were compared already.
    return KeyWord(a.data() + size - kWord) == KeyWord(b.data() + size - kWord);
  }
};

template <class T>
using NodeMap = std::map<std::string_view, ContentNodePtr<T>, KeyBytesLess>;

template <class T>
using NodeSet = ViewChangedNodes<T>;

template <class T>
class NodeDbViewImpl : public NodeDbViewImplBase {
 public:
  using RecordPtr = std::shared_ptr<const T>;
  using NodePtr = ContentNodePtr<T>;
  using Filter = std::function<bool(const RecordPtr&)>;
  using KeyFunction = std::function<std::string(const RecordPtr&)>;
  using ImmediateFunction = std::function<void(const NodePtr&)>;
  using RoundFunction = std::function<void(const NodePtr&, bool)>;

  struct ImmediateCallback {
    bool enabled = true;
    ImmediateFunction function;
  };
  struct RoundCallback {
    bool enabled = true;
    RoundFunction function;
  };

  NodeDbViewImpl(Filter filter_function, KeyFunction key_text_function)
      : filter(std::move(filter_function)), key_function(std::move(key_text_function)) {}

  // Fills a new view from a table; runs no callback and reports no change.
  void Populate(const NodeMap<T>& table) {
    for (const auto& [key, node] : table) {
      if (node->latest && Passes(node->latest)) {
        Select(node);
      }
    }
  }

  void OnNodeChanged(const NodePtr& node) {
    const RecordPtr& dispatched = node->Dispatched();
    if (node->latest) {
      const bool latest_passes = Passes(node->latest);
      if (latest_passes) {
        // A view with neither filter nor key texts holds every node whose
        // record it was shown before (`Dispatched()`): such a node (an order
        // written again, in the view of every order) is in place already.
        if (filter || key_function || !dispatched) {
          Select(node);
        }
      } else {
        Deselect(node, node->latest);
      }
      // The record handed out before is filtered only for a view with
      // immediate callbacks: nothing else reads the answer.
      if (!callbacks.empty() && (!filter || latest_passes || (dispatched && Passes(dispatched)))) {
        RunImmediateCallbacks(node);
      }
      if (!filter || latest_passes || (node->current && Passes(node->current))) {
        changed.insert(node);
      }
    } else if (dispatched) {
      changed.erase(node);
      Deselect(node, dispatched);
    }
  }

  // Registers (or re-enables and replaces) the per-round callback under `key`.
  void SetCallback(const std::string& key, RoundFunction function) {
    auto& entry = round_callbacks[key];
    entry.enabled = true;
    entry.function = std::move(function);
  }

  void SetImmediateCallback(const std::string& key, ImmediateFunction function) {
    RaiseImmediateFlag();
    auto& entry = callbacks[key];
    entry.enabled = true;
    entry.function = std::move(function);
  }

  const NodeMap<T>& KeyMap() const { return key_function ? keyed_nodes : nodes; }

  void EndRound() override {
    changed.Settle();
    last_changed.swap(changed);
    if (walk_depth_ > 0) {
      // A callback walk (see RunRoundCallbacks) still reads the set handed
      // over before: it is kept, nodes and all, until the walk is done.
      retired_sets_.push_back(std::move(changed));
      changed = NodeSet<T>();
    } else if (!changed.empty()) {  // a view that changed in neither round has nothing to free
      changed.clear();
    }
  }

  bool Idle() const override { return changed.empty() && last_changed.empty() && !callbacks_disabled_; }
  bool HasDisabledCallbacks() const override { return callbacks_disabled_; }
  bool HasRoundWork() const override { return !round_callbacks.empty() || callbacks_disabled_; }
  bool HasImmediateCallbacks() const { return !callbacks.empty(); }

  void RunRoundCallbacks() override {
    if (round_callbacks.empty() || last_changed.empty()) {
      if (walk_depth_ == 0) {
        PruneDisabledCallbacks();
      }
      return;
    }
    // A callback may poll the engine again (and so end a nested round) or drop
    // the last handle on this view: the caller holds the view alive, the
    // walk reads the set's own elements, and a round end during the walk
    // keeps the set it hands over (see EndRound), so no node's reference
    // count moves for the walk. Entries are erased only by the outermost walk.
    std::vector<const NodePtr*> nested_round_nodes;
    std::vector<const NodePtr*>& round_nodes = walk_depth_ == 0 ? round_nodes_scratch_ : nested_round_nodes;
    round_nodes.clear();
    for (const NodePtr& node : last_changed) {
      round_nodes.push_back(&node);
    }
    ++walk_depth_;
    struct DepthGuard {
      int& depth;
      std::vector<NodeSet<T>>& retired;
      ~DepthGuard() {
        if (--depth == 0) {
          retired.clear();
        }
      }
    } guard{walk_depth_, retired_sets_};
    for (auto it = round_callbacks.begin(); it != round_callbacks.end(); ++it) {
      for (const NodePtr* node : round_nodes) {
        if (!it->second.enabled) {
          break;
        }
        it->second.function(*node, true);
      }
    }
    if (walk_depth_ == 1) {
      PruneDisabledCallbacks();
    }
  }

  Filter filter;
  KeyFunction key_function;
  NodeMap<T> nodes;
  NodeMap<T> keyed_nodes;
  std::set<std::string, KeyBytesLess> key_texts;
  NodeSet<T> changed;
  NodeSet<T> last_changed;
  std::map<std::string, ImmediateCallback, std::less<>> callbacks;
  std::map<std::string, RoundCallback, std::less<>> round_callbacks;

  // Turns a callback of either map off; the next outermost walk erases it (a
  // walk in progress must not lose its place).
  template <class Entry>
  void Disable(Entry& entry) {
    entry.enabled = false;
    callbacks_disabled_ = true;
    RaiseDisabledFlag();
  }

 private:
  bool Passes(const RecordPtr& record) const { return !filter || filter(record); }

  void Select(const NodePtr& node) {
    // A filtered view is told of every replace of a node it holds (a quote,
    // a chart's records): the node it last put in place is known to be
    // there without a search.
    if (node.get() != last_selected_) {
      PutNode(nodes, node->key, node);
      last_selected_ = node.get();
    }
    if (key_function) {
      auto text = key_texts.insert(key_function(node->latest)).first;
      PutNode(keyed_nodes, *text, node);
    }
  }

  void Deselect(const NodePtr& node, const RecordPtr& key_source) {
    nodes.erase(node->key);
    last_selected_ = nullptr;
    if (key_function) {
      const std::string text = key_function(key_source);
      keyed_nodes.erase(text);
      key_texts.erase(text);
    }
  }

  // The map key views text that `node` (or the view) owns. An entry left by
  // another node under the same text is replaced with its key, so the map never
  // views text of a node it no longer holds.
  // One walk down the map: a new key goes in at the place the walk found.
  static void PutNode(NodeMap<T>& map, std::string_view key, const NodePtr& node) {
    auto it = map.lower_bound(key);
    if (it != map.end() && !map.key_comp()(key, it->first)) {
      if (it->second == node) {
        return;
      }
      it = map.erase(it);
    }
    map.emplace_hint(it, key, node);
  }

  void RunImmediateCallbacks(const NodePtr& node) {
    if (callbacks.empty()) {
      return;
    }
    ++walk_depth_;
    struct DepthGuard {
      int& depth;
      std::vector<NodeSet<T>>& retired;
      ~DepthGuard() {
        if (--depth == 0) {
          retired.clear();
        }
      }
    } guard{walk_depth_, retired_sets_};
    for (auto& [key, entry] : callbacks) {
      if (entry.enabled) {
        entry.function(node);
      }
    }
    if (walk_depth_ == 1) {
      PruneDisabledCallbacks();
    }
  }

  // Only the outermost walk erases, so no walk loses its position. Nothing
  // to erase is the common case: the maps are walked only when a callback
  // was disabled.
  void PruneDisabledCallbacks() {
    if (!callbacks_disabled_) {
      return;
    }
    callbacks_disabled_ = false;
    PruneDisabled(callbacks);
    PruneDisabled(round_callbacks);
  }

  template <class Map>
  static void PruneDisabled(Map& map) {
    std::erase_if(map, [](const auto& item) { return !item.second.enabled; });
  }

  // The node Select last found or put in `nodes`. It stays there until
  // Deselect erases an entry (PutNode erases only an entry of the key it puts
  // back), and the map holds it, so its address is not reused meanwhile.
  const ContentNode<T>* last_selected_ = nullptr;
  int walk_depth_ = 0;
  bool callbacks_disabled_ = false;  // some entry is disabled and not yet erased
  std::vector<const NodePtr*> round_nodes_scratch_;  // reused by the outermost walk
  // Sets handed over by round ends inside a callback walk (see EndRound).
  std::vector<NodeSet<T>> retired_sets_;
};

template <class T>
class NodeDbView {
 public:
  using Impl = NodeDbViewImpl<T>;

  static std::shared_ptr<NodeDbView> Create(std::shared_ptr<Impl> view_state) {
    return std::shared_ptr<NodeDbView>(new NodeDbView(std::move(view_state)));
  }

  NodeDbView(const NodeDbView&) = delete;
  NodeDbView& operator=(const NodeDbView&) = delete;

  virtual ~NodeDbView() {
    for (const auto& key : callback_keys) {
      if (auto it = impl->callbacks.find(key); it != impl->callbacks.end()) {
        impl->Disable(it->second);
      }
    }
    for (const auto& key : round_callback_keys) {
      if (auto it = impl->round_callbacks.find(key); it != impl->round_callbacks.end()) {
        impl->Disable(it->second);
      }
    }
  }

  void SetCallback(const std::string& key, typename Impl::RoundFunction function) {
    impl->SetCallback(key, std::move(function));
    round_callback_keys.insert(key);
  }

  void RemoveCallback(const std::string& key) {
    if (auto it = impl->round_callbacks.find(key); it != impl->round_callbacks.end()) {
      impl->Disable(it->second);
    }
    round_callback_keys.erase(key);
  }

  void SetImmediateCallback(const std::string& key, typename Impl::ImmediateFunction function) {
    impl->SetImmediateCallback(key, std::move(function));
    callback_keys.insert(key);
  }

  const NodeMap<T>& KeyMap() const { return impl->KeyMap(); }
  const NodeSet<T>& LastChanged() const { return impl->last_changed; }

  std::shared_ptr<Impl> impl;
  std::set<std::string, std::less<>> callback_keys;
  std::set<std::string, std::less<>> round_callback_keys;

 private:
  explicit NodeDbView(std::shared_ptr<Impl> view_state) : impl(std::move(view_state)) {}
};

template <class T>
using NodeDbViewPtr = std::shared_ptr<NodeDbView<T>>;

}  // namespace gxlib

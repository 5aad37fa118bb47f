#pragma once
// The part that tick and K-line series share: the last `data_length` rows of
// one chart, kept as a window on the chart's column store that follows the
// chart record's newest row id round by round.
//
// A series is made once per (chart, data_length) by the API object and never
// moves: its address names its view callback and its chart subscription.
// Everything runs on the Python thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gxlib/node_db.h"
#include "market/chart_store_maps.h"
#include "market/serial_columns.h"

namespace LxKit2 {

template <class StoreColumns, class Info>
class ChartSerial {
 public:
  using Store = gxlib::ChartColumnStore<StoreColumns>;
  using Window = gxlib::SerialWindow<StoreColumns>;
  using View = gxlib::NodeDbView<Info>;
  using NodePtr = gxlib::ContentNodePtr<Info>;

  ChartSerial(const ChartSerial&) = delete;
  ChartSerial& operator=(const ChartSerial&) = delete;

  int32_t DataLength() const { return data_length_; }
  const std::string& Symbol() const { return symbol_; }
  Store& GetStore() const { return *store_; }
  const Window& GetWindow() const { return window_; }
  const std::shared_ptr<View>& GetView() const { return view_; }
  // The decimal text of this object's address.
  std::string Identity() const { return std::to_string(reinterpret_cast<std::uintptr_t>(this)); }

  // Hands the columns over; they are re-pointed at once and after every move.
  void AttachColumns(std::unique_ptr<SerialColumns> columns) {
    columns_ = std::move(columns);
    RunColumnUpdaters();
  }
  SerialColumns* Columns() const { return columns_.get(); }

  // The chart's node: every node of the view is a chart of this series' key.
  NodePtr FirstNode() const {
    const NodePtr* node = PeekFirstNode();
    return node == nullptr ? nullptr : *node;
  }

 protected:
  // `keep_alive` owns the store (the engine's store map), so the window's
  // store outlives the series whatever order the process ends in.
  ChartSerial(std::shared_ptr<const void> keep_alive, Store& store, std::shared_ptr<View> view, std::string symbol,
              int32_t data_length)
      : data_length_(data_length),
        symbol_(std::move(symbol)),
        keep_alive_(std::move(keep_alive)),
        store_(&store),
        window_(store, [this] { RunColumnUpdaters(); }),
        view_(std::move(view)) {}

  ~ChartSerial() {
    view_->RemoveCallback(Identity());
    view_.reset();
  }

  // The newest row id of the chart as the current round sees it; -1 before
  // the chart has a record.
  int32_t CurrentLastId() const {
    const NodePtr* node = PeekFirstNode();
    return node != nullptr && *node && (*node)->current ? (*node)->current->last_id : -1;
  }

  // The window's new range ends after `last`; extraction before release, so
  // rows both ranges cover keep their chunks.
  void MoveRange(int32_t last) {
    const int32_t end = last + 1;
    // Most rounds only rewrite the newest row: the range stays, the rows are
    // read in place, and a merge re-points the window by itself.
    if (window_.Attached() && window_.Start() == end - data_length_ && window_.End() == end) return;
    window_.MoveTo(end - data_length_, end);
    RunColumnUpdaters();
  }

  // Moves the window whenever the chart record changed in a round. The
  // move is kept in the view's callback itself: one call per round, not two.
  template <class Move>
  void FollowChart(Move move) {
    view_->SetCallback(Identity(), [move](const NodePtr& node, bool) {
      if (node->current) move(node->current->last_id);
    });
  }

  struct RoundIds {
    int32_t current = -1;             // newest row id after the latest round
    std::optional<int32_t> previous;  // before it; none right after the first data
  };
  // The ids both change tests start from; none when the chart has no record
  // or did not change in the latest round, which answers every test false.
  std::optional<RoundIds> LatestRoundIds() const {
    const NodePtr* found = PeekFirstNode();
    if (found == nullptr || !*found || !(*found)->current) return std::nullopt;
    const auto& node = *found;
    if (view_->LastChanged().empty()) return std::nullopt;
    RoundIds ids{node->current->last_id, std::nullopt};
    if (node->previous) ids.previous = node->previous->last_id;
    return ids;
  }

  void RunColumnUpdaters() {
    if (columns_) columns_->Repoint();
  }

 private:
  // The chart's node in the view, without a reference of its own: a change
  // test reads it in every round, and taking and dropping a reference were
  // a good part of that. Valid until the view changes; null when it has none.
  const NodePtr* PeekFirstNode() const {
    const auto& nodes = view_->KeyMap();
    return nodes.empty() ? nullptr : &nodes.begin()->second;
  }

  int32_t data_length_;
  std::string symbol_;
  std::shared_ptr<const void> keep_alive_;
  Store* store_;
  // Destroyed after the window: the arrays stay valid on their own.
  std::unique_ptr<SerialColumns> columns_;
  Window window_;
  std::shared_ptr<View> view_;
};

}  // namespace LxKit2

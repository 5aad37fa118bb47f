#pragma once
// KlineSerial: the last `data_length` bars of one symbol at one bar duration.
//
// Besides its window it remembers the newest bar as it stood after each of
// its last two moves. The engine writes a round's rows before the round's
// callbacks move the windows, so the values saved at one move are the bar as
// the round ended; the pair lets the change test tell which fields of a bar
// that is still forming changed in the latest round.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "gxlib/records/md.h"
#include "market/chart_serial.h"

namespace LxKit2 {

// The fields of one bar that the change test compares.
struct BarFields {
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;
  int64_t volume = 0;
  int32_t open_oi = 0;
  int32_t close_oi = 0;
};

class KlineSerial : public ChartSerial<gxlib::KlineColumns, gxlib::md::KlineInfo> {
 public:
  KlineSerial(std::shared_ptr<gxlib::KlineStoreMap> stores, std::shared_ptr<View> view, std::string symbol,
              int64_t duration_ns, int32_t data_length);
  ~KlineSerial();

  int64_t DurationNs() const { return duration_ns_; }

  // The window's rows become [last + 1 - data_length, last + 1); the newest
  // bar is saved before and after.
  void MoveWindow(int32_t last);

  // What the test decides before looking at a field: either the answer, or
  // the window row of the bar that both the latest and the previous round
  // saw, whose fields decide.
  using BarTest = std::variant<bool, int32_t>;
  BarTest TestBar(std::optional<int32_t> id) const;

  // Whether the field `key` (one of open, high, low, close, volume, open_oi,
  // close_oi) of the bar at window row `row` changed in the latest round;
  // every other key gives false.
  bool CompareLastBar(std::string_view key, int32_t row) const;
  // Whether any of those seven fields changed.
  bool AnyFieldChanged(int32_t row) const;

  // The whole test without, with one, and with several keys.
  bool IsChanging(std::optional<int32_t> id) const;
  bool IsChanging(std::optional<int32_t> id, std::string_view key) const;
  bool IsChanging(std::optional<int32_t> id, std::span<const std::string> keys) const;

 private:
  struct SavedBar {
    int32_t id = -1;  // -1: nothing saved
    BarFields fields;
  };

  // The bar at window row `row` as the store holds it now.
  std::optional<BarFields> FieldsAt(int32_t row) const;
  // The saved values of the bar that the previous round ended with, when
  // this series saw that bar then.
  const BarFields* PreviousFieldsOf(int32_t bar_id) const;

  int64_t duration_ns_;
  SavedBar latest_;    // the newest bar after the latest move
  SavedBar previous_;  // the newest bar after the move before
};

}  // namespace LxKit2

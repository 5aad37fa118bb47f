/*
 * Change tests for one K-line series. The constructor places the window at the chart's newest bar
 * and then follows the chart, so each chart move calls MoveWindow. MoveWindow shifts the saved bar
 * from latest_ into previous_ and then reads the new newest bar. TestBar settles a query from the
 * round ids alone when it can; otherwise it returns the window row of the bar that both rounds
 * ended on, whose stored fields CompareLastBar or AnyFieldChanged compare against previous_.
 */
#include "market/kline_serial.h"

#include <cmath>
#include <utility>

namespace LxKit2 {
namespace {

using gxlib::KlineColumns;

// Unwritten floating fields are NaN on both sides; that is no change.
bool Differs(double before, double now) {
  // Without this line two unwritten NaN fields would count as changed, since NaN never equals
  // itself; one NaN against a number still counts as a change.
  if (std::isnan(before) && std::isnan(now)) return false;
  return !(before == now);
}

// Only the fields of the change test; anything else is no field of a bar.
enum class BarField { kOpen, kHigh, kLow, kClose, kVolume, kOpenOi, kCloseOi, kNone };

// An unknown key gives kNone, which CompareLastBar answers with false before reading any bar.
BarField FieldOfKey(std::string_view key) {
  if (key == "open") return BarField::kOpen;
  if (key == "high") return BarField::kHigh;
  if (key == "low") return BarField::kLow;
  if (key == "close") return BarField::kClose;
  if (key == "volume") return BarField::kVolume;
  if (key == "open_oi") return BarField::kOpenOi;
  if (key == "close_oi") return BarField::kCloseOi;
  return BarField::kNone;
}

bool FieldDiffers(BarField field, const BarFields& before, const BarFields& now) {
  switch (field) {
    case BarField::kOpen:
      return Differs(before.open, now.open);
    case BarField::kHigh:
      return Differs(before.high, now.high);
    case BarField::kLow:
      return Differs(before.low, now.low);
    case BarField::kClose:
      return Differs(before.close, now.close);
    case BarField::kVolume:
      return before.volume != now.volume;
    case BarField::kOpenOi:
      return before.open_oi != now.open_oi;
    case BarField::kCloseOi:
      return before.close_oi != now.close_oi;
    case BarField::kNone:
      break;
  }
  return false;
}

constexpr BarField kAllFields[] = {BarField::kOpen,   BarField::kHigh,   BarField::kLow,    BarField::kClose,
                                   BarField::kVolume, BarField::kOpenOi, BarField::kCloseOi};

}  // namespace

KlineSerial::KlineSerial(std::shared_ptr<gxlib::KlineStoreMap> stores, std::shared_ptr<View> view, std::string symbol,
                         int64_t duration_ns, int32_t data_length)
    : ChartSerial(stores, gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*stores, symbol), duration_ns),
                  std::move(view), symbol, data_length),
      duration_ns_(duration_ns) {
  // Positions the window before subscribing, so the first saved bar is the chart as it stands; the
  // first callback then moves it into previous_.
  MoveWindow(CurrentLastId());
  FollowChart([this](int32_t last) { MoveWindow(last); });
}

KlineSerial::~KlineSerial() = default;

void KlineSerial::MoveWindow(int32_t last) {
  // latest_ is cleared and refilled only when the window's last row holds data, so an empty chart
  // leaves id -1. Example: last 149 with data_length 50 saves window row 49 as bar 149.
  previous_ = latest_;
  MoveRange(last);
  latest_ = SavedBar{};
  if (const std::optional<BarFields> fields = FieldsAt(DataLength() - 1)) latest_ = SavedBar{last, *fields};
}

std::optional<BarFields> KlineSerial::FieldsAt(int32_t row) const {
  const Window& window = GetWindow();
  // A null open column means the window has no data yet; rows outside [0, End - Start) give
  // nothing rather than read past the arrays.
  if (row < 0 || row >= window.End() - window.Start() || window.ColumnData<KlineColumns::kOpen>() == nullptr) {
    return std::nullopt;
  }
  return BarFields{window.ColumnData<KlineColumns::kOpen>()[row],   window.ColumnData<KlineColumns::kHigh>()[row],
                   window.ColumnData<KlineColumns::kLow>()[row],    window.ColumnData<KlineColumns::kClose>()[row],
                   window.ColumnData<KlineColumns::kVolume>()[row], window.ColumnData<KlineColumns::kOpenOi>()[row],
                   window.ColumnData<KlineColumns::kCloseOi>()[row]};
}

const BarFields* KlineSerial::PreviousFieldsOf(int32_t bar_id) const {
  // The bar_id >= 0 check keeps id -1 from matching an empty slot.
  return previous_.id == bar_id && bar_id >= 0 ? &previous_.fields : nullptr;
}

KlineSerial::BarTest KlineSerial::TestBar(std::optional<int32_t> id) const {
  const std::optional<RoundIds> ids = LatestRoundIds();
  if (!ids) return false;
  // Without a previous round id, any bar up to the current id counts as changed, and so does a
  // query with no id.
  if (!ids->previous) return id ? ids->current >= *id : true;
  const int32_t previous = *ids->previous;
  if (!id) {
    if (ids->current != previous) return true;
  } else {
    // A bar older than the previous round's newest did not change; a newer one changed if it is no
    // newer than the current id.
    if (*id < previous) return false;
    if (*id > previous) return *id <= ids->current;
  }
  // The same bar as in the previous round: its fields decide.
  if (previous < GetWindow().Start()) return true;
  return previous - GetWindow().Start();
}

bool KlineSerial::CompareLastBar(std::string_view key, int32_t row) const {
  const BarField field = FieldOfKey(key);
  if (field == BarField::kNone) return false;
  const std::optional<BarFields> now = FieldsAt(row);
  const BarFields* before = PreviousFieldsOf(GetWindow().Start() + row);
  // Without both sides the bar cannot be shown unchanged.
  if (!now || before == nullptr) return true;
  return FieldDiffers(field, *before, *now);
}

bool KlineSerial::AnyFieldChanged(int32_t row) const {
  const std::optional<BarFields> now = FieldsAt(row);
  const BarFields* before = PreviousFieldsOf(GetWindow().Start() + row);
  if (!now || before == nullptr) return true;
  for (BarField field : kAllFields) {
    if (FieldDiffers(field, *before, *now)) return true;
  }
  return false;
}

bool KlineSerial::IsChanging(std::optional<int32_t> id) const {
  const BarTest test = TestBar(id);
  // A bool from TestBar is the answer; an int32_t is the window row whose fields decide.
  if (const bool* answer = std::get_if<bool>(&test)) return *answer;
  return AnyFieldChanged(std::get<int32_t>(test));
}

bool KlineSerial::IsChanging(std::optional<int32_t> id, std::string_view key) const {
  const BarTest test = TestBar(id);
  if (const bool* answer = std::get_if<bool>(&test)) return *answer;
  return CompareLastBar(key, std::get<int32_t>(test));
}

bool KlineSerial::IsChanging(std::optional<int32_t> id, std::span<const std::string> keys) const {
  const BarTest test = TestBar(id);
  if (const bool* answer = std::get_if<bool>(&test)) return *answer;
  // Any listed key that changed makes the answer true; an empty list gives false.
  for (const std::string& key : keys) {
    if (CompareLastBar(key, std::get<int32_t>(test))) return true;
  }
  return false;
}

}  // namespace LxKit2

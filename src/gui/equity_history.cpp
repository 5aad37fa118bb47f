#include "gui/equity_history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "gxlib/records.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

// The simulated counters settle a trading day at 16:00 (UTC+8), once every
// exchange's afternoon session has closed.
constexpr const char* kSettlementClock = " 16:00:00";
constexpr int kLocalHourOffset = 8;
constexpr std::size_t kDayTextLength = 8;  // "YYYYMMDD"
constexpr std::string_view kCurrency = "CNY";

// The settlement instant of a "YYYYMMDD" trading day, or nullopt for a text
// of another form.
std::optional<int64_t> SettlementTimeOf(const std::string& day) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (day.size() != kDayTextLength || !std::all_of(day.begin(), day.end(), is_digit)) return std::nullopt;
  const std::string text = day.substr(0, 4) + "-" + day.substr(4, 2) + "-" + day.substr(6, 2) + kSettlementClock;
  std::string error;
  const int64_t time = gxlib::StringToEpochNano(text.c_str(), &error, kLocalHourOffset, 0);
  if (!error.empty()) return std::nullopt;
  return time;
}

std::string AddressText(const void* address) {
  std::ostringstream text;
  text << reinterpret_cast<std::uintptr_t>(address);
  return text.str();
}

}  // namespace

EquityHistory::EquityHistory(std::size_t max_ordinary_points)
    // Thinning halves the ordinary points; fewer than a handful leaves nothing to halve.
    : max_ordinary_points_(std::max<std::size_t>(max_ordinary_points, 8)) {}

void EquityHistory::Record(int64_t time, double balance, double pre_balance, std::string_view trading_day) {
  if (!trading_day.empty()) {
    if (!trading_day_.empty() && trading_day != trading_day_) AddSettlement(time, pre_balance);
    trading_day_.assign(trading_day);
  }
  AddSample(time, balance);
}

std::vector<EquityPoint> EquityHistory::Points() const {
  std::vector<EquityPoint> points(points_);
  if (pending_) points.push_back(*pending_);
  return points;
}

int64_t EquityHistory::LastTime() const {
  if (pending_) return pending_->time;
  return points_.empty() ? std::numeric_limits<int64_t>::min() : points_.back().time;
}

void EquityHistory::AddSample(int64_t time, double balance) {
  if (!std::isfinite(balance)) return;
  const EquityPoint sample{std::max(time, LastTime()), balance, false};
  pending_.reset();
  // The first ordinary point, then one per step of the grid.
  if (ordinary_count_ == 0 || sample.time - last_ordinary_time_ >= spacing_) {
    Commit(sample);
  } else {
    pending_ = sample;
  }
}

void EquityHistory::AddSettlement(int64_t reveal_time, double settled_balance) {
  // The day's last sample stays, ahead of the day's settlement.
  if (pending_) {
    Commit(*pending_);
    pending_.reset();
  }
  if (!std::isfinite(settled_balance)) return;
  // At the settlement instant; never after the round that shows it, and
  // never before what is drawn already.
  const int64_t at = std::min(SettlementTimeOf(trading_day_).value_or(reveal_time), reveal_time);
  Commit(EquityPoint{std::max(at, LastTime()), settled_balance, true});
}

void EquityHistory::Commit(const EquityPoint& point) {
  points_.push_back(point);
  if (point.settlement) return;
  ++ordinary_count_;
  last_ordinary_time_ = point.time;
  if (ordinary_count_ > max_ordinary_points_) Thin();
}

void EquityHistory::Thin() {
  // A step at least twice the last, and wide enough that the run so far
  // holds at most half the allowance: the next thinning is then at least
  // half an allowance of points away, so each point costs a constant on average.
  const int64_t span = points_.back().time - points_.front().time;
  const auto half = static_cast<int64_t>(max_ordinary_points_ / 2);
  spacing_ = std::max({spacing_ * 2, span / half + 1, int64_t{1}});

  std::vector<EquityPoint> kept;
  kept.reserve(max_ordinary_points_ / 2 + 2);
  std::size_t ordinary = 0;
  int64_t last_kept = 0;
  const std::size_t last_index = points_.size() - 1;
  for (std::size_t index = 0; index < points_.size(); ++index) {
    const EquityPoint& point = points_[index];
    // The latest point stays: the curve reaches the present.
    const bool keep = point.settlement || ordinary == 0 || index == last_index || point.time - last_kept >= spacing_;
    if (!keep) continue;
    kept.push_back(point);
    if (point.settlement) continue;
    ++ordinary;
    last_kept = point.time;
  }
  points_ = std::move(kept);
  ordinary_count_ = ordinary;
  last_ordinary_time_ = last_kept;
}

std::string EquityHistoryJson(const std::vector<EquityPoint>& points) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("points");
  writer.StartArray();
  for (const EquityPoint& point : points) {
    writer.StartArray();
    writer.Int64(point.time);
    writer.Double(point.balance);
    writer.Int(point.settlement ? 1 : 0);
    writer.EndArray();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

EquityRecorder::EquityRecorder(std::shared_ptr<gxlib::MainNodeDb> node_db, std::string account_key)
    : node_db_(std::move(node_db)), account_key_(std::move(account_key)), callback_key_(AddressText(this)) {
  // The account's own funds: no trading unit, in CNY, as the page shows them.
  // Every funds record written passes this test: it compares, never builds a key.
  funds_view_ = node_db_->CreateView<gxlib::future::Account>(
      [account_key = account_key_](const std::shared_ptr<const gxlib::future::Account>& funds) {
        return funds->unit_id == 0 && funds->user_key == std::string_view(account_key) && funds->currency == kCurrency;
      },
      nullptr);
  funds_view_->SetCallback(callback_key_, [this](const auto& node, bool) {
    if (node->current) Sample(*node->current);
  });
  // What the account held before the view existed is where the curve starts.
  for (const auto& [key, node] : funds_view_->KeyMap()) {
    if (node->latest) Sample(*node->latest);
  }
}

EquityRecorder::~EquityRecorder() {
  if (funds_view_) funds_view_->RemoveCallback(callback_key_);
}

void EquityRecorder::Sample(const gxlib::future::Account& funds) {
  const int64_t now = gxlib::NowAsEpochNano();
  // The login node is looked up again only when it has gone (a logout erases it).
  if (!login_ || !login_->latest) login_ = node_db_->FindNode<gxlib::future::LoginContent>(account_key_);
  const std::string_view trading_day =
      login_ && login_->latest ? std::string_view(login_->latest->trading_day) : std::string_view();
  std::lock_guard lock(mutex_);
  history_.Record(now, funds.balance, funds.pre_balance, trading_day);
}

std::string EquityRecorder::Json() const {
  std::vector<EquityPoint> points;
  {
    std::lock_guard lock(mutex_);
    points = history_.Points();
  }
  return EquityHistoryJson(points);
}

}  // namespace LxKit2

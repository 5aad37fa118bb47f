#pragma once
// The lots of one side of a position, oldest first, each with the price it
// was opened at and the price it is valued at (its open price on the day it
// was opened, the previous settlement price once it was held overnight).
// Closes take lots from the front, first in, first out, so a close profit is
// a whole number of price ticks of the lots it closed, as on an exchange's
// statement.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace gxlib::futures_counter {

struct Lot {
  int32_t volume = 0;
  double open_price = 0.0;
  double position_price = 0.0;  // what the close profit and the position profit count from
};

class LotQueue {
 public:
  using const_iterator = std::vector<Lot>::const_iterator;

  const_iterator begin() const { return lots_.begin() + static_cast<std::ptrdiff_t>(head_); }
  const_iterator end() const { return lots_.end(); }
  bool empty() const { return head_ == lots_.size(); }

  // A lot at the prices of the newest joins it: fills of one price stay one lot.
  void Add(int32_t volume, double open_price, double position_price) {
    if (volume <= 0) return;
    if (!empty()) {
      Lot& newest = lots_.back();
      if (newest.open_price == open_price && newest.position_price == position_price &&
          newest.volume <= std::numeric_limits<int32_t>::max() - volume) {
        newest.volume += volume;
        return;
      }
    }
    lots_.push_back(Lot{volume, open_price, position_price});
  }

  // Takes `volume` lots from the front; `taken(lots, lot)` sees each part taken
  // with the lot it came from. Taking more than the queue holds takes all.
  template <class Taken>
  void TakeFront(int32_t volume, Taken&& taken) {
    while (volume > 0 && !empty()) {
      Lot& oldest = lots_[head_];
      const int32_t part = oldest.volume < volume ? oldest.volume : volume;
      taken(part, static_cast<const Lot&>(oldest));
      oldest.volume -= part;
      volume -= part;
      if (oldest.volume == 0) ++head_;
    }
    Compact();
  }

  // Moves every lot of `newer` behind these, leaving `newer` empty.
  void Append(LotQueue& newer) {
    for (const Lot& lot : newer) Add(lot.volume, lot.open_price, lot.position_price);
    newer.Clear();
  }

  // Copies every lot of `newer` behind these.
  void AppendCopy(const LotQueue& newer) {
    for (const Lot& lot : newer) Add(lot.volume, lot.open_price, lot.position_price);
  }

  // Every lot valued at `price` from now on (a settlement); neighbours that
  // then differ in nothing become one lot.
  void SetPositionPrice(double price) {
    std::size_t kept = 0;
    for (std::size_t i = head_; i < lots_.size(); ++i) {
      Lot lot = lots_[i];
      lot.position_price = price;
      if (kept > 0 && lots_[kept - 1].open_price == lot.open_price) {
        lots_[kept - 1].volume += lot.volume;
      } else {
        lots_[kept++] = lot;
      }
    }
    lots_.resize(kept);
    head_ = 0;
  }

  // Sums of price x lots, formed in queue order, the way a position with
  // exactly these lots would sum them.
  double OpenAmount() const {
    double amount = 0.0;
    for (const Lot& lot : *this) amount += lot.open_price * lot.volume;
    return amount;
  }
  double PositionAmount() const {
    double amount = 0.0;
    for (const Lot& lot : *this) amount += lot.position_price * lot.volume;
    return amount;
  }
  int64_t Volume() const {
    int64_t volume = 0;
    for (const Lot& lot : *this) volume += lot.volume;
    return volume;
  }

  void Clear() {
    lots_.clear();
    head_ = 0;
  }

 private:
  // Taken lots are dropped from the storage once they are most of it.
  void Compact() {
    if (empty()) {
      Clear();
    } else if (head_ >= 16 && head_ * 2 >= lots_.size()) {
      lots_.erase(lots_.begin(), lots_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  std::vector<Lot> lots_;
  std::size_t head_ = 0;  // lots before it were taken
};

}  // namespace gxlib::futures_counter

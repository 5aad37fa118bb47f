#include "taken_order_ids.h"

namespace gxlib::futures_counter {
namespace {

// Empty slots the list may add before a number; a number further on (which
// the account's own count never makes) goes to the map instead.
constexpr uint64_t kLongestGap = 1 << 16;

bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;  // 19 digits always fit in 64 bits
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<uint64_t> TakenOrderIds::NumberIn(std::string_view id) {
  // "N" or "session.N.unit": the number is the whole text or its middle field.
  std::string_view digits = id;
  if (const std::size_t dot = id.find('.'); dot != std::string_view::npos) {
    const std::size_t second = id.find('.', dot + 1);
    if (second == std::string_view::npos) return std::nullopt;
    digits = id.substr(dot + 1, second - dot - 1);
  }
  if (!IsDigits(digits)) return std::nullopt;
  uint64_t number = 0;
  for (const char c : digits) number = number * 10 + static_cast<uint64_t>(c - '0');
  return number;
}

const uint64_t* TakenOrderIds::FindNumbered(std::string_view id) const {
  const std::optional<uint64_t> number = NumberIn(id);
  if (!number || *number < first_number_ || *number - first_number_ >= numbered_.size()) return nullptr;
  const Numbered& slot = numbered_[*number - first_number_];
  return !slot.id.empty() && slot.id == id ? &slot.sequence : nullptr;
}

const uint64_t* TakenOrderIds::Find(std::string_view id) const {
  if (const uint64_t* numbered = FindNumbered(id)) return numbered;
  if (chosen_.empty()) return nullptr;
  const auto found = chosen_.find(std::string(id));
  return found == chosen_.end() ? nullptr : &found->second;
}

uint64_t* TakenOrderIds::Find(std::string_view id) {
  return const_cast<uint64_t*>(static_cast<const TakenOrderIds&>(*this).Find(id));
}

uint64_t* TakenOrderIds::Take(const std::string& id, std::optional<uint64_t> number, uint64_t sequence) {
  if (Contains(id)) return nullptr;
  if (number && numbered_.empty()) first_number_ = *number;
  const bool listed = number && *number >= first_number_ && *number - first_number_ >= numbered_.size() &&
                      *number - first_number_ - numbered_.size() <= kLongestGap && NumberIn(id) == number;
  if (!listed) return &chosen_.emplace(id, sequence).first->second;
  numbered_.resize(*number - first_number_ + 1);
  Numbered& slot = numbered_.back();
  slot.id = id;
  slot.sequence = sequence;
  return &slot.sequence;
}

}  // namespace gxlib::futures_counter

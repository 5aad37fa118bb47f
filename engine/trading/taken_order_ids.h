#pragma once
// Every order id a simulated futures account has taken, live or not, each
// with the sequence of its live order (0 once the order has ended).
//
// Almost every id is one the account built from its running order number
// ("N", or "session.N.unit"). Those are kept in a list by that number: taking
// one appends to the list without a node of its own, and finding one reads
// the number back out of the text. Ids a caller chose, and ids restored from
// disk, go to a hash map, which is asked only while it holds any. An id is
// taken at most once across both. Numbers only rise, and a number is skipped
// only when a caller took its id first, so the list has few empty slots.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace gxlib::futures_counter {

class TakenOrderIds {
 public:
  // The slot of `id`, or null when it is not taken.
  uint64_t* Find(std::string_view id);
  const uint64_t* Find(std::string_view id) const;
  bool Contains(std::string_view id) const { return Find(id) != nullptr; }

  // Takes `id` with `sequence`; `number` is the running number the account
  // built it from, or nothing for an id a caller chose or one restored.
  // Returns the id's slot, which stays where it is for as long as the
  // account lives; null when the id was taken already.
  uint64_t* Take(const std::string& id, std::optional<uint64_t> number, uint64_t sequence);

  // Whether any id a caller chose (or one restored) is taken: only then can
  // an id the account builds be taken already.
  bool HasChosenIds() const { return !chosen_.empty(); }

 private:
  struct Numbered {
    std::string id;  // empty: the number built no id that was taken
    uint64_t sequence = 0;
  };

  // The running number in the text of an id the account may have built.
  static std::optional<uint64_t> NumberIn(std::string_view id);
  const uint64_t* FindNumbered(std::string_view id) const;

  // By running number from `first_number_` on (a restored account counts on
  // from where it stopped); a deque, so slots stay put as it grows.
  std::deque<Numbered> numbered_;
  uint64_t first_number_ = 0;
  std::unordered_map<std::string, uint64_t> chosen_;
};

}  // namespace gxlib::futures_counter

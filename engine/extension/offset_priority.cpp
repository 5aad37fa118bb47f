/*
 * Parses an offset-priority text into groups of steps by walking it from the front, matching one
 * UTF-8 letter of kLetters at a time and opening a new group at each separator. Every fault throws
 * the same std::invalid_argument carrying the whole text.
 */
#include "offset_priority.h"

#include <set>
#include <stdexcept>
#include <string_view>

#include "target_pos_texts.h"

namespace gxlib::extension {
namespace {

struct Letter {
  std::string_view text;  // UTF-8
  OffsetStep step;
};

constexpr Letter kLetters[] = {
    {"今", OffsetStep::CloseToday},
    {"昨", OffsetStep::CloseYesterday},
    {"开", OffsetStep::Open},
};
constexpr char kGroupSeparator = ',';

}  // namespace

OffsetGroups ParseOffsetPriority(const std::string& text) {
  const auto refuse = [&text] { return std::invalid_argument(OffsetPriorityInvalidText(text)); };
  // Starts with one empty group, so an empty text falls through to the final check and is refused.
  OffsetGroups groups(1);
  std::set<OffsetStep> seen;
  std::string_view rest = text;
  while (!rest.empty()) {
    if (rest.front() == kGroupSeparator) {
      if (groups.back().empty()) throw refuse();
      groups.emplace_back();
      rest.remove_prefix(1);
      continue;
    }
    const Letter* letter = nullptr;
    for (const Letter& candidate : kLetters) {
      // Compares the letter's full byte sequence with the front; substr clips at the end, so a
      // cut-off letter never matches.
      if (rest.substr(0, candidate.text.size()) == candidate.text) letter = &candidate;
    }
    // seen spans all groups, so "今,今" is refused as well as "今今".
    if (letter == nullptr || !seen.insert(letter->step).second) throw refuse();
    groups.back().push_back(letter->step);
    rest.remove_prefix(letter->text.size());
  }
  if (groups.back().empty()) throw refuse();
  return groups;
}

}  // namespace gxlib::extension

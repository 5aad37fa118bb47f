#pragma once
// The offset priority of a target-position agent: which kinds of orders it
// may use and in which order. "今" closes today's lots, "昨" older lots, "开"
// opens; letters written together go out in one batch, and a "," makes what
// follows wait until the batch before it has finished. "今昨,开" closes
// first (today's lots before older ones) and opens only once the closes are
// done.
#include <string>
#include <vector>

namespace gxlib::extension {

enum class OffsetStep {
  CloseToday,      // 今
  CloseYesterday,  // 昨
  Open,            // 开
};

// Each group is one batch; within a group the steps take volume in order.
using OffsetGroups = std::vector<std::vector<OffsetStep>>;

// std::invalid_argument (OffsetPriorityInvalidText) for an empty text, any
// other character, a letter given twice or an empty group.
OffsetGroups ParseOffsetPriority(const std::string& text);

}  // namespace gxlib::extension

#pragma once
// The checks an insert command passes before the counter looks at the
// market: codes, volume, trading unit and the price's form. Each refusal is
// the text the command finishes with.
#include <string>
#include <variant>

#include "futures_matching.h"
#include "gxlib/commands/future.h"

namespace gxlib::futures_counter {

// Where a closing order takes its lots from.
struct CloseSource {
  bool his = false;
  bool today = false;
};

// The terms of the order, or why it is refused.
std::variant<OrderTerms, std::string> CheckInsertTerms(const future::InsertOrder& command);

// The lots a closing order may take on `exchange_id`: on SHFE and INE a
// close names the day of the lots (CLOSE and CLOSEYESTERDAY the older lots,
// CLOSETODAY today's); elsewhere every close takes the older lots first,
// then today's.
CloseSource CloseSourceOf(const std::string& exchange_id, future::Offset offset);

}  // namespace gxlib::futures_counter

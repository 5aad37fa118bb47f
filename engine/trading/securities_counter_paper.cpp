// The simulated securities service's accounts kept on disk: committed after
// every command, and after every step that filled, placed, cancelled or
// rolled something, before the round that reports it ends.
#include "securities_counter_service.h"

namespace gxlib::securities_counter {

void SecuritiesCounterService::SavePaperAccount(const std::string& key, EngineContext& context) {
  if (!paper_book_ || paper_accounts_.count(key) == 0) return;
  const auto desk = desks_.find(key);
  if (desk == desks_.end() || !desk->second) return;
  paper_book_->SaveIfChanged(*desk->second, context.node_db);
}

}  // namespace gxlib::securities_counter

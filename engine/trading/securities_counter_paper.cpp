// The simulated securities service's accounts kept on disk: committed after
// every command, and after every step that filled, placed, cancelled or
// rolled something, before the round that reports it ends. A change that
// could not be committed is undone, in the books and in the records.
#include "paper_account_store.h"
#include "securities_counter_service.h"

namespace gxlib::securities_counter {
namespace {

// How long a day's roll that could not be committed waits before it is tried again.
constexpr int64_t kPaperRetryNs = 1'000'000'000;

}  // namespace

std::optional<std::string> SecuritiesCounterService::SavePaperAccount(const std::string& key,
                                                                      EngineContext& context) {
  if (!paper_book_ || paper_accounts_.count(key) == 0) return std::nullopt;
  auto desk = desks_.find(key);
  if (desk == desks_.end() || !desk->second) return std::nullopt;
  try {
    paper_book_->SaveIfChanged(*desk->second);
    paper_retry_ns_.erase(key);
    return std::nullopt;
  } catch (const std::exception& error) {
    const std::string reason = paper::SaveFailureReason(error);
    paper_book_->Restore(desk->second, context.node_db, context.now);
    if (!desk->second) {
      desks_.erase(desk);
      paper_accounts_.erase(key);
    }
    return reason;
  }
}

void SecuritiesCounterService::SaveStepChanges(EngineContext& context) {
  for (auto key = paper_accounts_.begin(); key != paper_accounts_.end();) {
    const std::string account_key = *key++;  // a failed first save drops the account from the list
    const auto reason = SavePaperAccount(account_key, context);
    if (!reason) continue;
    paper_retry_ns_[account_key] = context.now + kPaperRetryNs;
    // The module posts the engine's notices of every account from one table.
    auto notice = std::make_shared<future::Notice>();
    notice->user_key = account_key;
    notice->notice_id = ++notice_count_;
    notice->level = future::Notice::kLevelWarning;
    notice->content = paper::UndoneStepText(account_key, *reason);
    notice->datetime = context.now;
    context.node_db.ReplaceRecord(std::shared_ptr<const future::Notice>(std::move(notice)));
  }
}

bool SecuritiesCounterService::RollPostponed(const std::string& key, int64_t now) const {
  if (paper_retry_ns_.empty()) return false;
  const auto retry = paper_retry_ns_.find(key);
  return retry != paper_retry_ns_.end() && now < retry->second;
}

}  // namespace gxlib::securities_counter

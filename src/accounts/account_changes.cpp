// The account's side of is_changing: whether the views it keeps saw a
// change in the latest round.
#include <string>

#include "accounts/account_base.h"

namespace LxKit2 {
namespace {

// A key with no entry, or an entry holding a null view, counts as unchanged; otherwise the view's
// list of nodes changed in the latest round decides.
template <class Record>
bool ViewChanged(const std::map<std::string, gxlib::NodeDbViewPtr<Record>>& views, const std::string& key) {
  const auto found = views.find(key);
  return found != views.end() && found->second && !found->second->LastChanged().empty();
}

}  // namespace

bool LxBaseAccount::AccountViewChanged(const std::string& key) const { return ViewChanged(account_views_, key); }

bool LxBaseAccount::TradeViewChanged(const std::string& key) const { return ViewChanged(trade_views_, key); }

bool LxBaseAccount::PositionViewChanged(const std::string& key) const { return ViewChanged(position_views_, key); }

// Reads the shared order view, so a change in any account's orders counts; before
// StartOrderNotices has made the view it is false.
bool LxBaseAccount::OrderViewChanged() const { return order_view_ && !order_view_->LastChanged().empty(); }

LxBaseAccount::NodePtr<gxlib::future::Order> LxBaseAccount::FindChangedOrder(int32_t unit,
                                                                             const std::string& order_id) const {
  if (!order_view_) return nullptr;
  // Scans the latest round's changed nodes in order and returns the first whose latest record
  // matches both unit and order id; nodes with no latest record are skipped.
  for (const auto& node : order_view_->LastChanged()) {
    const std::shared_ptr<const gxlib::future::Order> record = node->latest;
    if (record && record->unit_id == unit && record->order_id == order_id) return node;
  }
  return nullptr;
}

}  // namespace LxKit2

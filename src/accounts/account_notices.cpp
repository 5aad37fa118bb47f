// The notices an account posts while it lives: the connection line, the
// engine's notice records, and a line for every new or changed order.
#include "accounts/account_base.h"
#include "accounts/account_notice_texts.h"
#include "gxlib/store_views.h"

namespace LxKit2 {
namespace {

// One view of every order of the engine, kept by the record store and shared
// by every account; each account filters it in its own callback.
constexpr const char* kSharedOrderViewName = "keep_alive_order";

}  // namespace

void LxBaseAccount::StartNotices(const NoticeCallback& notice) {
  RequireEngine();
  if (!notice) return;  // nobody reads the notices
  notice(ConnectionNoticeText(key_));
  notice_view_ = gxlib::CreateStoreView<gxlib::future::Notice>(*RequireEngine());
  notice_view_->SetCallback(AddressText(), [this, notice](const NodePtr<gxlib::future::Notice>& node, bool) {
    PostAccountNotice(node, notice);
  });
}

void LxBaseAccount::StartOrderNotices(const NoticeCallback& notice) {
  order_view_ = gxlib::CreateNamedStoreView<gxlib::future::Order>(*RequireEngine(), kSharedOrderViewName, nullptr);
  if (!notice) return;  // the view still answers the change tests
  order_view_->SetCallback(AddressText(), [this, notice](const NodePtr<gxlib::future::Order>& node, bool) {
    PostOrderNotice(node, notice);
  });
}

void LxBaseAccount::PostAccountNotice(const NodePtr<gxlib::future::Notice>& node, const NoticeCallback& notice) const {
  if (node->latest) notice(EngineNoticeText(key_, node->latest->content));
}

void LxBaseAccount::PostOrderNotice(const NodePtr<gxlib::future::Order>& node, const NoticeCallback& notice) const {
  if (kind_ == account_kind::kLxAccount) return;
  const auto& latest = node->latest;
  const auto& snapshot = node->current;
  if (!latest || !snapshot || latest->user_key.str() != key_) return;
  const auto& previous = node->previous;
  const bool worth_a_line =
      !previous || latest->volume_left != previous->volume_left || latest->status != previous->status;
  if (worth_a_line) notice(OrderChangeNoticeText(key_, *snapshot, *latest));
}

}  // namespace LxKit2

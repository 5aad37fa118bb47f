// Order insertion and cancellation through the engine. A refused insertion
// that the engine kept no record of gets a finished placeholder order of the
// account's own making, so the caller always has an order to show; each
// placeholder has its own id, so an order handed out earlier never changes
// when a later one fails.
#include "accounts/account_base.h"
#include "accounts/account_notice_texts.h"
#include "accounts/account_waits.h"

namespace LxKit2 {
namespace {

using gxlib::UserCommand;

constexpr const char* kPlaceholderOrderPrefix = "lxkit2|";

// Only meaningful after SendAndWait has filled in the command's outcome.
bool Refused(const UserCommand& command) { return command.error_code != UserCommand::kErrorNone; }

// Copies the request into a finished order whose volume left equals its volume, so it reads as an
// order that never traded; the engine's error text becomes its message, and the command's integer
// codes are cast to the record's enums.
gxlib::future::Order FuturesPlaceholder(const std::string& account_key, std::string order_id,
                                        const gxlib::future::InsertOrder& command) {
  gxlib::future::Order order;
  order.user_key = account_key;
  order.order_id = std::move(order_id);
  order.exchange_id = command.exchange_id;
  order.instrument_id = command.instrument_id;
  order.direction = static_cast<gxlib::future::Direction>(command.direction);
  order.offset = static_cast<gxlib::future::Offset>(command.offset);
  order.price_type = static_cast<gxlib::future::PriceType>(command.price_type);
  order.limit_price = command.limit_price;
  order.volume_orign = command.volume;
  order.volume_left = command.volume;
  order.volume_condition = static_cast<gxlib::future::VolumeCondition>(command.volume_condition);
  order.time_condition = static_cast<gxlib::future::TimeCondition>(command.time_condition);
  order.status = gxlib::future::OrderStatus::Finished;
  order.last_msg = command.error_text;
  return order;
}

// Same as the futures placeholder without offset and the volume and time conditions; the error
// text goes into status_msg.
gxlib::security::Order SecuritiesPlaceholder(const std::string& account_key, std::string order_id,
                                             const gxlib::security::InsertOrder& command) {
  gxlib::security::Order order;
  order.user_key = account_key;
  order.order_id = std::move(order_id);
  order.exchange_id = command.exchange_id;
  order.instrument_id = command.instrument_id;
  order.direction = command.direction;
  order.price_type = command.price_type;
  order.limit_price = command.limit_price;
  order.volume_orign = command.volume;
  order.volume_left = command.volume;
  order.status = gxlib::security::kOrderStatusFinished;
  order.status_msg = command.error_text;
  return order;
}

}  // namespace

std::string LxBaseAccount::NextPlaceholderOrderId() {
  // The pre-increment makes the first id end in 1: for address text 1000 the ids run
  // lxkit2|1000|1, lxkit2|1000|2 and so on. The address keeps different live accounts apart, and
  // the count keeps this account's placeholders apart.
  return kPlaceholderOrderPrefix + AddressText() + "|" + std::to_string(++placeholder_count_);
}

LxBaseAccount::NodePtr<gxlib::future::Order> LxBaseAccount::SendInsertOrder(
    const std::shared_ptr<gxlib::future::InsertOrder>& command, const NoticeCallback& notice) {
  SendAndWait(RequireEngine(), command);
  // Looked up after the wait under this account's key and the command's own order id, so a record
  // the engine made while handling the command is found.
  auto node = node_db_->FindNode<gxlib::future::Order>(gxlib::future::Order::MakeKey(key_, command->order_id));
  if (Refused(*command)) {
    // No engine record: the placeholder is written into the store and returned, and no notice is
    // posted.
    if (!node) {
      return ReplaceIntoStore<gxlib::future::Order>(
          std::make_shared<gxlib::future::Order>(FuturesPlaceholder(key_, NextPlaceholderOrderId(), *command)));
    }
    // The engine kept a record of the refused order: the caller gets that record, and a notice
    // carries the failure text.
    notice(FuturesInsertFailedNoticeText(key_, command->order_id, command->error_text));
  }
  // Accepted: the engine's record, or null when the engine holds none.
  return node;
}

// Submits without waiting and posts nothing, so a refusal only shows later in the order's record.
void LxBaseAccount::SendCancelOrder(const std::string& order_id, const NoticeCallback& /*notice*/) {
  auto command = std::make_shared<gxlib::future::CancelOrder>(key_);
  command->order_id = order_id;
  RequireEngine()->SubmitCommand(std::move(command));
}

LxBaseAccount::NodePtr<gxlib::security::Order> LxBaseAccount::SendSecurityInsertOrder(
    const std::shared_ptr<gxlib::security::InsertOrder>& command, const NoticeCallback& notice) {
  SendAndWait(RequireEngine(), command);
  auto node =
      node_db_->FindNode<gxlib::security::Order>(gxlib::security::Order::MakeKey(key_, command->order_id));
  // Accepted, or refused with an engine record: that node (possibly null) is returned with no
  // notice, unlike the futures path, which posts one for a refusal with a record.
  if (!Refused(*command) || node) return node;
  auto placeholder =
      std::make_shared<gxlib::security::Order>(SecuritiesPlaceholder(key_, NextPlaceholderOrderId(), *command));
  // The notice names the placeholder's id, not the command's order id.
  notice(SecuritiesInsertFailedNoticeText(placeholder->order_id, command->error_text));
  return ReplaceIntoStore<gxlib::security::Order>(std::move(placeholder));
}

void LxBaseAccount::SendSecurityCancelOrder(const std::string& order_id, const NoticeCallback& notice) {
  auto command = std::make_shared<gxlib::security::CancelOrder>(key_);
  command->order_id = order_id;
  // Unlike futures cancellation this waits, so a refusal can be reported at once.
  SendAndWait(RequireEngine(), command);
  if (Refused(*command)) notice(SecuritiesCancelFailedNoticeText(order_id, command->error_text));
}

}  // namespace LxKit2

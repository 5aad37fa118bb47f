/*
 * Turns a strategy's insert or cancel call into an engine command sent through one of the API
 * object's accounts. InsertOrder resolves the account, makes sure the instrument exists and has
 * been quoted, then checks the volume and the advanced mode, and only then refuses a missing
 * account. After that it fills the command, whose price fields SetPrice picks. ResolveAccount and
 * FirstAccount choose from the account map. CancelOrder checks the engine, the id and the account
 * before it submits.
 */
#include "api/order_entry.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "api/argument_checks.h"
#include "api/quotes.h"
#include "foundation/enum_tables.h"
#include "gxlib/commands/future.h"

namespace LxKit2 {
namespace {

// Exchanges that take no market orders.
constexpr std::string_view kLimitOnlyExchanges[] = {"CFFEX", "SHFE", "INE", "SSE", "SZSE"};
constexpr std::string_view kNoFokExchange = "CZCE";
constexpr std::string_view kFak = "FAK";
constexpr std::string_view kFok = "FOK";

// Engine codes for the price type, time condition and volume condition; only the pairings set
// below are ever sent.
constexpr uint8_t kPriceTypeLimit = 1;
constexpr uint8_t kPriceTypeAny = 4;
constexpr uint8_t kTimeConditionIoc = 1;
constexpr uint8_t kTimeConditionGfd = 3;
constexpr uint8_t kVolumeConditionAny = 1;
constexpr uint8_t kVolumeConditionAll = 3;
constexpr uint8_t kOrderFlag = 1;

bool IsLimitOnlyExchange(std::string_view exchange) {
  for (const std::string_view limit_only : kLimitOnlyExchanges) {
    if (exchange == limit_only) return true;
  }
  return false;
}

std::string VolumeInvalidText(int32_t volume) {
  return "下单数量 " + std::to_string(volume) + " 错误, 请检查 volume 是否填写正确.";
}

// An infinite price is no more a price than NaN and never reaches the engine.
void SetPrice(gxlib::future::InsertOrder& command, const OrderRequest& request, const std::string& exchange) {
  // With no limit price the order is a market order: it is refused at the listed exchanges, and
  // otherwise sent as an any-price, immediate-or-cancel order.
  if (!request.limit_price) {
    if (IsLimitOnlyExchange(exchange)) {
      throw std::invalid_argument(request.symbol + " 不支持市价单, 请使用 limit_price 参数指定价格.");
    }
    command.price_type = kPriceTypeAny;
    command.time_condition = kTimeConditionIoc;
    return;
  }
  // The lazy price is converted only here, so its conversion error comes after the volume and
  // advanced checks.
  const double price = request.limit_price();
  if (!std::isfinite(price)) throw std::invalid_argument(kPriceInvalidText);
  command.limit_price = price;
  command.price_type = kPriceTypeLimit;
  // A limit order with FAK or FOK is immediate-or-cancel; a plain limit order stays for the day.
  command.time_condition = request.advanced ? kTimeConditionIoc : kTimeConditionGfd;
}

}  // namespace

void AwaitFirstQuote(LxPythonApi& api, const std::string& symbol, const gxlib::md::InstrumentNodePtr& instrument) {
  const std::shared_ptr<const gxlib::md::Instrument> snapshot = instrument ? instrument->current : nullptr;
  // Waits only when there is no snapshot, or the snapshot has an empty exchange time.
  if (!snapshot || snapshot->ExchangeTimeStr().empty()) GetQuote(api, symbol);
}

LxBaseAccount& FirstAccount(LxPythonApi& api) {
  if (api.accounts.empty()) throw std::runtime_error(kNotAttachedText);
  return *api.accounts.begin()->second;
}

std::shared_ptr<LxBaseAccount> ResolveAccount(LxPythonApi& api, const AccountSelector& selector) {
  // With one account the selector's key is never read; with several, it is read and must name one
  // of them.
  if (api.accounts.size() == 1) return api.accounts.begin()->second;
  if (api.accounts.empty()) return nullptr;
  if (!selector.account_key) throw std::invalid_argument(kAccountRequiredText);
  const auto found = api.accounts.find(selector.account_key());
  if (found == api.accounts.end()) throw std::invalid_argument(kUnknownAccountText);
  return found->second;
}

gxlib::ContentNodePtr<gxlib::future::Order> InsertOrder(LxPythonApi& api, const OrderRequest& request,
                                                       const AccountSelector& selector) {
  // The account is resolved first, so a missing or unknown account selection is reported before
  // any instrument lookup.
  const std::shared_ptr<LxBaseAccount> account = ResolveAccount(api, selector);
  const gxlib::md::InstrumentNodePtr instrument = EnsureInstrument(api, request.symbol);
  AwaitFirstQuote(api, request.symbol, instrument);
  // For example, a volume of 0 or -1 is refused, with that number in the message.
  if (request.volume < 1) throw std::invalid_argument(VolumeInvalidText(request.volume));
  const gxlib::SymbolParts parts = gxlib::SplitSymbol(request.symbol);

  bool fill_or_kill = false;
  if (request.advanced) {
    const std::string advanced = request.advanced();
    if (advanced != kFak && advanced != kFok) throw std::invalid_argument(kAdvancedInvalidText);
    fill_or_kill = advanced == kFok;
    // For example, a FOK order on a CZCE symbol is refused, while FAK on the same symbol passes.
    if (fill_or_kill && parts.exchange_id == kNoFokExchange) {
      throw std::invalid_argument(request.symbol + " 不支持 advanced 为 FOK, 郑商所期货品种不支持 FOK.");
    }
  }
  // This is checked after the argument checks, so with no accounts a bad argument still reports
  // its own error first.
  if (!account) throw std::runtime_error(kNotAttachedText);

  auto command = std::make_shared<gxlib::future::InsertOrder>(account->Key());
  command->trading_unit = account->ResolveTradingUnit(request.trading_unit);
  command->direction = EnumCode(Direction, request.direction);
  command->offset = EnumCode(Offset, request.offset);
  command->exchange_id = parts.exchange_id;
  command->instrument_id = parts.instrument_id;
  SetPrice(*command, request, parts.exchange_id);
  command->volume = request.volume;
  // FOK asks for the whole volume to fill; FAK, or no advanced mode, accepts any part.
  command->volume_condition = fill_or_kill ? kVolumeConditionAll : kVolumeConditionAny;
  command->order_flag = kOrderFlag;
  return account->SendInsertOrder(command, [&api](const std::string& text) { api.PrintNotice(text); });
}

void CancelOrder(LxPythonApi& api, const std::optional<std::string>& order_id, const AccountSelector& selector) {
  // The account outlives the API object and would still reach the engine.
  api.RequireEngine();
  // Order of refusals: no engine, then a missing id, then a NUL in the id, then the account
  // choice.
  if (!order_id) throw std::invalid_argument(kCancelTargetMissingText);
  RequireNoNul(*order_id, "order_or_order_id");
  const std::shared_ptr<LxBaseAccount> account = ResolveAccount(api, selector);
  if (!account) throw std::runtime_error(kNotAttachedText);
  account->SendCancelOrder(*order_id, NoticeCallback());
}

}  // namespace LxKit2

/*
 * Implements the simulated account's login, which moves money to reach the initial balance, and
 * its per-instrument margin and commission settings. Each setter sends one engine command, waits
 * with SendAndWait and throws the engine's text on refusal. Getters read the account's Rate record
 * first and fall back to the instrument's contract when the record is missing or its field is NaN.
 * A four-row table maps commission types to command entries and Rate fields.
 */
#include "accounts/accounts_local_sim.h"

#include <array>
#include <cmath>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include "accounts/account_waits.h"

namespace LxKit2 {
namespace {

using gxlib::future::Rate;
using gxlib::future::SetCommissionRate;

constexpr std::string_view kCloseToday = "CLOSETODAY";
// The only exchange that tells closing today's positions apart.
constexpr std::string_view kCloseTodayExchange = "SHFE";

// What one commission type sets in the simulator and reads back from the
// account's rate record. "ALL" reads the instrument's own commission.
struct CommissionType {
  std::string_view name;
  std::vector<std::size_t> command_entries;
  // Read by GetCommission through this member pointer; null sends it to the instrument's
  // commission.
  double Rate::*rate_field;
};

// The table is built on first call; the match is exact and case-sensitive, and any other name
// gives null.
const CommissionType* FindCommissionType(std::string_view name) {
  static const std::array<CommissionType, 4> kTypes{{
      {"ALL",
       {SetCommissionRate::kOpen, SetCommissionRate::kClose, SetCommissionRate::kCloseToday},
       nullptr},
      {"OPEN", {SetCommissionRate::kOpen}, &Rate::open_commission_ratio_by_volume},
      {"CLOSE", {SetCommissionRate::kClose}, &Rate::close_commission_ratio_by_volume},
      {kCloseToday, {SetCommissionRate::kCloseToday}, &Rate::close_today_commission_ratio_by_volume},
  }};
  for (const CommissionType& type : kTypes) {
    if (type.name == name) return &type;
  }
  return nullptr;
}

std::string ExchangeOf(const std::string& symbol) { return symbol.substr(0, symbol.find('.')); }

std::string InstrumentIdOf(const std::string& symbol) {
  const auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(dot + 1);
}

void ThrowIfRefused(const gxlib::UserCommand& command) {
  if (command.error_code != gxlib::UserCommand::kErrorNone) throw std::runtime_error(command.error_text);
}

}  // namespace

// The id generator is seeded with the current time. The balance check comes before the key and
// login command are built.
LxSim::LxSim(double init_balance, const std::string& account_id)
    : command_ids_(static_cast<uint32_t>(std::time(nullptr))), profit_report_(MakeProfitReport()) {
  if (!std::isfinite(init_balance)) throw std::invalid_argument(kInitBalanceNotFiniteText);
  key_ = account_id.empty() ? AddressText() : account_id;
  init_balance_ = init_balance;
  login_command_ = std::make_shared<gxlib::future::ReqLogin>(key_);
  login_command_->user_name = key_;
  login_command_->backend = gxlib::future::backend::kLocalSimulator;
  kind_ = account_kind::kLxSim;
}

void LxSim::Login() {
  SendLoginAndAwaitReady();
  auto transfer = std::make_shared<gxlib::future::TransferMoney>(key_);
  // Example: 12,000,000 moves 2,000,000 in; 5,000,000 moves 5,000,000 out; exactly 10,000,000
  // sends a zero transfer marked out.
  transfer->amount = std::abs(init_balance_ - kSimulatorStartBalance);
  transfer->direction = init_balance_ > kSimulatorStartBalance ? gxlib::future::TransferMoney::kIn
                                                                : gxlib::future::TransferMoney::kOut;
  SendAndWait(engine_, transfer);
  ThrowIfRefused(*transfer);
}

std::string LxSim::AccountId() { return kShownAccountId; }

void LxSim::EnsureInstrumentInfo(const std::string& symbol) {
  const auto& engine = RequireEngine();
  // Each request's id is the generator's next value as decimal text.
  auto request = std::make_shared<gxlib::md::SubscribeObjectInfo>(std::to_string(command_ids_()));
  request->symbols = {symbol};
  request->expired = gxlib::md::SubscribeObjectInfo::kExpiredAll;
  SendAndWait(engine, request);
  if (request->error_code != gxlib::UserCommand::kErrorNone) {
    throw std::runtime_error(kInstrumentInfoFailedPrefix + request->error_text);
  }
}

double LxSim::SetMargin(const std::string& symbol, double margin) {
  const auto& engine = RequireEngine();
  auto command = std::make_shared<gxlib::future::SetMarginRate>(key_);
  command->symbol = symbol;
  command->margin = margin;
  SendAndWait(engine, command);
  ThrowIfRefused(*command);
  return margin;
}

double LxSim::GetMargin(const std::string& symbol) {
  RequireEngine();
  // A NaN long ratio is treated like a missing record; only the long ratio is read.
  if (const auto rate = FindRate(symbol); rate && !std::isnan(rate->long_margin_ratio_by_volume)) {
    return rate->long_margin_ratio_by_volume;
  }
  // Unlike GetCommission, this requests no instrument information, so an instrument the engine has
  // not loaded throws here.
  return RequireInstrument(symbol)->Contract().margin;
}

double LxSim::SetCommission(const std::string& symbol, double commission, const std::string& type) {
  // The exchange check runs before any engine call, so a CLOSETODAY outside SHFE fails without
  // sending anything.
  if (type == kCloseToday && ExchangeOf(symbol) != kCloseTodayExchange) {
    throw std::invalid_argument(kCloseTodayOutsideShfeText);
  }
  // EnsureInstrumentInfo also requires the engine, which is why engine_ is used directly below.
  EnsureInstrumentInfo(symbol);
  auto command = std::make_shared<SetCommissionRate>(key_);
  command->symbol = symbol;
  // An unknown type writes no rate entry, yet the command is still sent and waited on.
  if (const CommissionType* found = FindCommissionType(type)) {
    for (const std::size_t entry : found->command_entries) command->rates[entry] = commission;
  }
  SendAndWait(engine_, command);
  ThrowIfRefused(*command);
  return commission;
}

double LxSim::GetCommission(const std::string& symbol, const std::string& type) {
  RequireEngine();
  // Information is fetched only when missing; RequireInstrument still throws if the fetch brought
  // none.
  if (!FindInstrument(symbol)) EnsureInstrumentInfo(symbol);
  const double instrument_commission = RequireInstrument(symbol)->Contract().commission;
  const CommissionType* found = FindCommissionType(type);
  // "ALL" and unknown types both report the instrument's own commission.
  if (found == nullptr || found->rate_field == nullptr) return instrument_commission;
  const auto rate = FindRate(symbol);
  // The type's field is read through the member pointer, e.g. "OPEN" reads
  // open_commission_ratio_by_volume.
  if (!rate || std::isnan((*rate).*(found->rate_field))) return instrument_commission;
  return (*rate).*(found->rate_field);
}

void LxSim::SetProfitReport(std::shared_ptr<ProfitReport> report) {
  // Keeps the report non-null, as the constructor's MakeProfitReport left it.
  if (!report) throw std::invalid_argument("SetProfitReport needs a report");
  profit_report_ = std::move(report);
}

std::shared_ptr<const gxlib::future::Rate> LxSim::FindRate(const std::string& symbol) const {
  const auto node = node_db_->FindNode<Rate>(Rate::MakeKey(key_, InstrumentIdOf(symbol)));
  return node ? node->latest : nullptr;
}

std::shared_ptr<const gxlib::md::Instrument> LxSim::FindInstrument(const std::string& symbol) const {
  // Instruments are keyed by the full symbol, exchange included.
  const auto node = node_db_->FindNode<gxlib::md::Instrument>(symbol);
  return node ? node->latest : nullptr;
}

std::shared_ptr<const gxlib::md::Instrument> LxSim::RequireInstrument(const std::string& symbol) const {
  if (auto instrument = FindInstrument(symbol)) return instrument;
  throw std::runtime_error("未找到合约 " + symbol + " 的合约信息.");
}

}  // namespace LxKit2

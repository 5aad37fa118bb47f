#pragma once
// LxSim: the local simulated futures account, matched by the engine's own
// simulator. It is the default account of LxApi and the only kind a backtest
// takes. Beyond the base it reaches its initial balance at login, lets the
// strategy set the simulator's margin and commission per instrument, and
// keeps the backtest statistics the end of a backtest hands it.
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "accounts/account_base.h"
#include "backtest/profit_report.h"

namespace LxKit2 {

inline constexpr const char* kCloseTodayOutsideShfeText = "非上期所合约不支持平今 CLOSETODAY.";
inline constexpr const char* kInstrumentInfoFailedPrefix = "合约订阅信息订阅失败:";
inline constexpr const char* kInitBalanceNotFiniteText = "初始资金 init_balance 必须为有限数值.";

class LxSim final : public LxBaseAccount {
 public:
  // Every simulated account starts here; the login moves the difference.
  static constexpr double kSimulatorStartBalance = 10'000'000.0;
  static constexpr const char* kShownAccountId = "LXSIM";

  // `account_id` empty: the key is the object's address text.
  // std::invalid_argument for an initial balance that is not finite.
  LxSim(double init_balance, const std::string& account_id);

  // Logs in, waits until ready and moves the balance to the initial balance;
  // std::runtime_error with the engine's text when any step is refused.
  void Login() override;
  std::string AccountId() override;

  // Each returns what it was given; std::runtime_error with the engine's text
  // when the engine refuses, kNotAttachedText before AttachApi.
  double SetMargin(const std::string& symbol, double margin);
  // `type` "ALL", "OPEN", "CLOSE" or "CLOSETODAY" (CLOSETODAY on SHFE only:
  // std::invalid_argument otherwise); any other type changes nothing.
  double SetCommission(const std::string& symbol, double commission, const std::string& type);

  // The account's own setting where it has one, else the instrument's.
  // std::runtime_error when the instrument is unknown to the engine.
  double GetMargin(const std::string& symbol);
  double GetCommission(const std::string& symbol, const std::string& type);

  // Asks the engine for the symbol's instrument information and waits.
  void EnsureInstrumentInfo(const std::string& symbol);

  void SetProfitReport(std::shared_ptr<ProfitReport> report);
  // Never null.
  const std::shared_ptr<ProfitReport>& GetProfitReport() const { return profit_report_; }

 private:
  std::shared_ptr<const gxlib::future::Rate> FindRate(const std::string& symbol) const;
  std::shared_ptr<const gxlib::md::Instrument> FindInstrument(const std::string& symbol) const;
  std::shared_ptr<const gxlib::md::Instrument> RequireInstrument(const std::string& symbol) const;

  std::mt19937 command_ids_;  // ids of this account's instrument requests
  std::shared_ptr<ProfitReport> profit_report_;
};

}  // namespace LxKit2

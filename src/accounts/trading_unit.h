#pragma once
// An account's default trading unit: one of the numbered sub-books (1 to 99)
// of a trading account, or 0 for none. The engine keeps the unit bookkeeping
// in "trade_unit.db" in the per-user data directory (GetDataDir); the module only
// names the file (the engine opens it) and checks the units strategies ask for.
#include <cstdint>
#include <string>

namespace LxKit2 {

inline constexpr const char* kTradingUnitRangeText = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
inline constexpr const char* kTradingUnitOnLocalSimText = "本地模拟账户 LxSim 暂不支持交易单元功能.";
inline constexpr const char* kTradingUnitDisabledText = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

inline constexpr const char* kTradingUnitDbName = "trade_unit.db";

struct TradingUnit {
  // Sets the default unit and the database path, creating the data directory.
  // std::invalid_argument (kTradingUnitRangeText) outside 1 to 99, with nothing
  // stored; std::filesystem::filesystem_error when the directory cannot be made.
  void Open(int32_t requested_unit);

  int32_t unit = 0;  // 0: the account has no default unit
  std::string path;  // empty while no unit is set
};

// The unit a unit-taking call works on, from the unit it asked for (0: none)
// and the account's default; std::invalid_argument with one of the three
// texts above when the request cannot be served.
int32_t ResolveTradingUnit(int32_t requested_unit, int32_t default_unit, bool local_simulated_account);

}  // namespace LxKit2

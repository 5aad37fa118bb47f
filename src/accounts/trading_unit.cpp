/*
 * Checks trading unit numbers. Open validates and stores an account's default unit and names its
 * database file, and ResolveTradingUnit picks the unit for a single call.
 */
#include "accounts/trading_unit.h"

#include <filesystem>
#include <stdexcept>

#include "foundation/utilities.h"

namespace LxKit2 {
namespace {

// In IsUnitNumber, unit 0 becomes 0u - 1 = 4294967295 and fails, while 99 gives 98 < 99 and
// passes.
constexpr uint32_t kLastUnit = 99;

// Compared unsigned, so that every negative request is out of range as well.
bool IsUnitNumber(int32_t unit) { return static_cast<uint32_t>(unit) - 1u < kLastUnit; }
// A request of -1 becomes 4294967295 here and is beyond the last unit.
bool IsBeyondLastUnit(int32_t unit) { return static_cast<uint32_t>(unit) > kLastUnit; }

}  // namespace

void TradingUnit::Open(int32_t requested_unit) {
  if (!IsUnitNumber(requested_unit)) throw std::invalid_argument(kTradingUnitRangeText);
  unit = requested_unit;
  path = (std::filesystem::path(GetDataDir()) / kTradingUnitDbName).string();
}

int32_t ResolveTradingUnit(int32_t requested_unit, int32_t default_unit, bool local_simulated_account) {
  if (IsBeyondLastUnit(requested_unit)) throw std::invalid_argument(kTradingUnitRangeText);
  if (requested_unit != 0 && local_simulated_account) throw std::invalid_argument(kTradingUnitOnLocalSimText);
  // With default 5, request 0 gives 5 and request 7 gives 7. With default 0, only request 0
  // passes, and it gives 0.
  if (default_unit != 0) return requested_unit != 0 ? requested_unit : default_unit;
  if (requested_unit == 0) return 0;
  throw std::invalid_argument(kTradingUnitDisabledText);
}

}  // namespace LxKit2

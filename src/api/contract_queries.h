#pragma once
// The contract queries of the API object: each asks the engine for the
// relevant instrument information, then selects symbols from the store's
// instrument table through a temporary view (symbol order). Python's None
// arrives as nullopt.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/python_api.h"

namespace LxKit2 {

inline constexpr const char* kNearbysInvalidText = "参数 nearbys 非法";
// "不支持的标的合约 <symbol>"
std::string UnsupportedFinanceUnderlyingText(const std::string& underlying_symbol);

// In the money, at the money (one element or none), out of the money.
using OptionLevels = std::array<std::vector<std::string>, 3>;

struct LevelCandidate {
  std::string symbol;
  double strike_price;
};

// Splits candidates given in symbol order around `underlying_price`.
OptionLevels SplitOptionLevels(std::vector<LevelCandidate> candidates, double underlying_price,
                               const std::string& option_class);

std::vector<std::string> QueryQuotes(LxPythonApi& api, const std::string& ins_class, const std::string& exchange_id,
                                     const std::string& product_id, std::optional<bool> expired,
                                     std::optional<bool> has_night);

std::vector<std::string> QueryContQuotes(LxPythonApi& api, const std::string& exchange_id,
                                         const std::string& product_id, std::optional<bool> has_night);

std::vector<std::string> QueryOptions(LxPythonApi& api, const std::string& underlying_symbol,
                                      const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
                                      double strike_price, std::optional<bool> expired, std::optional<bool> has_a);

OptionLevels QueryAllLevelOptions(LxPythonApi& api, const std::string& underlying_symbol, double underlying_price,
                                  const std::string& option_class, int32_t exercise_year, int32_t exercise_month,
                                  std::optional<bool> has_a);

// `read_nearbys` converts the Python argument only after the underlying has
// been checked; nullopt stands for None.
OptionLevels QueryAllLevelFinanceOptions(LxPythonApi& api, const std::string& underlying_symbol,
                                         double underlying_price, const std::string& option_class,
                                         const std::function<std::optional<std::vector<int32_t>>()>& read_nearbys,
                                         std::optional<bool> has_a);

}  // namespace LxKit2

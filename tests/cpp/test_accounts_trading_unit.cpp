// Trading units: the unit a call works on, from what it asked for and the
// account's default, and the opening of an account's default unit.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "accounts/trading_unit.h"
#include "foundation/utilities.h"
#include "scoped_variable.h"

#include <unistd.h>

namespace {

// kRange is the refusal for any unit outside 1 to 99: the table expects it for -1, 100 and 120,
// and Open also gives it for 0, which ResolveTradingUnit instead reads as "no unit asked for".
constexpr const char* kRange = "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.";
// kLocalSim is expected only when a local simulated account asks for an in-range, nonzero unit;
// asking for 0 there resolves to 0.
constexpr const char* kLocalSim = "本地模拟账户 LxSim 暂不支持交易单元功能.";
// kDisabled is expected when a unit is asked for but the account's default is 0.
constexpr const char* kDisabled = "交易单元功能未启用, 请在初始化账户实例时指定默认交易单元.";

// One table row: a row that resolves sets unit and leaves refusal null, and a row that is refused
// leaves unit empty and names the text.
struct Resolution {
  int32_t requested;
  int32_t default_unit;
  bool local_simulated_account;
  std::optional<int32_t> unit;  // the unit used, or
  const char* refusal;          // the refusal's text
};

class TradingUnitResolution : public testing::TestWithParam<Resolution> {};

// The rows fix the order of the checks: 120 on a local simulated account gets kRange, not
// kLocalSim, so the range is checked first; a request of 0 takes the default (0 with default 5
// gives 5); a nonzero request overrides the default (7 with default 5 gives 7).
TEST_P(TradingUnitResolution, FollowsTheRulesInOrder) {
  const Resolution& expected = GetParam();
  if (expected.unit) {
    EXPECT_EQ(LxKit2::ResolveTradingUnit(expected.requested, expected.default_unit, expected.local_simulated_account),
              *expected.unit);
    return;
  }
  // Only std::invalid_argument is caught, so any other exception type escapes and fails the row.
  try {
    LxKit2::ResolveTradingUnit(expected.requested, expected.default_unit, expected.local_simulated_account);
    FAIL() << "resolved";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), expected.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TradingUnitResolution,
                         testing::Values(Resolution{-1, 5, false, std::nullopt, kRange},
                                         Resolution{100, 5, false, std::nullopt, kRange},
                                         Resolution{120, 0, true, std::nullopt, kRange},
                                         Resolution{3, 0, true, std::nullopt, kLocalSim},
                                         Resolution{0, 0, true, 0, nullptr},
                                         Resolution{0, 0, false, 0, nullptr},
                                         Resolution{0, 5, false, 5, nullptr},
                                         Resolution{7, 5, false, 7, nullptr},
                                         Resolution{99, 5, false, 99, nullptr},
                                         Resolution{3, 0, false, std::nullopt, kDisabled}));

class TradingUnitOpenOutOfRange : public testing::TestWithParam<int32_t> {};

// Open must check the number before storing anything: after a refused call, unit stays 0 and path
// stays empty, even for INT32_MIN.
TEST_P(TradingUnitOpenOutOfRange, IsRefusedAndStoresNothing) {
  LxKit2::TradingUnit unit;
  try {
    unit.Open(GetParam());
    FAIL() << "opened " << GetParam();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), kRange);
  }
  EXPECT_EQ(unit.unit, 0);
  EXPECT_EQ(unit.path, "");
}

INSTANTIATE_TEST_SUITE_P(Units, TradingUnitOpenOutOfRange, testing::Values(0, -1, 100, INT32_MIN));

TEST(TradingUnitOpen, NamesTheDatabaseInThePerUserDataDirectoryAndCreatesIt) {
  const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                     ("lxkit2-data-test-" + std::to_string(::getpid()));
  // Removing base first means the directory check below can only pass if Open itself created the
  // directory; the pid in the name keeps concurrent test processes apart.
  std::filesystem::remove_all(base);
  // With APPDATA held at nullptr and XDG_DATA_HOME pointed at base, the database is expected under
  // base/lxkit2/data/trade_unit.db.
  const test_support::ScopedVariable appdata("APPDATA", nullptr);
  const test_support::ScopedVariable xdg("XDG_DATA_HOME", base.string().c_str());
  // A build directory used by an older version may already hold one; what
  // matters is that opening the store does not make it.
  const std::filesystem::path beside_interpreter = LxKit2::GetExecutableDir() / ".lxkit2";
  // The earlier state is recorded so that the check below compares against it rather than
  // demanding absence.
  const bool was_beside_interpreter = std::filesystem::exists(beside_interpreter);
  LxKit2::TradingUnit unit;
  unit.Open(99);
  const std::filesystem::path directory = base / "lxkit2" / "data";
  EXPECT_EQ(unit.unit, 99);
  EXPECT_EQ(unit.path, (directory / "trade_unit.db").string());
  EXPECT_TRUE(std::filesystem::is_directory(directory));
  EXPECT_EQ(std::filesystem::exists(beside_interpreter), was_beside_interpreter);
  std::filesystem::remove_all(base);
}

}  // namespace

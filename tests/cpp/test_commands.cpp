/*
 * Checks every engine command type through the shared UserCommand base. AllCommands builds a table
 * that pairs each class with the number it must report and with a factory taking a key. The
 * parameterized CommandTable suite runs each row through two tests: the number the command
 * reports, and the pending state it starts in. Two plain tests cover how status and error code
 * decide success on one command, and the NaN defaults that mark prices and rates as unset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gxlib/commands.h"

namespace {

using gxlib::UserCommand;

// One row of the command table; name is also the test-name suffix, so it must be unique and hold
// only letters, digits and underscores.
struct CommandCase {
  std::string name;
  int32_t number;
  int32_t type_number;  // the number bound to the class at compile time
  // Builds the command from a key and hands it back as the base type, so the tests only use what
  // UserCommand exposes.
  std::function<std::shared_ptr<UserCommand>(std::string)> make;
};

// gtest looks this up when printing a parameter, so a failure names the row instead of dumping its
// bytes.
void PrintTo(const CommandCase& command_case, std::ostream* out) { *out << command_case.name; }

template <class Command>
CommandCase Case(std::string name, int32_t number) {
  // Reads kNumber from the class itself, so a row whose listed number disagrees with the class
  // constant fails in ReportsItsNumberThroughTheBase.
  return {std::move(name), number, Command::kNumber,
          [](std::string key) { return std::make_shared<Command>(std::move(key)); }};
}

std::vector<CommandCase> AllCommands() {
  namespace future = gxlib::future;
  namespace security = gxlib::security;
  namespace md = gxlib::md;
  return {
      Case<future::ReqLogin>("future_ReqLogin", 1),
      Case<future::InsertOrder>("future_InsertOrder", 3),
      Case<future::CancelOrder>("future_CancelOrder", 4),
      Case<future::TransferMoney>("future_TransferMoney", 11),
      Case<future::QueryMarginRate>("future_QueryMarginRate", 13),
      Case<future::SetMarginRate>("future_SetMarginRate", 30),
      Case<future::SetCommissionRate>("future_SetCommissionRate", 31),
      Case<security::ReqLogin>("security_ReqLogin", 10001),
      Case<security::InsertOrder>("security_InsertOrder", 10002),
      Case<security::CancelOrder>("security_CancelOrder", 10003),
      Case<md::SubscribeObjectInfo>("md_SubscribeObjectInfo", 20001),
      Case<md::SubscribeOptionsByUnderlyingSymbol>("md_SubscribeOptionsByUnderlyingSymbol", 20002),
      Case<md::SubscribeQuote>("md_SubscribeQuote", 20003),
      Case<md::SubscribeChartLatest>("md_SubscribeChartLatest", 20004),
  };
}

class CommandTable : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTable, ReportsItsNumberThroughTheBase) {
  const CommandCase& command_case = GetParam();
  std::shared_ptr<UserCommand> command = command_case.make("A1");
  // CommandNumber is reached through a base pointer, so this checks what the virtual call returns
  // for the concrete class.
  EXPECT_EQ(command->CommandNumber(), command_case.number);
  // Pins the class constant to the table: future::CancelOrder, for example, must carry 4 both as
  // kNumber and through CommandNumber.
  EXPECT_EQ(command_case.type_number, command_case.number);
}

TEST_P(CommandTable, StartsPendingWithoutErrorUnderItsKey) {
  std::shared_ptr<UserCommand> command = GetParam().make("A1");
  EXPECT_EQ(command->key, "A1");
  EXPECT_EQ(command->status, UserCommand::kStatusPending);
  EXPECT_FALSE(command->IsFinished());
  EXPECT_FALSE(command->Succeeded());
  EXPECT_EQ(command->error_code, UserCommand::kErrorNone);
  EXPECT_EQ(command->error_text, "");
  EXPECT_EQ(command->timeout_ms, 0);
}

INSTANTIATE_TEST_SUITE_P(AllEngineCommands, CommandTable, ::testing::ValuesIn(AllCommands()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(UserCommandBase, FinishedWithErrorCodeZeroIsASuccess) {
  gxlib::future::CancelOrder command;
  EXPECT_EQ(command.key, "");
  // Pins the finished status to the value 2 as well as to its name.
  EXPECT_EQ(UserCommand::kStatusFinished, 2);
  command.status = UserCommand::kStatusRunning;
  EXPECT_FALSE(command.IsFinished());
  command.status = UserCommand::kStatusFinished;
  EXPECT_TRUE(command.IsFinished());
  EXPECT_TRUE(command.Succeeded());
  // Succeeded needs a finished status and error code kErrorNone together: code 7 leaves the
  // command finished but turns success off.
  command.error_code = 7;
  command.error_text = "closed";
  EXPECT_TRUE(command.IsFinished());
  EXPECT_FALSE(command.Succeeded());
}

TEST(CommandDefaults, PricesAndRatesStartUnset) {
  // NaN marks a field as unset; std::isnan is needed because NaN never compares equal, not even to
  // itself.
  EXPECT_TRUE(std::isnan(gxlib::future::InsertOrder{}.limit_price));
  EXPECT_TRUE(std::isnan(gxlib::security::InsertOrder{}.limit_price));
  EXPECT_TRUE(std::isnan(gxlib::future::SetMarginRate{}.margin));
  // Every element of the rates array must start unset, not only the first.
  for (double rate : gxlib::future::SetCommissionRate{}.rates) EXPECT_TRUE(std::isnan(rate));
}

}  // namespace

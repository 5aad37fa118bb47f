/*
 * Checks LxKit2::CheckInterpreterVersion for a module built for Python 3.12. It returns no value
 * when it accepts an interpreter string, and otherwise a mismatch message that quotes the string.
 * The table shows that 3.12 is accepted when it is followed by the end of the text, a dot or a
 * space. It shows that 3.120, 3.1, other minor releases and the empty string are refused.
 */
#include <gtest/gtest.h>

#include "api/interpreter_version.h"

namespace {

struct VersionCase {
  const char* interpreter;
  bool accepted;
};

class InterpreterVersion : public ::testing::TestWithParam<VersionCase> {};

}  // namespace

TEST_P(InterpreterVersion, AcceptsOnlyTheCompiledRelease) {
  const auto& row = GetParam();
  // The compiled release comes first and the interpreter's version text second; the message is
  // expected to end with that text followed by a period.
  auto mismatch = LxKit2::CheckInterpreterVersion("3.12", row.interpreter);
  EXPECT_EQ(!mismatch.has_value(), row.accepted) << row.interpreter;
  if (mismatch) {
    EXPECT_EQ(*mismatch, std::string("Python version mismatch: module was compiled for Python 3.12, but the "
                                     "interpreter version is incompatible: ") +
                             row.interpreter + ".");
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, InterpreterVersion,
                         ::testing::Values(VersionCase{"3.12.0 (main, Oct  2 2023) [GCC 12]", true},
                                           VersionCase{"3.12.10", true}, VersionCase{"3.12 (custom)", true},
                                           VersionCase{"3.12", true}, VersionCase{"3.13.1", false},
                                           VersionCase{"3.11.9", false}, VersionCase{"3.120", false},
                                           VersionCase{"3.1", false}, VersionCase{"", false}));

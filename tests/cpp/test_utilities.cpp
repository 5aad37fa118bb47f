/*
 * Checks the directory helpers and trimming. GetConfigsDir and GetDataDir run under a scratch root
 * for each process, and the fixture clears the five variables that pick a base, then restores them
 * afterwards. Each parameterised row sets some of those variables to paths under the root and
 * confirms the expected directory is absent. It then expects one call to create the directory and
 * a second call to return the same path. GetExecutableDir is compared with the link
 * /proc/self/exe, and TrimCopy is checked against a table of texts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "foundation/utilities.h"

namespace {

namespace fs = std::filesystem;

// Saves the variables that choose the configuration directory and puts them
// back afterwards, so the cases cannot leak into other tests.
class ConfigsDirTest : public testing::Test {
 protected:
  void SetUp() override {
    // All five are unset, not only those a row sets, so nothing from the outer environment can
    // pick the base.
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      unsetenv(name);
    }
    // The process id keeps concurrent test processes apart, and remove_all first clears whatever
    // an interrupted run left behind.
    root_ = fs::temp_directory_path() / ("lxkit2_configs_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }

  void TearDown() override {
    // Variables that were absent before are unset again rather than left set to an empty string.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }

  // Under("home") is root_/home as a string; every expected path in the cases is built this way.
  std::string Under(const std::string& relative) const { return (root_ / relative).string(); }

  std::map<std::string, std::optional<std::string>> saved_;
  fs::path root_;
};

// One row type serves both the configs table and the data table.
struct ConfigsDirCase {
  const char* label;
  std::map<std::string, std::string> environment;  // values relative to the test root, "" meaning empty
  std::string expected;                            // relative to the test root
};

class ConfigsDirBaseTest : public ConfigsDirTest, public testing::WithParamInterface<ConfigsDirCase> {};

TEST_P(ConfigsDirBaseTest, CreatesBothLevelsUnderTheChosenBase) {
  for (const auto& [name, value] : GetParam().environment) {
    // An empty value stays the empty string instead of becoming a path, which is how the
    // CountsAsUnset rows make a variable present but empty.
    setenv(name.c_str(), value.empty() ? "" : Under(value).c_str(), 1);
  }
  // The temporary directory is taken as it is, so it must already exist.
  if (const char* temporary = std::getenv("TMPDIR")) fs::create_directories(temporary);
  const std::string expected = Under(GetParam().expected);
  // Asserting absence first proves that the call itself made both levels.
  ASSERT_FALSE(fs::exists(expected));
  EXPECT_EQ(LxKit2::GetConfigsDir(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(LxKit2::GetConfigsDir(), expected);  // an existing directory is no error
}

// Precedence shown by the rows: APPDATA, then an absolute XDG_CONFIG_HOME, then HOME/.config, then
// TMPDIR; with only HOME=home set, the answer is root/home/.config/lxkit2/configs.
INSTANTIATE_TEST_SUITE_P(
    Bases, ConfigsDirBaseTest,
    testing::Values(
        ConfigsDirCase{"AppData", {{"APPDATA", "roaming"}, {"XDG_CONFIG_HOME", "xdg"}, {"HOME", "home"}},
                       "roaming/lxkit2/configs"},
        ConfigsDirCase{"XdgConfigHome", {{"XDG_CONFIG_HOME", "xdg"}, {"HOME", "home"}}, "xdg/lxkit2/configs"},
        ConfigsDirCase{"EmptyAppDataCountsAsUnset",
                       {{"APPDATA", ""}, {"XDG_CONFIG_HOME", "xdg"}},
                       "xdg/lxkit2/configs"},
        ConfigsDirCase{"HomeConfig", {{"HOME", "home"}}, "home/.config/lxkit2/configs"},
        ConfigsDirCase{"EmptyXdgConfigHomeCountsAsUnset",
                       {{"XDG_CONFIG_HOME", ""}, {"HOME", "home"}},
                       "home/.config/lxkit2/configs"},
        ConfigsDirCase{"NoHomeAtAll", {{"TMPDIR", "tmp"}}, "tmp/lxkit2/configs"}),
    [](const testing::TestParamInfo<ConfigsDirCase>& info) { return std::string(info.param.label); });

class DataDirBaseTest : public ConfigsDirTest, public testing::WithParamInterface<ConfigsDirCase> {};

TEST_P(DataDirBaseTest, CreatesBothLevelsUnderTheChosenBaseAndNothingBesideTheInterpreter) {
  for (const auto& [name, value] : GetParam().environment) {
    setenv(name.c_str(), value.empty() ? "" : Under(value).c_str(), 1);
  }
  if (const char* temporary = std::getenv("TMPDIR")) fs::create_directories(temporary);
  const std::string expected = Under(GetParam().expected);
  ASSERT_FALSE(fs::exists(expected));
  // A build directory used by an older version may already hold one; what
  // matters is that this call does not make it.
  const fs::path beside_interpreter = LxKit2::GetExecutableDir() / ".lxkit2";
  // Noted before the call, so the check holds whether or not that directory already existed.
  const bool was_beside_interpreter = fs::exists(beside_interpreter);
  EXPECT_EQ(LxKit2::GetDataDir(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(LxKit2::GetDataDir(), expected);
  EXPECT_EQ(fs::exists(beside_interpreter), was_beside_interpreter);
}

// The XdgDataHome row also sets XDG_CONFIG_HOME, showing that the configuration variable does not
// move the data base.
INSTANTIATE_TEST_SUITE_P(
    Bases, DataDirBaseTest,
    testing::Values(
        ConfigsDirCase{"AppData", {{"APPDATA", "roaming"}, {"XDG_DATA_HOME", "xdg"}, {"HOME", "home"}},
                       "roaming/lxkit2/data"},
        ConfigsDirCase{"XdgDataHome", {{"XDG_DATA_HOME", "xdg"}, {"XDG_CONFIG_HOME", "config"}, {"HOME", "home"}},
                       "xdg/lxkit2/data"},
        ConfigsDirCase{"EmptyXdgDataHomeCountsAsUnset",
                       {{"XDG_DATA_HOME", ""}, {"HOME", "home"}},
                       "home/.local/share/lxkit2/data"},
        ConfigsDirCase{"NoHomeAtAll", {{"TMPDIR", "tmp"}}, "tmp/lxkit2/data"}),
    [](const testing::TestParamInfo<ConfigsDirCase>& info) { return std::string(info.param.label); });

TEST_F(ConfigsDirTest, RelativeXdgDataHomeIsIgnored) {
  // A relative path is passed over and the HOME fallback is used instead.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("HOME", Under("home").c_str(), 1);
  EXPECT_EQ(LxKit2::GetDataDir(), Under("home/.local/share/lxkit2/data"));
}

TEST_F(ConfigsDirTest, RelativeXdgConfigHomeIsIgnored) {
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  setenv("HOME", Under("home").c_str(), 1);
  EXPECT_EQ(LxKit2::GetConfigsDir(), Under("home/.config/lxkit2/configs"));
}

TEST_F(ConfigsDirTest, FailureToCreateNamesTheOperationAndPath) {
  // A regular file where the base directory belongs makes creating lxkit2/configs beneath it fail.
  std::ofstream(root_ / "blocker") << "a file where the base directory should be";
  setenv("APPDATA", Under("blocker").c_str(), 1);
  try {
    LxKit2::GetConfigsDir();
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& error) {
    // The path, then the cause in words.
    const std::string text = error.what();
    // rfind from position 0 can only match at the start, so this is a starts-with test on the
    // message.
    EXPECT_EQ(text.rfind("无法创建目录 " + Under("blocker/lxkit2/configs") + ": ", 0), 0u) << text;
    // A longer text proves that some cause follows the colon and space.
    EXPECT_GT(text.size(), ("无法创建目录 " + Under("blocker/lxkit2/configs") + ": ").size()) << text;
  }
}

TEST(ExecutableDir, IsTheDirectoryHoldingThisProgram) {
  const fs::path directory = LxKit2::GetExecutableDir();
  EXPECT_TRUE(directory.is_absolute());
  EXPECT_FALSE(directory.string().ends_with("/"));
  EXPECT_TRUE(fs::is_directory(directory));
  // /proc/self/exe is the Linux link to the running program; equivalent compares file identity, so
  // links in either path do not matter.
  const fs::path executable = fs::read_symlink("/proc/self/exe");
  EXPECT_TRUE(fs::equivalent(directory / executable.filename(), executable));
}

struct TrimCase {
  const char* label;
  std::string text;
  std::string trimmed;
};

class TrimCopyTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimCopyTest, DropsOuterWhiteSpaceOnly) { EXPECT_EQ(LxKit2::TrimCopy(GetParam().text), GetParam().trimmed); }

// The outer characters include \v and \f, and the UTF-8 row checks that multibyte text is kept
// whole while the spaces around it go.
INSTANTIATE_TEST_SUITE_P(Texts, TrimCopyTest,
                         testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlyWhiteSpace", " \t\r\n\v\f ", ""},
                                         TrimCase{"NothingToTrim", "abc", "abc"},
                                         TrimCase{"BothEnds", "  a b\t\n", "a b"},
                                         TrimCase{"InnerWhiteSpaceStays", "\ta\n b\t", "a\n b"},
                                         TrimCase{"Utf8Text", " 通知 ", "通知"}),
                         [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.label); });

}  // namespace

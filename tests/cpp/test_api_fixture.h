#pragma once
// Shared by the API object's C++ tests: a host that records what the API
// object prints, and a fixture with a local user store and a private
// temporary directory (where the log files go).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/lx_auth.h"
#include "api/python_api.h"
#include "scoped_variable.h"

namespace api_test {

inline constexpr const char* kDisclaimerAddress = "/opt/lxkit2/DISCLAIMER.md";
inline constexpr const char* kTestOs = "TestOS-1";
inline constexpr const char* kTestPython = "3.test";

using test_support::ScopedVariable;

struct RecordingHost {
  std::vector<std::string> lines;
  int rebinds = 0;

  LxKit2::ApiHost Make() {
    LxKit2::ApiHost host;
    host.print = [this](const std::vector<std::string>& parts) {
      std::string line;
      for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? "" : " ") + parts[i];
      lines.push_back(line);
    };
    host.describe_platform = [] { return LxKit2::PlatformTexts{kTestOs, kTestPython}; };
    host.rebind_stock_methods = [this] { ++rebinds; };
    host.release_interpreter = [] {};
    host.acquire_interpreter = [] {};
    host.disclaimer_address = kDisclaimerAddress;
    return host;
  }
};

class ApiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = std::filesystem::temp_directory_path() / ("lxkit2-api-" + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "appdata");
    std::filesystem::create_directories(root_ / "tmp");
    appdata_.emplace("APPDATA", (root_ / "appdata").c_str());
    tmpdir_.emplace("TMPDIR", (root_ / "tmp").c_str());
    no_auth_host_.emplace("LXKIT2_AUTH_HOST", nullptr);
    no_disclaimer_.emplace("LXKIT2_DISCLAIMER_URL", nullptr);
    // One login for the suite: the local store's key derivation is slow on
    // purpose. The first API object's close logs it out, which the local
    // simulated account does not mind.
    login_ = std::make_shared<LxAuth>("api-tester", "api-secret", "");
  }
  static void TearDownTestSuite() {
    login_.reset();
    no_disclaimer_.reset();
    no_auth_host_.reset();
    tmpdir_.reset();
    appdata_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  static LxKit2::ApiArguments Arguments() {
    LxKit2::ApiArguments arguments;
    arguments.auth = login_;
    return arguments;
  }

  std::unique_ptr<LxKit2::LxPythonApi> Make(LxKit2::ApiArguments arguments) {
    return std::make_unique<LxKit2::LxPythonApi>(std::move(arguments), host_.Make());
  }

  static std::filesystem::path LogDir() { return root_ / "tmp" / "lxkit2" / "logs"; }

  RecordingHost host_;

  static inline std::filesystem::path root_;
  static inline std::optional<ScopedVariable> appdata_;
  static inline std::optional<ScopedVariable> tmpdir_;
  static inline std::optional<ScopedVariable> no_auth_host_;
  static inline std::optional<ScopedVariable> no_disclaimer_;
  static inline std::shared_ptr<LxAuth> login_;
};

}  // namespace api_test

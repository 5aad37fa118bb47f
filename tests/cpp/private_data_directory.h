#pragma once
// The simulated services keep their paper accounts in the user's data
// directory: a counter test gets a directory of its own (APPDATA pointed at
// a fresh temporary directory), removed afterwards, so no test sees another
// run's accounts or leaves any behind.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scoped_variable.h"

namespace test_support {

class PrivateDataDirectory {
 public:
  PrivateDataDirectory()
      : path_(std::filesystem::temp_directory_path() /
              ("lxkit2-counter-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))),
        appdata_("APPDATA", path_.string()) {}
  ~PrivateDataDirectory() { std::filesystem::remove_all(path_); }
  PrivateDataDirectory(const PrivateDataDirectory&) = delete;
  PrivateDataDirectory& operator=(const PrivateDataDirectory&) = delete;

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
  ScopedVariable appdata_;
};

}  // namespace test_support

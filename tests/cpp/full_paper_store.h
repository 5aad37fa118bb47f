#pragma once
// A full disk under the paper-account store, made real with a file-size
// limit on the process: no file may grow past the store's write-ahead log
// as it stands, so the next commit fails (SQLite's write of its log is
// refused) while everything already committed can still be read. The old
// limit comes back when the scope ends.
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <system_error>

#include "../../engine/net/configs_directory.h"
#include "../../engine/trading/paper_account_store.h"

namespace test_support {

class FullPaperStore {
 public:
  FullPaperStore() {
    // Past the limit a write fails with EFBIG instead of ending the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    const std::filesystem::path log =
        gxlib::net::DataDirectory() / (std::string(gxlib::paper::kPaperAccountFileName) + "-wal");
    std::error_code error;
    rlimit limit = old_limit_;
    limit.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(log, error));
    if (error) limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullPaperStore() { Free(); }
  FullPaperStore(const FullPaperStore&) = delete;
  FullPaperStore& operator=(const FullPaperStore&) = delete;

  // Space is back.
  void Free() {
    if (freed_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_limit_);
    std::signal(SIGXFSZ, old_handler_);
    freed_ = true;
  }

 private:
  rlimit old_limit_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool freed_ = false;
};

}  // namespace test_support

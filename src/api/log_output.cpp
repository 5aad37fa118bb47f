#include "api/log_output.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "foundation/utilities.h"
#include "jotwell/logger.h"

namespace LxKit2 {

LogOutput& LogOutput::Instance() {
  static LogOutput output;
  return output;
}

LogOutput::~LogOutput() { jotwell::SetOutput(nullptr); }

void LogOutput::Open(const void* owner, const std::filesystem::path& file) {
  auto stream = std::make_unique<std::ofstream>();
  // The filtering stream's flush stops at its own buffer and never reaches a
  // stream device's; unbuffered, each record is in the file once it is flushed.
  stream->rdbuf()->pubsetbuf(nullptr, 0);
  stream->open(file, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!stream->is_open()) {
    throw std::runtime_error("无法打开日志文件 " + file.string() + ": " + SystemErrorText(errno));
  }
  Detach();
  std::erase_if(files_, [owner](const OwnedFile& entry) { return entry.owner == owner; });
  files_.push_back(OwnedFile{owner, std::move(stream)});
  AttachNewest();
}

void LogOutput::Release(const void* owner) {
  const auto owned = std::find_if(files_.begin(), files_.end(), [owner](const OwnedFile& entry) { return entry.owner == owner; });
  if (owned == files_.end()) return;
  Detach();
  // A failing close only marks that stream as failed.
  owned->stream->close();
  files_.erase(owned);
  AttachNewest();
}

void LogOutput::Detach() {
  // Once SetOutput returns no record is being written, so the chain may change.
  jotwell::SetOutput(nullptr);
  chain_.reset();
}

void LogOutput::AttachNewest() {
  if (files_.empty()) return;
  chain_.push(*files_.back().stream);
  // A chain that was ever written while empty carries badbit until cleared.
  chain_.clear();
  jotwell::SetOutput(&chain_);
}

}  // namespace LxKit2

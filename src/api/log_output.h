#pragma once
// The process-wide destination of the module logger's records. Each API object
// that asks for a log file opens its own; the file opened last receives the
// records until its owner lets it go, then the newest file still open takes
// over, and with none the records go nowhere. So a second API object with a
// log file, or the close of one, never leaves another live API object's
// logging pointing at a closed stream.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <boost/iostreams/filtering_stream.hpp>

namespace LxKit2 {

class LogOutput {
 public:
  static LogOutput& Instance();

  LogOutput() = default;
  ~LogOutput();
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;

  // Opens `file` for writing (replacing what it held) for `owner` and sends
  // the records there; an owner's earlier file is closed first.
  // std::filesystem::filesystem_error when the file cannot be opened.
  void Open(const void* owner, const std::filesystem::path& file);
  // Closes the owner's file, if it has one, and sends the records to the
  // newest file still open.
  void Release(const void* owner);

  std::size_t OpenFiles() const { return files_.size(); }

 private:
  struct OwnedFile {
    const void* owner;
    std::unique_ptr<std::ofstream> stream;
  };

  void Detach();
  void AttachNewest();

  std::vector<OwnedFile> files_;  // oldest first
  boost::iostreams::filtering_ostream chain_;
};

}  // namespace LxKit2

/*
 * Implements the block reader declared in the header. The constructor runs the directory checks
 * once and records the size; each OpenFile opens the resolved path and refuses a file whose size
 * no longer matches; ReadAt repeats pread until the asked count is filled; CheckLine checks the
 * UTF-8 of one line, skipping the full check for pure ASCII.
 */
#include "data_file_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "data_file.h"

namespace gxlib::market {
namespace {

// All bytes are OR-ed together and the high bits tested once: any byte of 0x80 or above, such as
// 0xC3, leaves a bit set.
bool IsAscii(std::string_view line) {
  // Eight bytes at a time: a line of ticks is a hundred bytes or more.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t any = 0;
  std::size_t at = 0;
  for (; at + sizeof any <= line.size(); at += sizeof any) {
    std::uint64_t word = 0;
    // Copying into a word avoids an unaligned read of the line's bytes.
    std::memcpy(&word, line.data() + at, sizeof word);
    any |= word;
  }
  for (; at < line.size(); ++at) any |= static_cast<unsigned char>(line[at]);
  return (any & kHighBits) == 0;
}

}  // namespace

DataFileLines::DataFileLines(const std::filesystem::path& directory, std::filesystem::path path)
    : path_(std::move(path)), real_path_(CheckedDataFile(directory, path_)) {
  std::error_code error;
  size_ = std::filesystem::file_size(real_path_, error);
  if (error) throw std::runtime_error("行情数据文件无法读取: " + path_.string());
}

void DataFileLines::Fail(int line, const std::string& reason) const {
  throw std::runtime_error(path_.string() + ":" + std::to_string(line) + ": " + reason);
}

void DataFileLines::Fail(const std::string& reason) const {
  throw std::runtime_error(path_.string() + ": " + reason);
}

DataFileLines::OpenFile::OpenFile(const DataFileLines& lines) {
  descriptor_ = ::open(lines.real_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor_ < 0) throw std::runtime_error("行情数据文件无法读取: " + lines.path_.string());
  struct stat status {};
  // The size recorded at construction is the one every later read relies on, so a file grown or
  // shrunk since is refused here.
  if (::fstat(descriptor_, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != lines.size_) {
    ::close(descriptor_);
    lines.Fail("文件在读取期间被改动");
  }
}

DataFileLines::OpenFile::~OpenFile() { ::close(descriptor_); }

std::size_t DataFileLines::ReadAt(const OpenFile& file, std::uint64_t offset, char* into, std::size_t count) const {
  std::size_t total = 0;
  while (total < count) {
    // pread reads at an absolute offset, so a short read continues at offset plus what has
    // arrived, without a shared file position.
    const ssize_t got = ::pread(file.Descriptor(), into + total, count - total, static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("行情数据文件无法读取: " + path_.string());
    // End of file before the count is filled means the file is shorter than when it was opened.
    if (got == 0) Fail("文件在读取期间被改动");
    total += static_cast<std::size_t>(got);
  }
  return total;
}

void DataFileLines::CheckLine(std::string_view line, int number) const {
  // A line end never falls inside a UTF-8 sequence, so lines are checked
  // one by one with the same result as the whole text.
  if (!IsAscii(line) && FirstInvalidUtf8Line(line) != 0) Fail(number, "不是有效的 UTF-8 编码");
}

}  // namespace gxlib::market

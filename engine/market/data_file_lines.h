#pragma once
// The lines of one data file of a recorded market-data directory, read a
// block at a time instead of whole: a tick file runs to gigabytes over a
// year, and only a trading date of it is wanted at once. The file passes the
// checks of data_file.h when opened (its real path is kept, so a link is
// resolved once); every line is checked to be UTF-8 as it is read.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gxlib::market {

class DataFileLines {
 public:
  // Refuses `path` as ReadDataFile does; remembers its size.
  DataFileLines(const std::filesystem::path& directory, std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }
  std::uint64_t Size() const { return size_; }

  // "PATH:LINE: reason" as std::runtime_error.
  [[noreturn]] void Fail(int line, const std::string& reason) const;
  // "PATH: reason" as std::runtime_error.
  [[noreturn]] void Fail(const std::string& reason) const;

  // Calls `visit(line, number, offset)` for every line of bytes [begin, end),
  // `begin` being the start of line `first_number`: `line` without its line
  // end ("\n" or "\r\n"), `offset` where it starts in the file. A file that
  // is no longer the size it had when opened fails ("the file changed while
  // it was read"), and so does one that cannot be read any more.
  template <class Visit>
  void ForEachLine(std::uint64_t begin, std::uint64_t end, int first_number, Visit&& visit) const;

 private:
  class OpenFile;
  // Fills `buffer` from `offset` on with at most `count` bytes; the number read.
  std::size_t ReadAt(const OpenFile& file, std::uint64_t offset, char* into, std::size_t count) const;
  void CheckLine(std::string_view line, int number) const;

  std::filesystem::path path_;       // as named, for messages
  std::filesystem::path real_path_;  // links resolved
  std::uint64_t size_ = 0;
};

// An open descriptor, closed when it goes.
class DataFileLines::OpenFile {
 public:
  explicit OpenFile(const DataFileLines& lines);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

template <class Visit>
void DataFileLines::ForEachLine(std::uint64_t begin, std::uint64_t end, int first_number, Visit&& visit) const {
  constexpr std::size_t kBlock = 1 << 20;
  const OpenFile file(*this);
  // No bigger than the bytes asked for: a bar file is a few hundred
  // kilobytes, and a block of a megabyte zeroed and faulted in cost more
  // than reading it.
  std::vector<char> buffer(static_cast<std::size_t>(std::clamp<std::uint64_t>(end - begin, 1, kBlock)));
  std::size_t held = 0;  // bytes in the buffer not yet handed out, from its start
  std::uint64_t buffer_offset = begin;
  std::uint64_t next_read = begin;
  int number = first_number;
  while (true) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - held, end - next_read));
    const std::size_t got = wanted == 0 ? 0 : ReadAt(file, next_read, buffer.data() + held, wanted);
    next_read += got;
    held += got;
    const bool at_end = next_read == end;
    std::string_view rest(buffer.data(), held);
    while (true) {
      const std::size_t line_end = rest.find('\n');
      if (line_end == std::string_view::npos && !(at_end && !rest.empty())) break;
      std::string_view line = rest.substr(0, line_end);
      rest.remove_prefix(line_end == std::string_view::npos ? rest.size() : line_end + 1);
      CheckLine(line, number);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      visit(line, number, buffer_offset + static_cast<std::uint64_t>(line.data() - buffer.data()));
      ++number;
    }
    if (at_end) return;
    // Keep the unfinished line at the front of the buffer.
    const std::size_t used = held - rest.size();
    std::copy(rest.begin(), rest.end(), buffer.begin());
    held = rest.size();
    buffer_offset += used;
  }
}

}  // namespace gxlib::market

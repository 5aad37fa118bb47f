#pragma once
// A comma-separated data file with a header line, read whole. Fields carry
// no quoting; blank lines are skipped; Windows line ends are accepted. Every
// failure names the file and, for a bad row, its line number.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gxlib::market {

class CsvFile {
 public:
  struct Row {
    int line = 0;  // 1-based line number in the file
    std::vector<std::string_view> fields;
  };

  // Reads `path`, a file below `directory`, through ReadDataFile (data_file.h),
  // whose refusals name the file.
  CsvFile(const std::filesystem::path& directory, std::filesystem::path path);
  // Rows point into the file's text, which must not move.
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  const std::vector<std::string>& Header() const { return header_; }
  const std::vector<Row>& Rows() const { return rows_; }

  [[noreturn]] void Fail(int line, const std::string& reason) const;

  // Field readers: nothing for an empty field, a failure naming line and
  // column for a malformed one.
  std::optional<double> Number(const Row& row, std::size_t column) const;
  std::optional<std::int64_t> Integer(const Row& row, std::size_t column) const;
  // An instant: epoch nanoseconds as digits, or "YYYY-MM-DD HH:MM:SS[.f]" at UTC+8.
  std::int64_t Time(const Row& row, std::size_t column) const;

 private:
  std::filesystem::path path_;
  std::string text_;
  std::vector<std::string> header_;
  std::vector<Row> rows_;
};

// "market data file not found: PATH", the one text for every missing file.
std::string MissingFileText(const std::filesystem::path& path);

}  // namespace gxlib::market

/*
 * Reads a whole comma-separated file at construction into a header and rows, then converts single
 * fields on demand. The constructor takes the text through ReadDataFile, cuts it into lines, trims
 * the spaces around each field, takes the first non-blank line as the header and requires every
 * later non-blank line to have exactly as many fields. Number, Integer and Time each read one
 * field of a row and throw through Fail, naming the file, line and column, when the text is
 * malformed. Row fields are views into text_, so they stay valid only while the CsvFile lives.
 */
#include "csv_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "data_file.h"
#include "gxlib/time.h"

namespace gxlib::market {
namespace {

// Every comma ends a field, so "a,,b" gives three fields with an empty middle one, a trailing
// comma adds an empty last field, and a line with no comma is one field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    // With no comma left, the substring takes the rest of the line; otherwise its length is the
    // distance to the comma.
    fields.push_back(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // Only spaces are trimmed: a tab around a value stays in the field and makes Number or Integer
  // fail on it.
  for (auto& field : fields) {
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  }
  return fields;
}

// Only spaces and tabs count as blank; a line holding just a comma is not blank and is split into
// two empty fields.
bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

std::string MissingFileText(const std::filesystem::path& path) {
  return "market data file not found: " + path.string();
}

CsvFile::CsvFile(const std::filesystem::path& directory, std::filesystem::path path)
    : path_(std::move(path)), text_(ReadDataFile(directory, path_)) {
  std::string_view rest = text_;
  int line_number = 0;
  bool header_read = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline leaves nothing behind, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Blank lines are counted too, so the numbers in messages match the file's own lines.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlank(line)) continue;
    auto fields = SplitFields(line);
    // The header is the first non-blank line, wherever it falls.
    if (!header_read) {
      for (auto field : fields) header_.emplace_back(field);
      header_read = true;
      continue;
    }
    // A row with a different field count throws at once, naming its line; no row is skipped.
    if (fields.size() != header_.size()) {
      Fail(line_number, "expected " + std::to_string(header_.size()) + " fields, found " +
                            std::to_string(fields.size()));
    }
    rows_.push_back(Row{line_number, std::move(fields)});
  }
  if (!header_read) Fail(1, "the header line is missing");
}

void CsvFile::Fail(int line, const std::string& reason) const {
  throw std::runtime_error(path_.string() + ":" + std::to_string(line) + ": " + reason);
}

std::optional<double> CsvFile::Number(const Row& row, std::size_t column) const {
  const std::string_view field = row.fields[column];
  if (field.empty()) return std::nullopt;
  double value = 0.0;
  // A trailing character ("1.5x") stops the parse before the field's end, and from_chars accepts
  // "inf" and "nan", which the finiteness test then refuses.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size() || !std::isfinite(value)) {
    Fail(row.line, "column '" + header_[column] + "': '" + std::string(field) + "' is not a number");
  }
  return value;
}

std::optional<std::int64_t> CsvFile::Integer(const Row& row, std::size_t column) const {
  const std::string_view field = row.fields[column];
  if (field.empty()) return std::nullopt;
  std::int64_t value = 0;
  // A value past the 64-bit range comes back as result_out_of_range and fails like malformed text.
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) {
    Fail(row.line, "column '" + header_[column] + "': '" + std::string(field) + "' is not an integer");
  }
  return value;
}

std::int64_t CsvFile::Time(const Row& row, std::size_t column) const {
  const std::string_view field = row.fields[column];
  if (field.empty()) Fail(row.line, "column '" + header_[column] + "' is empty");
  // Digits only mean epoch nanoseconds; anything else, a leading minus sign included, is parsed as
  // a date-time.
  if (field.find_first_not_of("0123456789") == std::string_view::npos) return *Integer(row, column);
  std::string error;
  // The smallest 64-bit value is the result StringToEpochNano is asked to return on failure.
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  const std::int64_t value = StringToEpochNano(std::string(field).c_str(), &error, 8, kInvalid);
  if (value == kInvalid) {
    Fail(row.line, "column '" + header_[column] + "': '" + std::string(field) + "' is not a time");
  }
  return value;
}

}  // namespace gxlib::market

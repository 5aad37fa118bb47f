#pragma once
// The rows of recorded tick and bar files (docs/market-data-files.md): the
// columns a header names, and one line read into a tick or a bar. Every
// failure names the file and the line.
#include <cstdint>
#include <string_view>
#include <vector>

#include "data_file_lines.h"
#include "file_source.h"
#include "recorded_fields.h"

namespace gxlib::market {

// What a column of a tick or bar file holds, and where it goes.
struct RecordedColumn {
  enum class Kind { kTime, kPrice, kRequiredPrice, kInteger, kLevelPrice, kLevelVolume };
  Kind kind = Kind::kPrice;
  std::size_t offset = 0;  // of the member in the tick or bar
  std::size_t level = 0;   // of a book column
};

// Reads the lines of a header-first file: the first non-blank line is the
// header, whose columns are matched against a table of known names.
class RecordedRows {
 public:
  struct KnownColumn {
    std::string_view name;
    RecordedColumn column;
  };

  bool Has(std::string_view name) const;

 protected:
  RecordedRows(const DataFileLines& file, std::string_view header, const std::vector<KnownColumn>& known,
               const std::vector<std::string_view>& required);

  // Splits `line` into fields_, checking their count.
  void Split(std::string_view line, int number);
  // Writes the field of every column into `row` (a tick or a bar).
  void Fill(void* row, int number);
  // The same for a line of plain decimals and common times, read in one
  // pass without splitting; false (with `row` partly written) for any other
  // line, which Split and Fill then read or refuse.
  bool FillCommon(std::string_view line, void* row);
  // Fills `row` from `line` by one of the two, `blank` being the row to
  // start from.
  template <class Row>
  void ReadInto(std::string_view line, int number, const Row& blank, Row& row) {
    row = blank;
    if (FillCommon(line, &row)) return;
    row = blank;
    Split(line, number);
    Fill(&row, number);
  }

  const DataFileLines& file_;
  std::vector<std::string> header_;
  std::vector<RecordedColumn> columns_;
  std::vector<std::string_view> fields_;
  InstantReader instants_;
};

// Tick rows. Columns a file leaves out are carried from the instrument, or
// for the open and the extremes run over each trading date.
class TickRows final : public RecordedRows {
 public:
  TickRows(const DataFileLines& file, std::string_view header, const md::Instrument& record);

  // The tick of a data line, as far as its columns give it.
  MarketTick Read(std::string_view line, int number);
  // Fills the columns a file leaves out that run over a trading date;
  // `previous` is the tick before on the same date, or null for its first.
  void CarryOver(MarketTick& tick, const MarketTick* previous) const;

 private:
  MarketTick defaults_;
  bool has_open_ = false;
  bool has_highest_ = false;
  bool has_lowest_ = false;
};

class BarRows final : public RecordedRows {
 public:
  BarRows(const DataFileLines& file, std::string_view header);

  KlineBar Read(std::string_view line, int number);
};

// A blank line (spaces and tabs only) is skipped wherever it is.
bool IsBlankLine(std::string_view line);

}  // namespace gxlib::market

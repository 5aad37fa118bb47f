#pragma once
// The ticks of one recorded tick file, read a trading date at a time. The
// file is read through once when opened: every line is checked then (a
// malformed line fails the opening, naming file and line, as a whole read
// would), and only where each trading date starts is kept. A date's lines
// are read and parsed again when a reader reaches it.
#include <filesystem>
#include <optional>

#include "data_file_lines.h"
#include "dated_ticks.h"
#include "recorded_rows.h"

namespace gxlib::market {

class TickFile final : public DatedTicks {
 public:
  // `path` lies below `directory`; `record` gives the columns a file leaves out.
  TickFile(const std::filesystem::path& directory, const std::filesystem::path& path, const md::Instrument& record);

 private:
  void Load(const Date& date, std::vector<MarketTick>& ticks) override;

  DataFileLines file_;
  std::optional<TickRows> rows_;  // from the header on
};

}  // namespace gxlib::market

/*
 * Reads a recorded tick file once at opening. The first non-blank line becomes the header and each
 * later line is parsed as a tick, and ticks must keep strictly increasing times. Ticks are split
 * into trading dates, each holding its index range, first and last ticks, byte range and first
 * line number. `Load` re-reads one date's byte range, repeating the constructor's carry-over, and
 * fails if the result no longer matches what was recorded.
 */
#include "tick_file.h"

#include <limits>

#include "trading_calendar.h"

namespace gxlib::market {

TickFile::TickFile(const std::filesystem::path& directory, const std::filesystem::path& path,
                   const md::Instrument& record)
    : file_(directory, path) {
  std::int64_t index = 0;
  MarketTick previous;
  Date date;
  // The lowest value matches no real trading date, so the first tick always starts a date.
  std::int64_t trading_date = std::numeric_limits<std::int64_t>::min();
  // A default half day contains no instant, so the first tick always computes its trading date.
  HalfDay half_day;  // where trading_date holds
  // The ticks of the date being read while the first dates are kept.
  std::vector<MarketTick> date_ticks;
  // `keeping` and `date_ticks` go to `KeepFromOpening`; while `keeping` holds, `AddDate` is handed
  // the date's ticks, otherwise null.
  bool keeping = true;
  file_.ForEachLine(0, file_.Size(), 1, [&](std::string_view line, int number, std::uint64_t offset) {
    if (IsBlankLine(line)) return;
    if (!rows_) {
      rows_.emplace(file_, line, record);
      return;
    }
    MarketTick tick = rows_->Read(line, number);
    // Equal times fail as well as earlier ones.
    if (index > 0 && tick.datetime <= previous.datetime) file_.Fail(number, "时间不晚于上一行");
    bool new_date = index == 0;
    // The trading date is recomputed only when a tick leaves the current half day, because every
    // instant in a half day has the same trading date.
    if (!half_day.Contains(tick.datetime)) {
      half_day = HalfDayOf(tick.datetime);
      const std::int64_t tick_date = TradingDateOf(tick.datetime);
      new_date = new_date || tick_date != trading_date;
      trading_date = tick_date;
    }
    // A date's first tick carries nothing over from the date before.
    rows_->CarryOver(tick, new_date ? nullptr : &previous);
    if (new_date) {
      // Closes the previous date: its byte range ends where this line begins.
      if (index > 0) {
        date.end_index = index;
        date.last = previous;
        date.end = offset;
        AddDate(date, keeping ? &date_ticks : nullptr);
        date_ticks.clear();
      }
      date = Date{.first_index = index, .end_index = 0, .first = tick, .last = {}, .begin = offset, .end = 0,
                  .first_line = number};
    }
    KeepFromOpening(keeping, index, tick, date_ticks);
    previous = tick;
    ++index;
  });
  if (!rows_) file_.Fail(1, "缺少表头行");
  // A file that stops after its header (a recording cut short) holds no
  // quote to wait for: refused now rather than after every wait's time-out.
  if (index == 0) file_.Fail("文件只有表头, 没有行情数据");
  date.end_index = index;
  date.last = previous;
  // The last date runs to the end of the file.
  date.end = file_.Size();
  AddDate(date, keeping ? &date_ticks : nullptr);
}

// Carry-over starts again from null at the date's first tick, as it did when the file was opened.
void TickFile::Load(const Date& date, std::vector<MarketTick>& ticks) {
  file_.ForEachLine(date.begin, date.end, date.first_line, [&](std::string_view line, int number, std::uint64_t) {
    if (IsBlankLine(line)) return;
    MarketTick tick = rows_->Read(line, number);
    rows_->CarryOver(tick, ticks.empty() ? nullptr : &ticks.back());
    ticks.push_back(tick);
  });
  // The size test is checked first: a date spans at least one tick, so `front` and `back` are read
  // only when the size is a positive match.
  if (static_cast<std::int64_t>(ticks.size()) != date.end_index - date.first_index ||
      ticks.front().datetime != date.first.datetime || ticks.back().datetime != date.last.datetime) {
    file_.Fail("文件在读取期间被改动");
  }
}

}  // namespace gxlib::market

/*
 * Turns recorded comma-separated rows into tick and bar structs. RecordedRows matches each header
 * name against a table of known columns. Each column gives a kind, a byte offset into the row
 * struct and a book level, and columns_ is kept parallel to header_. A data row is filled in one
 * of two ways. FillCommon walks the line once and only says whether every field had the common
 * form. Split followed by Fill reads any form and reports the first bad field through file_.Fail
 * with its line number. TickRows and BarRows supply the column tables, the required columns and
 * the starting values of each row.
 */
#include "recorded_rows.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

namespace gxlib::market {
namespace {

using Kind = RecordedColumn::Kind;

// Columns name their member by offset so that one loop without a call per
// field fills a row; ticks and bars are plain structs of numbers.
template <class Row, class Member>
std::size_t OffsetOf(Member Row::*member) {
  // One default-constructed Row per instantiation serves as the base; the member's address minus
  // the base address is its byte offset, found from a member pointer where offsetof would need the
  // member's name.
  static const Row row{};
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(row.*member)) -
                                  reinterpret_cast<const char*>(&row));
}

}  // namespace

// An empty line, or one of only spaces and tabs, counts as blank.
bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

bool RecordedRows::Has(std::string_view name) const {
  return std::find(header_.begin(), header_.end(), name) != header_.end();
}

RecordedRows::RecordedRows(const DataFileLines& file, std::string_view header, const std::vector<KnownColumn>& known,
                           const std::vector<std::string_view>& required)
    : file_(file) {
  // The header's own fields become the column names; fields_ is reused later for each data row.
  SplitFields(header, fields_);
  for (const std::string_view name : fields_) {
    const auto it = std::find_if(known.begin(), known.end(), [&](const KnownColumn& column) {
      return column.name == name;
    });
    if (it == known.end()) file_.Fail(1, "未知的列 '" + std::string(name) + "'");
    if (Has(name)) file_.Fail(1, "列 '" + std::string(name) + "' 重复");
    header_.emplace_back(name);
    // columns_[i] describes header_[i], the order in which Fill and FillCommon walk a row's
    // fields.
    columns_.push_back(it->column);
  }
  for (const std::string_view name : required) {
    if (!Has(name)) file_.Fail(1, "列 '" + std::string(name) + "' 缺失");
  }
}

void RecordedRows::Split(std::string_view line, int number) {
  SplitFields(line, fields_);
  // Fill indexes fields_ by column, so a row with another field count is refused before it.
  if (fields_.size() != header_.size()) {
    file_.Fail(number, "应有 " + std::to_string(header_.size()) + " 个字段, 实有 " +
                           std::to_string(fields_.size()) + " 个");
  }
}

void RecordedRows::Fill(void* row, int number) {
  char* const base = static_cast<char*>(row);
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    const RecordedColumn& column = columns_[index];
    const std::string_view field = fields_[index];
    const auto fail = [&](const char* what) {
      file_.Fail(number, "列 '" + header_[index] + "': '" + std::string(field) + "' " + what);
    };
    // An empty field leaves the row's member as it was, which is the starting value the row was
    // given. Only a time or a required price must be present.
    if (field.empty()) {
      if (column.kind == Kind::kTime || column.kind == Kind::kRequiredPrice) {
        file_.Fail(number, "列 '" + header_[index] + "' 为空");
      }
      continue;
    }
    switch (column.kind) {
      case Kind::kTime: {
        std::int64_t value = 0;
        // A time of digits only is taken as epoch nanoseconds; any other text goes through the
        // instant reader, which caches its date across rows.
        if (field.find_first_not_of("0123456789") == std::string_view::npos) {
          if (!ParseInteger(field, value)) fail("不是整数");
        } else if (!instants_.Parse(field, value)) {
          fail("不是时间");
        }
        std::memcpy(base + column.offset, &value, sizeof value);
        break;
      }
      case Kind::kPrice:
      case Kind::kRequiredPrice:
      case Kind::kLevelPrice: {
        double value = 0;
        if (!ParseNumber(field, value)) fail("不是数字");
        // level times the element size steps into the member array, so level 2 of bid_price lands
        // 16 bytes after its offset.
        std::memcpy(base + column.offset + column.level * sizeof value, &value, sizeof value);
        break;
      }
      case Kind::kInteger: {
        std::int64_t value = 0;
        if (!ParseInteger(field, value)) fail("不是整数");
        std::memcpy(base + column.offset, &value, sizeof value);
        break;
      }
      case Kind::kLevelVolume: {
        std::int64_t value = 0;
        if (!ParseInteger(field, value)) fail("不是整数");
        // Book volumes are int32 members, so values outside 0 to INT32_MAX are refused before
        // narrowing.
        if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
          file_.Fail(number, "列 '" + header_[index] + "' 超出范围");
        }
        const auto volume = static_cast<std::int32_t>(value);
        std::memcpy(base + column.offset + column.level * sizeof volume, &volume, sizeof volume);
        break;
      }
    }
  }
}

// false means the line is not wholly in the common form and must be read by Split and Fill. The
// members of columns before the one that failed are already written into row by then.
bool RecordedRows::FillCommon(std::string_view line, void* row) {
  char* const base = static_cast<char*>(row);
  const char* at = line.data();
  const char* const end = at + line.size();
  for (std::size_t index = 0; index < columns_.size(); ++index) {
    if (index > 0) {
      if (at == end || *at != ',') return false;
      ++at;
    }
    const RecordedColumn& column = columns_[index];
    if (column.kind == Kind::kTime) {
      const char* field_end = at;
      while (field_end < end && *field_end != ',') ++field_end;
      std::int64_t value = 0;
      // Only the common time form is read here; an epoch integer or any other text returns false
      // so that the general path takes it.
      if (!instants_.ParseCommonForm(std::string_view(at, static_cast<std::size_t>(field_end - at)), value)) {
        return false;
      }
      std::memcpy(base + column.offset, &value, sizeof value);
      at = field_end;
      continue;
    }
    std::uint64_t mantissa = 0;
    int fraction_digits = 0;
    bool negative = false;
    bool empty = false;
    at = ParsePlainDecimal(at, end, mantissa, fraction_digits, negative, empty);
    if (!at) return false;
    if (empty) {
      // An empty optional column keeps the row's existing value, as in Fill. An empty required
      // price gives false, and the general path then reports it.
      if (column.kind == Kind::kRequiredPrice) return false;
      continue;
    }
    switch (column.kind) {
      case Kind::kTime:
        return false;
      case Kind::kPrice:
      case Kind::kRequiredPrice:
      case Kind::kLevelPrice: {
        const double value = DecimalValue(mantissa, fraction_digits, negative);
        std::memcpy(base + column.offset + column.level * sizeof value, &value, sizeof value);
        break;
      }
      case Kind::kInteger: {
        // ParsePlainDecimal allows at most 15 digits, so the mantissa fits an int64 without a
        // check; a field with a fraction is no integer.
        if (fraction_digits > 0) return false;
        const auto magnitude = static_cast<std::int64_t>(mantissa);
        const std::int64_t value = negative ? -magnitude : magnitude;
        std::memcpy(base + column.offset, &value, sizeof value);
        break;
      }
      case Kind::kLevelVolume: {
        // The same 0 to INT32_MAX range as Fill applies; anything outside it is left for the
        // general path to report.
        if (fraction_digits > 0 || negative || mantissa > std::numeric_limits<std::int32_t>::max()) return false;
        const auto volume = static_cast<std::int32_t>(mantissa);
        std::memcpy(base + column.offset + column.level * sizeof volume, &volume, sizeof volume);
        break;
      }
    }
  }
  // A line with more fields than columns still has text after the last column, which makes the
  // whole line fall back.
  return at == end;
}

// ---------------------------------------------------------------- ticks

namespace {

std::vector<RecordedRows::KnownColumn> TickColumns() {
  const auto price = [](double MarketTick::*member) { return RecordedColumn{Kind::kPrice, OffsetOf(member), 0}; };
  const auto integer = [](std::int64_t MarketTick::*member) {
    return RecordedColumn{Kind::kInteger, OffsetOf(member), 0};
  };
  std::vector<RecordedRows::KnownColumn> table = {
      {"datetime", {Kind::kTime, OffsetOf(&MarketTick::datetime), 0}},
      {"last_price", price(&MarketTick::last_price)},
      {"highest", price(&MarketTick::highest)},
      {"lowest", price(&MarketTick::lowest)},
      {"open", price(&MarketTick::open)},
      {"close", price(&MarketTick::close)},
      {"settlement", price(&MarketTick::settlement)},
      {"average", price(&MarketTick::average)},
      {"amount", price(&MarketTick::amount)},
      {"volume", integer(&MarketTick::volume)},
      {"open_interest", integer(&MarketTick::open_interest)},
      {"upper_limit", price(&MarketTick::upper_limit)},
      {"lower_limit", price(&MarketTick::lower_limit)},
      {"pre_close", price(&MarketTick::pre_close)},
      {"pre_settlement", price(&MarketTick::pre_settlement)},
      {"pre_open_interest", integer(&MarketTick::pre_open_interest)},
  };
  // Five book levels of four columns each; the static_assert ties this table to kBookDepth, so
  // changing the depth without the table fails to compile.
  static const char* const kLevelNames[][4] = {
      {"bid_price1", "bid_volume1", "ask_price1", "ask_volume1"},
      {"bid_price2", "bid_volume2", "ask_price2", "ask_volume2"},
      {"bid_price3", "bid_volume3", "ask_price3", "ask_volume3"},
      {"bid_price4", "bid_volume4", "ask_price4", "ask_volume4"},
      {"bid_price5", "bid_volume5", "ask_price5", "ask_volume5"},
  };
  static_assert(std::size(kLevelNames) == md::Instrument::kBookDepth);
  for (std::size_t level = 0; level < md::Instrument::kBookDepth; ++level) {
    table.push_back({kLevelNames[level][0], {Kind::kLevelPrice, OffsetOf(&MarketTick::bid_price), level}});
    table.push_back({kLevelNames[level][1], {Kind::kLevelVolume, OffsetOf(&MarketTick::bid_volume), level}});
    table.push_back({kLevelNames[level][2], {Kind::kLevelPrice, OffsetOf(&MarketTick::ask_price), level}});
    table.push_back({kLevelNames[level][3], {Kind::kLevelVolume, OffsetOf(&MarketTick::ask_volume), level}});
  }
  return table;
}

std::vector<RecordedRows::KnownColumn> BarColumns() {
  const auto price = [](double KlineBar::*member) {
    // Bar prices are kRequiredPrice, so an empty open, high, low or close is refused, whereas tick
    // prices other than last_price may be empty.
    return RecordedColumn{Kind::kRequiredPrice, OffsetOf(member), 0};
  };
  const auto integer = [](std::int64_t KlineBar::*member) {
    return RecordedColumn{Kind::kInteger, OffsetOf(member), 0};
  };
  return {
      {"datetime", {Kind::kTime, OffsetOf(&KlineBar::datetime), 0}},
      {"open", price(&KlineBar::open)},
      {"high", price(&KlineBar::high)},
      {"low", price(&KlineBar::low)},
      {"close", price(&KlineBar::close)},
      {"volume", integer(&KlineBar::volume)},
      {"open_oi", integer(&KlineBar::open_oi)},
      {"close_oi", integer(&KlineBar::close_oi)},
  };
}

}  // namespace

TickRows::TickRows(const DataFileLines& file, std::string_view header, const md::Instrument& record)
    : RecordedRows(file, header, TickColumns(), {"datetime", "last_price"}),
      has_open_(Has("open")),
      has_highest_(Has("highest")),
      has_lowest_(Has("lowest")) {
  // Limits and previous-day figures start from the instrument record, so a file without those
  // columns, or with empty fields in them, keeps the record's values.
  defaults_.upper_limit = record.upper_limit;
  defaults_.lower_limit = record.lower_limit;
  defaults_.pre_close = record.pre_close;
  defaults_.pre_settlement = record.pre_settlement;
  defaults_.pre_open_interest = record.pre_open_interest;
}

MarketTick TickRows::Read(std::string_view line, int number) {
  MarketTick tick;
  ReadInto(line, number, defaults_, tick);
  // last_price is a required column but of the plain price kind, so an empty field is not refused
  // while filling; a value still NaN afterwards is refused here.
  if (std::isnan(tick.last_price)) file_.Fail(number, "列 'last_price' 为空");
  return tick;
}

void TickRows::CarryOver(MarketTick& tick, const MarketTick* previous) const {
  // When the file lacks open, highest or lowest, they run on from the previous tick. With previous
  // highest 10.0 and last price 10.5, highest becomes 10.5; the first tick takes its own last
  // price.
  if (!has_open_) tick.open = previous ? previous->open : tick.last_price;
  if (!has_highest_) tick.highest = previous ? std::max(previous->highest, tick.last_price) : tick.last_price;
  if (!has_lowest_) tick.lowest = previous ? std::min(previous->lowest, tick.last_price) : tick.last_price;
}

BarRows::BarRows(const DataFileLines& file, std::string_view header)
    : RecordedRows(file, header, BarColumns(), {"datetime", "open", "high", "low", "close"}) {}

KlineBar BarRows::Read(std::string_view line, int number) {
  KlineBar bar;
  // Bars start from a default-constructed KlineBar, with no values taken from an instrument.
  ReadInto(line, number, KlineBar{}, bar);
  return bar;
}

}  // namespace gxlib::market

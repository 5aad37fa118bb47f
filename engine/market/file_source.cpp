/*
 * Serves recorded market data from a directory: the constructor reads instruments.json once into a
 * symbol-keyed map and rejects malformed or duplicated entries, while tick series and bar lists
 * open lazily per symbol and stay cached for the life of the source. Tick queries go through
 * SeriesOf, which reads the tick file, or, when that file is absent but bars are recorded, ticks
 * made from the shortest bars. Instrument queries copy the stored record and mark it expired
 * against the instant asked about.
 */
#include "file_source.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "bar_ticks.h"
#include "data_file.h"
#include "data_file_lines.h"
#include "recorded_rows.h"
#include "tick_file.h"
#include "gxlib/time.h"
#include "json_reading.h"
#include "product_catalogue.h"
#include "session_grid.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

constexpr std::string_view kFileScheme = "file://";
constexpr std::string_view kSchemeSeparator = "://";

// ---------------------------------------------------------------- instruments

struct NamedOptionClass {
  std::string_view name;
  md::OptionClass value;
};
// NamedValue compares these texts exactly, so "call" or "American" is rejected.
constexpr NamedOptionClass kOptionClasses[] = {{"CALL", md::OptionClass::Call}, {"PUT", md::OptionClass::Put}};

struct NamedExerciseType {
  std::string_view name;
  md::ExerciseType value;
};
constexpr NamedExerciseType kExerciseTypes[] = {{"A", md::ExerciseType::American}, {"E", md::ExerciseType::European}};

// Symbols name files, so they must be plain "EXCHANGE.INSTRUMENT" texts.
bool IsSafeSymbol(std::string_view symbol) {
  const std::size_t dot = symbol.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == symbol.size()) return false;
  if (symbol.find("..") != std::string_view::npos) return false;
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return c > ' ' && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?' && c != '"' && c != '<' &&
           c != '>' && c != '|' && c != 0x7F;
  });
}

// Absent or null gives 0, which callers read as no instant; an integer is taken as nanoseconds
// unchanged; text goes to StringToEpochNano, whose int64-minimum result marks a failed parse.
std::int64_t ReadInstant(const JsonObjectReader& reader, const char* key) {
  const rapidjson::Value* member = reader.Member(key);
  if (!member) return 0;
  if (member->IsInt64()) return member->GetInt64();
  if (!member->IsString()) reader.Fail(std::string("成员 '") + key + "' 应为时间文本或纳秒时间戳");
  std::string error;
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  const std::int64_t value = StringToEpochNano(member->GetString(), &error, 8, kInvalid);
  if (value == kInvalid) reader.Fail(std::string("成员 '") + key + "' 不是时间: " + error);
  return value;
}

// A missing trading_time gives an empty table; "day" and "night" are each optional lists of
// [start, end] text pairs, each checked by SessionGrid::ParsePeriodText and stored as written.
md::TradingTimeTable ReadTradingTime(const JsonObjectReader& reader) {
  md::TradingTimeTable table;
  const rapidjson::Value* member = reader.Member("trading_time");
  if (!member) return table;
  const JsonObjectReader periods(*member, reader.Where() + ": trading_time");
  const auto read = [&](const char* key, std::vector<std::vector<std::string>>& into) {
    if (!periods.Has(key)) return;
    for (const auto& period : periods.RequiredArray(key)) {
      auto texts = periods.StringList(std::string("'") + key + "' 的时间段", period);
      if (texts.size() != 2 || !SessionGrid::ParsePeriodText(texts[0]) || !SessionGrid::ParsePeriodText(texts[1])) {
        periods.Fail(std::string("'") + key + "' 的时间段应为两个 \"HH:MM:SS\" 文本");
      }
      into.push_back(std::move(texts));
    }
  };
  read("day", table.day);
  read("night", table.night);
  return table;
}

// An absent or null key gives a default-constructed value; unknown text throws through Fail, so no
// path leaves the function after the loop.
template <class Entry, std::size_t N>
auto NamedValue(const Entry (&table)[N], const JsonObjectReader& reader, const char* key) -> decltype(table[0].value) {
  const auto text = reader.OptionalString(key);
  if (!text) return {};
  for (const auto& entry : table) {
    if (entry.name == *text) return entry.value;
  }
  reader.Fail(std::string("成员 '") + key + "' 的值 '" + *text + "' 无法识别");
}

// Reads one entry of instruments.json: symbol, ins_class, price_tick and volume_multiple are
// required; absent prices become kNoPrice and absent counts 0.
md::Instrument ReadInstrument(const rapidjson::Value& value, const std::string& where) {
  JsonObjectReader reader(value, where);
  md::Instrument record;
  record.symbol = reader.RequiredString("symbol");
  if (!IsSafeSymbol(record.symbol)) {
    reader.Fail("合约代码 '" + record.symbol + "' 应为 交易所代码.合约代码 的形式");
  }
  // Rebuilt so later errors name the symbol, as "<path>: 合约 3 (SHFE.rb2405): ...".
  reader = JsonObjectReader(value, where + " (" + record.symbol + ")");
  const std::size_t dot = record.symbol.find('.');
  record.exchange_id = record.symbol.substr(0, dot);
  record.instrument_id = record.symbol.substr(dot + 1);
  record.instrument_name = reader.OptionalString("instrument_name").value_or(record.symbol);
  const std::string class_name = reader.RequiredString("ins_class");
  const auto product_class = ProductClassNamed(class_name);
  if (!product_class) reader.Fail("成员 'ins_class' 的值 '" + class_name + "' 无法识别");
  record.product_class = *product_class;
  record.product_id = reader.OptionalString("product_id").value_or("");
  record.price_tick = reader.RequiredNumber("price_tick");
  record.volume_multiple = reader.RequiredNumber("volume_multiple");
  if (!(record.price_tick > 0.0) || !(record.volume_multiple > 0.0)) {
    reader.Fail("成员 'price_tick' 和 'volume_multiple' 应为正数");
  }
  const auto decimals = reader.OptionalInteger("price_decs");
  if (decimals && (*decimals < 0 || *decimals > 10)) reader.Fail("成员 'price_decs' 应在 0 到 10 之间");
  // Without price_decs the decimals come from price_tick through PriceDecimalsOf.
  record.price_decs = decimals ? static_cast<std::int32_t>(*decimals) : PriceDecimalsOf(record.price_tick);
  record.option_class = NamedValue(kOptionClasses, reader, "option_class");
  record.strike_price = reader.OptionalNumber("strike_price").value_or(kNoPrice);
  record.pre_settlement = reader.OptionalNumber("pre_settlement").value_or(kNoPrice);
  record.pre_close = reader.OptionalNumber("pre_close").value_or(kNoPrice);
  record.pre_open_interest = reader.OptionalInteger("pre_open_interest").value_or(0);
  record.upper_limit = reader.OptionalNumber("upper_limit").value_or(kNoPrice);
  record.lower_limit = reader.OptionalNumber("lower_limit").value_or(kNoPrice);

  auto contract = std::make_shared<md::InstrumentContract>();
  contract->underlying_symbol = reader.OptionalString("underlying_symbol").value_or("");
  contract->expire_datetime = ReadInstant(reader, "expire_datetime");
  contract->last_exercise_datetime = ReadInstant(reader, "last_exercise_datetime");
  // The compact date is the local day of the last exercise instant, set only when that instant was
  // given.
  if (contract->last_exercise_datetime != 0) {
    contract->last_exercise_date = FormatCompactDate(LocalDayOf(contract->last_exercise_datetime));
  }
  contract->exercise_type = NamedValue(kExerciseTypes, reader, "exercise_type");
  const auto year = reader.OptionalInteger("delivery_year").value_or(0);
  const auto month = reader.OptionalInteger("delivery_month").value_or(0);
  if (year < 0 || year > 9999 || month < 0 || month > 12) reader.Fail("交割年份或月份超出范围");
  contract->delivery_year = static_cast<std::int32_t>(year);
  contract->delivery_month = static_cast<std::int32_t>(month);
  contract->margin = reader.OptionalNumber("margin").value_or(kNoPrice);
  contract->commission = reader.OptionalNumber("commission").value_or(kNoPrice);
  contract->option_code = reader.OptionalString("option_code").value_or("");
  contract->trading_time = ReadTradingTime(reader);
  record.contract = std::move(contract);
  return record;
}

// ---------------------------------------------------------------- bars

std::vector<KlineBar> ReadBars(const std::filesystem::path& directory, const std::filesystem::path& path) {
  const DataFileLines file(directory, path);
  std::optional<BarRows> rows;
  std::vector<KlineBar> bars;
  file.ForEachLine(0, file.Size(), 1, [&](std::string_view line, int number, std::uint64_t) {
    if (IsBlankLine(line)) return;
    if (!rows) {
      rows.emplace(file, line);
      return;
    }
    // The lines of a bar file are much alike: the first tells about how
    // many there are.
    if (bars.empty()) bars.reserve(static_cast<std::size_t>(file.Size() / (line.size() + 1) + 1));
    const KlineBar bar = rows->Read(line, number);
    if (!bars.empty() && bar.datetime <= bars.back().datetime) {
      file.Fail(number, "时间不晚于上一行");
    }
    bars.push_back(bar);
  });
  if (!rows) file.Fail(1, "缺少表头行");
  return bars;
}

}  // namespace

bool FileMarketSource::IsFileAddress(std::string_view address) {
  if (address.empty()) return false;
  return address.substr(0, kFileScheme.size()) == kFileScheme ||
         address.find(kSchemeSeparator) == std::string_view::npos;
}

std::filesystem::path FileMarketSource::DirectoryOfAddress(std::string_view address) {
  if (address.substr(0, kFileScheme.size()) == kFileScheme) address.remove_prefix(kFileScheme.size());
  return std::filesystem::path(std::string(address));
}

// A non-array document, any malformed entry or a symbol listed twice throws, so no source is made;
// entries are numbered from 0 in error messages.
FileMarketSource::FileMarketSource(std::filesystem::path directory) : directory_(std::move(directory)) {
  const std::filesystem::path path = directory_ / "instruments.json";
  const rapidjson::Document document = ParseJsonText(ReadDataFile(directory_, path), path.string());
  if (!document.IsArray()) throw std::runtime_error(path.string() + ": 文件内容应为合约列表");
  std::size_t position = 0;
  for (const auto& value : document.GetArray()) {
    md::Instrument record = ReadInstrument(value, path.string() + ": 合约 " + std::to_string(position++));
    if (instruments_.count(record.symbol)) {
      throw std::runtime_error(path.string() + ": 合约 " + record.symbol + " 重复列出");
    }
    instruments_.emplace(record.symbol, std::move(record));
  }
}

// Checked before any per-symbol file is opened, so an unknown symbol gives std::invalid_argument
// rather than a missing-file error.
const md::Instrument& FileMarketSource::Known(const std::string& symbol) const {
  const auto it = instruments_.find(symbol);
  if (it == instruments_.end()) throw std::invalid_argument("unknown instrument '" + symbol + "'");
  return it->second;
}

// expire_datetime 0 means the contract never expires, and the instant equal to expiry still counts
// as live; contract is set for every record that ReadInstrument makes.
md::Instrument FileMarketSource::AtInstant(const md::Instrument& record, std::int64_t epoch_nano) const {
  md::Instrument copy = record;
  const std::int64_t expiry = record.contract->expire_datetime;
  copy.expired = expiry != 0 && epoch_nano > expiry;
  return copy;
}

std::optional<md::Instrument> FileMarketSource::Describe(const std::string& symbol, std::int64_t epoch_nano) {
  const auto it = instruments_.find(symbol);
  if (it == instruments_.end()) return std::nullopt;
  return AtInstant(it->second, epoch_nano);
}

// Marks expiry before testing, so the selector's expired rule sees the state at epoch_nano;
// results come in symbol order.
std::vector<md::Instrument> FileMarketSource::Select(const InstrumentSelector& selector, std::int64_t epoch_nano) {
  std::vector<md::Instrument> records;
  for (const auto& [symbol, record] : instruments_) {
    md::Instrument current = AtInstant(record, epoch_nano);
    if (selector.Matches(current)) records.push_back(std::move(current));
  }
  return records;
}

// An empty underlying_symbol gives every option; expired options are included and marked.
std::vector<md::Instrument> FileMarketSource::OptionsOn(const std::string& underlying_symbol,
                                                        std::int64_t epoch_nano) {
  std::vector<md::Instrument> records;
  for (const auto& [symbol, record] : instruments_) {
    if (record.product_class != md::ProductClass::Option) continue;
    if (!underlying_symbol.empty() && record.contract->underlying_symbol.str() != underlying_symbol) continue;
    records.push_back(AtInstant(record, epoch_nano));
  }
  return records;
}

FileMarketSource::~FileMarketSource() = default;

// Opened once per symbol and never removed here, so the returned reference lasts as long as the
// source.
DatedTicks& FileMarketSource::SeriesOf(const std::string& symbol) {
  if (const auto it = ticks_.find(symbol); it != ticks_.end()) return *it->second;
  const md::Instrument& record = Known(symbol);
  const std::filesystem::path tick_file = directory_ / "tick" / (symbol + ".csv");
  std::unique_ptr<DatedTicks> series;
  // Bars alone are enough: their ticks are made from the shortest ones.
  if (!std::filesystem::exists(tick_file)) {
    if (const auto seconds = ShortestRecordedBars(directory_ / "kline" / symbol)) {
      series = std::make_unique<BarTicks>(Klines(symbol, *seconds), *seconds, record);
    }
  }
  // With neither a tick file nor any bars, the series is still opened on the tick file path.
  if (!series) series = std::make_unique<TickFile>(directory_, tick_file, record);
  return *ticks_.emplace(symbol, std::move(series)).first->second;
}

// Keyed by symbol and bar length; std::map entries do not move and none are removed here, so the
// reference handed to BarTicks stays valid while the source lives.
const std::vector<KlineBar>& FileMarketSource::Klines(const std::string& symbol, std::int64_t seconds) {
  const auto key = std::make_pair(symbol, seconds);
  if (const auto it = klines_.find(key); it != klines_.end()) return it->second;
  Known(symbol);
  auto bars = ReadBars(directory_, directory_ / "kline" / symbol / (std::to_string(seconds) + ".csv"));
  return klines_.emplace(key, std::move(bars)).first->second;
}

std::optional<std::int64_t> FileMarketSource::IndexAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) {
  return SeriesOf(symbol).IndexAtOrBefore(epoch_nano);
}

std::optional<std::int64_t> FileMarketSource::IndexAfter(const std::string& symbol, std::int64_t epoch_nano) {
  return SeriesOf(symbol).IndexAfter(epoch_nano);
}

// Copies the tick, since the series' pointer lasts only until its next call.
std::optional<MarketTick> FileMarketSource::TickAt(const std::string& symbol, std::int64_t index) {
  const MarketTick* tick = SeriesOf(symbol).TickAt(index);
  if (!tick) return std::nullopt;
  return *tick;
}

std::optional<std::int64_t> FileMarketSource::TickTime(const std::string& symbol, std::int64_t index) {
  return SeriesOf(symbol).TickTime(index);
}

// A new reader per call, each holding its own trading date.
std::unique_ptr<TickReader> FileMarketSource::ReaderOf(const std::string& symbol) {
  return SeriesOf(symbol).Reader();
}

}  // namespace gxlib::market

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>

#include "jotwell/logger.h"

namespace jotwell {
namespace {

std::atomic<int> g_level{kLevelInfo};

// Guards the output pointer and every write through it, so that SetOutput can
// promise that the previous stream is idle once it returns.
std::mutex g_output_mutex;
std::ostream* g_output = nullptr;
// Mirrors whether g_output is set, for WouldEmit to read without the lock.
std::atomic<bool> g_has_output{false};

constexpr std::chrono::hours kLocalOffset{8};

// Wall-clock time, not the engine clock: a record tells when it was written
// even while the engine's clock is frozen or replaying a backtest.
std::string LocalTimeText() {
  using namespace std::chrono;
  const auto local = time_point_cast<microseconds>(system_clock::now()) + kLocalOffset;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss time{local - day};
  char text[48];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%06lld+08:00", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
      static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
      static_cast<long long>(time.subseconds().count()));
  return std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

template <class Number>
std::string_view NumberText(char (&text)[32], Number value) {
  const auto result = std::to_chars(std::begin(text), std::end(text), value);
  return std::string_view(text, static_cast<std::size_t>(result.ptr - text));
}

// The outermost scope of a record: whatever happens, the buffer goes back to
// the context pairs.
class RecordEnd {
 public:
  RecordEnd(FastBuffer& buffer, std::int64_t context_size) : buffer_(buffer), context_size_(context_size) {}
  ~RecordEnd() { buffer_.Truncate(context_size_); }
  RecordEnd(const RecordEnd&) = delete;
  RecordEnd& operator=(const RecordEnd&) = delete;

 private:
  FastBuffer& buffer_;
  std::int64_t context_size_;
};

}  // namespace

Logger::Logger() : buffer_(FastBuffer::kDefaultCapacity) {
  buffer_.Append("{");
  context_size_ = buffer_.Size();
}

void Logger::AddContext(std::string_view key, std::string_view value) {
  FastBuffer pair(static_cast<std::int64_t>(key.size() + value.size()) + 8);
  StringFmt(pair, key, false);
  pair.Append(":");
  StringFmt(pair, value, false);
  pair.Append(",");
  buffer_.Insert(context_size_, pair.View());
  context_size_ += pair.Size();
}

void Logger::ClearContext() {
  buffer_.Erase(1, context_size_ - 1);
  context_size_ = 1;
}

Logger& Logger::AppendRaw(std::string_view key, std::string_view json_value) {
  FastBuffer::Reservation reservation(buffer_, static_cast<std::int64_t>(json_value.size()) + 2);
  StringFmt(buffer_, key, false);
  buffer_.Put(':');
  buffer_.Put(json_value);
  buffer_.Put(',');
  return *this;
}

Logger& Logger::Append(std::string_view key, std::string_view value) {
  FastBuffer::Reservation reservation(buffer_, 2);
  StringFmt(buffer_, key, false);
  buffer_.Put(':');
  StringFmt(buffer_, value, false);
  buffer_.Put(',');
  return *this;
}

Logger& Logger::Append(std::string_view key, const char* value) {
  return value == nullptr ? AppendRaw(key, "null") : Append(key, std::string_view(value));
}

Logger& Logger::Append(std::string_view key, bool value) { return AppendRaw(key, value ? "true" : "false"); }

Logger& Logger::Append(std::string_view key, double value) {
  // JSON has no literal for these, and a record must stay parseable.
  if (std::isnan(value)) return Append(key, std::string_view("NaN"));
  if (std::isinf(value)) return Append(key, std::string_view(value > 0 ? "Infinity" : "-Infinity"));
  char text[32];
  return AppendRaw(key, NumberText(text, value));
}

Logger& Logger::AppendInteger(std::string_view key, std::int64_t value) {
  char text[32];
  return AppendRaw(key, NumberText(text, value));
}

Logger& Logger::AppendUnsigned(std::string_view key, std::uint64_t value) {
  char text[32];
  return AppendRaw(key, NumberText(text, value));
}

void Logger::Emit(int level) {
  RecordEnd record_end(buffer_, context_size_);
  if (level > g_level.load(std::memory_order_relaxed)) return;
  std::lock_guard lock(g_output_mutex);
  if (g_output == nullptr) return;
  Append("time", LocalTimeText());
  FastBuffer::Reservation reservation(buffer_, 2);
  // The last pair's comma becomes the closing brace.
  buffer_.Truncate(buffer_.Size() - 1);
  buffer_.Put('}');
  buffer_.Put('\n');
  const std::string_view line = buffer_.View();
  g_output->write(line.data(), static_cast<std::streamsize>(line.size()));
  g_output->flush();
}

void SetLevel(int level) { g_level.store(level, std::memory_order_relaxed); }

int GetLevel() { return g_level.load(std::memory_order_relaxed); }

bool WouldEmit(int level) {
  return level <= g_level.load(std::memory_order_relaxed) && g_has_output.load(std::memory_order_relaxed);
}

void SetOutput(std::ostream* output) {
  std::lock_guard lock(g_output_mutex);
  g_output = output;
  g_has_output.store(output != nullptr, std::memory_order_relaxed);
}

Logger& GlobalLogger() {
  // Never destroyed: static destructors of other files may still log at exit.
  static Logger* const logger = new Logger();
  return *logger;
}

}  // namespace jotwell

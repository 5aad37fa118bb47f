#pragma once
// jotwell: a logger whose records are JSON objects, one per line.
//
// A Logger owns a record buffer that always starts with "{" followed by its
// context pairs. Pairs of the record in progress are appended after them, each
// ended by a comma, and Emit closes the record with a "time" member, writes it
// as one line to the process-wide output and drops everything but the context
// again. Nothing here logs on its own initiative, so nothing reaches a record
// that a caller did not put there.
//
// One Logger is written by one thread at a time; hand another thread a copy
// (context included). The level and the output are process-wide, and Emit
// writes under one lock, so whole lines never interleave.
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>

namespace jotwell {

// A record passes when its level is at most the level set with SetLevel.
inline constexpr int kLevelError = 2;
inline constexpr int kLevelWarning = 3;
inline constexpr int kLevelInfo = 4;
inline constexpr int kLevelDebug = 5;

// A growable byte array written through reservations: reserve room first, then
// store bytes directly at the write position. Reservations may nest.
class FastBuffer {
 public:
  static constexpr std::int64_t kDefaultCapacity = 512;

  // Reserves on construction and hands back what was not written when it ends,
  // also when a write in between throws.
  class Reservation {
   public:
    Reservation(FastBuffer& buffer, std::int64_t bytes);
    ~Reservation();
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

   private:
    FastBuffer& buffer_;
    std::int64_t bytes_;
    std::int64_t start_size_;
  };

  explicit FastBuffer(std::int64_t capacity = kDefaultCapacity);
  FastBuffer(const FastBuffer& other);
  FastBuffer& operator=(const FastBuffer& other);
  FastBuffer(FastBuffer&& other) noexcept;
  FastBuffer& operator=(FastBuffer&& other) noexcept;
  ~FastBuffer();

  // Adds `bytes` to the reserved size; when the capacity falls short, the array
  // is replaced by one of twice the reserved size and the written bytes move over.
  void Reserve(std::int64_t bytes);
  // Takes `unused_bytes` that a reservation did not write off the reserved size.
  void Unreserve(std::int64_t unused_bytes);

  // Stores bytes at the write position; they must lie within a reservation
  // (std::logic_error otherwise).
  void Put(char byte);
  void Put(std::string_view bytes);

  // Stores bytes under a reservation of their own.
  void Append(std::string_view bytes);
  // Appends the pair "level":"info", with its trailing comma.
  void AppendLevelInfo();

  void Insert(std::int64_t offset, std::string_view bytes);
  void Erase(std::int64_t offset, std::int64_t count);
  void Truncate(std::int64_t size);

  std::string_view View() const;
  std::int64_t Size() const;
  std::int64_t Capacity() const { return capacity_; }
  std::int64_t ReservedSize() const { return reserved_; }

 private:
  void RequireReserved(std::int64_t bytes) const;
  void RequireRange(std::int64_t offset, std::int64_t count) const;

  std::int64_t reserved_ = 0;
  std::int64_t capacity_ = 0;
  char* start_ = nullptr;
  char* position_ = nullptr;
  int open_reservations_ = 0;
};

// Appends `text` as a quoted JSON string. Quotes, back slashes and control
// characters are escaped; byte sequences that are not UTF-8 become U+FFFD, so
// the record stays valid JSON whatever the text held. With `ascii_only` every
// non-ASCII character is written as a \u escape as well, otherwise as UTF-8.
void StringFmt(FastBuffer& buffer, std::string_view text, bool ascii_only);

class Logger {
 public:
  Logger();

  // Adds "key":"value" to the pairs that open every later record, also when a
  // record is in progress.
  void AddContext(std::string_view key, std::string_view value);
  void ClearContext();

  // Appends one pair to the record in progress.
  Logger& Append(std::string_view key, std::string_view value);
  Logger& Append(std::string_view key, const char* value);  // null gives JSON null
  Logger& Append(std::string_view key, bool value);
  Logger& Append(std::string_view key, double value);  // NaN and infinities as the strings "NaN", "Infinity", "-Infinity"
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  Logger& Append(std::string_view key, Integer value) {
    if constexpr (std::is_signed_v<Integer>) {
      return AppendInteger(key, static_cast<std::int64_t>(value));
    } else {
      return AppendUnsigned(key, static_cast<std::uint64_t>(value));
    }
  }

  // Ends the record in progress: when `level` passes and an output is set, the
  // record gets its "time" member (local time, UTC+8) and is written as one line.
  // Either way the buffer returns to the context pairs.
  void Emit(int level);

  // For writers that build pairs themselves with StringFmt.
  FastBuffer& Buffer() { return buffer_; }
  const FastBuffer& Buffer() const { return buffer_; }

 private:
  Logger& AppendInteger(std::string_view key, std::int64_t value);
  Logger& AppendUnsigned(std::string_view key, std::uint64_t value);
  Logger& AppendRaw(std::string_view key, std::string_view json_value);

  FastBuffer buffer_;
  std::int64_t context_size_;
};

void SetLevel(int level);
int GetLevel();

// Whether a record of `level` would be written now: it passes the level and
// an output is set. A writer whose record text is costly to build asks this
// first and builds nothing when no one would read it.
bool WouldEmit(int level);

// Where records go; nullptr sends them nowhere. Once this returns, no record is
// being written to the previous stream any more, so it may be closed.
void SetOutput(std::ostream* output);

// The process-wide logger, alive until the process ends.
Logger& GlobalLogger();

}  // namespace jotwell

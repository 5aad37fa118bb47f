/*
 * A growable byte buffer in which every write must fall inside a reservation. A Reservation raises
 * reserved_ on construction, growing the storage when needed, and on destruction gives back what
 * it did not use; the outermost one sets reserved_ to the written size. Put only checks the
 * reservation and never grows the storage, so a caller opens a Reservation before writing; Append,
 * AppendLevelInfo and Insert open their own. Reservations nest, counted by open_reservations_, and
 * Insert, Erase and Truncate keep reserved_ in step with the written size.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "jotwell/logger.h"

namespace jotwell {

FastBuffer::Reservation::Reservation(FastBuffer& buffer, std::int64_t bytes)
    : buffer_(buffer), bytes_(bytes), start_size_(buffer.Size()) {
  buffer_.Reserve(bytes_);
  ++buffer_.open_reservations_;
}

FastBuffer::Reservation::~Reservation() {
  if (--buffer_.open_reservations_ == 0) {
    // Bytes written by nested reservations count towards this one too, so the
    // outermost reservation settles the account exactly.
    buffer_.reserved_ = buffer_.Size();
    return;
  }
  // An inner reservation returns what it reserved minus every byte written since it opened, nested
  // writes included: reserving 32 and writing 7 returns 25.
  const std::int64_t unused = bytes_ - (buffer_.Size() - start_size_);
  if (unused > 0) buffer_.Unreserve(unused);
}

FastBuffer::FastBuffer(std::int64_t capacity) {
  if (capacity < 0) throw std::invalid_argument("jotwell::FastBuffer: negative capacity");
  // A zero capacity allocates nothing; the first Reserve allocates.
  if (capacity > 0) start_ = new char[static_cast<std::size_t>(capacity)];
  capacity_ = capacity;
  position_ = start_;
}

FastBuffer::FastBuffer(const FastBuffer& other) : FastBuffer(other.capacity_) {
  if (other.Size() > 0) std::memcpy(start_, other.start_, static_cast<std::size_t>(other.Size()));
  position_ = start_ + other.Size();
  // The copy holds exactly its written bytes as reserved, as after an outermost reservation
  // closes.
  reserved_ = other.Size();
}

FastBuffer& FastBuffer::operator=(const FastBuffer& other) {
  if (this != &other) {
    // The copy is made before this buffer is touched, so a failed allocation leaves it unchanged.
    FastBuffer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FastBuffer::FastBuffer(FastBuffer&& other) noexcept
    : reserved_(std::exchange(other.reserved_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      start_(std::exchange(other.start_, nullptr)),
      position_(std::exchange(other.position_, nullptr)) {}

FastBuffer& FastBuffer::operator=(FastBuffer&& other) noexcept {
  if (this != &other) {
    delete[] start_;
    reserved_ = std::exchange(other.reserved_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    start_ = std::exchange(other.start_, nullptr);
    position_ = std::exchange(other.position_, nullptr);
  }
  return *this;
}

FastBuffer::~FastBuffer() { delete[] start_; }

void FastBuffer::Reserve(std::int64_t bytes) {
  if (bytes < 0) throw std::invalid_argument("jotwell::FastBuffer: negative reservation");
  reserved_ += bytes;
  if (capacity_ >= reserved_) return;
  // Grows to twice the total reserved, not just enough: with capacity 16 and 10 reserved,
  // Reserve(10) makes 20 reserved and allocates 40. The written bytes keep their offsets, but any
  // pointer into the old storage is left dangling.
  const std::int64_t new_capacity = reserved_ * 2;
  char* const new_start = new char[static_cast<std::size_t>(new_capacity)];
  const std::int64_t size = Size();
  if (size > 0) std::memcpy(new_start, start_, static_cast<std::size_t>(size));
  delete[] start_;
  start_ = new_start;
  position_ = start_ + size;
  capacity_ = new_capacity;
}

// reserved_ never drops below the bytes already written.
void FastBuffer::Unreserve(std::int64_t unused_bytes) { reserved_ = std::max(reserved_ - unused_bytes, Size()); }

void FastBuffer::RequireReserved(std::int64_t bytes) const {
  if (Size() + bytes > reserved_) throw std::logic_error("jotwell::FastBuffer: write outside a reservation");
}

void FastBuffer::RequireRange(std::int64_t offset, std::int64_t count) const {
  if (offset < 0 || count < 0 || offset + count > Size()) {
    throw std::out_of_range("jotwell::FastBuffer: range outside the written bytes");
  }
}

void FastBuffer::Put(char byte) {
  RequireReserved(1);
  *position_++ = byte;
}

void FastBuffer::Put(std::string_view bytes) {
  if (bytes.empty()) return;
  RequireReserved(static_cast<std::int64_t>(bytes.size()));
  std::memcpy(position_, bytes.data(), bytes.size());
  position_ += bytes.size();
}

void FastBuffer::Append(std::string_view bytes) {
  Reservation reservation(*this, static_cast<std::int64_t>(bytes.size()));
  Put(bytes);
}

void FastBuffer::AppendLevelInfo() {
  Reservation reservation(*this, 2);
  // StringFmt opens its own nested reservation for each quoted string, so this one covers only the
  // ':' and the ','.
  StringFmt(*this, "level", false);
  Put(':');
  StringFmt(*this, "info", false);
  Put(',');
}

void FastBuffer::Insert(std::int64_t offset, std::string_view bytes) {
  // A count of 0 lets offset equal Size(), so inserting at the end is allowed.
  RequireRange(offset, 0);
  if (bytes.empty()) return;
  const auto count = static_cast<std::int64_t>(bytes.size());
  Reservation reservation(*this, count);
  // The position is taken after the reservation, because Reserve may have moved the storage.
  char* const at = start_ + offset;
  std::memmove(at + count, at, static_cast<std::size_t>(Size() - offset));
  std::memcpy(at, bytes.data(), bytes.size());
  position_ += count;
}

void FastBuffer::Erase(std::int64_t offset, std::int64_t count) {
  RequireRange(offset, count);
  if (count == 0) return;
  char* const at = start_ + offset;
  std::memmove(at, at + count, static_cast<std::size_t>(Size() - offset - count));
  position_ -= count;
  // Lowering reserved_ by the removed count keeps the headroom of an open reservation unchanged,
  // and Truncate does the same.
  reserved_ -= count;
}

void FastBuffer::Truncate(std::int64_t size) {
  RequireRange(0, size);
  reserved_ -= Size() - size;
  position_ = start_ + size;
}

std::string_view FastBuffer::View() const {
  return start_ == nullptr ? std::string_view() : std::string_view(start_, static_cast<std::size_t>(Size()));
}

std::int64_t FastBuffer::Size() const { return position_ - start_; }

}  // namespace jotwell

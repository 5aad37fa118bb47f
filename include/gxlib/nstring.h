#pragma once
// The engine's text type. Records carry their texts as NString so that the
// engine can change its storage without touching every record declaration;
// to the module it behaves like an immutable std::string.
#include <cstddef>
#include <string>
#include <string_view>

namespace gxlib {

class NString {
 public:
  NString() = default;
  NString(const char* text) : text_(text ? text : "") {}
  NString(std::string text) : text_(std::move(text)) {}
  NString(std::string_view text) : text_(text) {}

  const std::string& str() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  operator std::string_view() const { return text_; }
  explicit operator std::string() const { return text_; }

  // Writes `text` over the current one in the storage it already has: a
  // record the engine rewrites in place takes no allocation for a text that
  // fits what it held before.
  void Assign(std::string_view text) { text_.assign(text.data(), text.size()); }

  friend bool operator==(const NString& a, const NString& b) { return a.text_ == b.text_; }
  friend bool operator==(const NString& a, std::string_view b) { return a.text_ == b; }
  friend bool operator<(const NString& a, const NString& b) { return a.text_ < b.text_; }
  friend std::string operator+(const NString& a, const char* b) { return a.text_ + b; }
  friend std::string operator+(const NString& a, const std::string& b) { return a.text_ + b; }
  friend std::string operator+(const std::string& a, const NString& b) { return a + b.text_; }

 private:
  std::string text_;
};

}  // namespace gxlib

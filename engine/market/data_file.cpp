/*
 * Checks and reads files of a market-data directory. CheckedDataFile confirms that the path is a
 * regular file and that its canonical form lies under the canonical directory; ReadDataFile then
 * reads the bytes whole and rejects the first byte that is not valid UTF-8, giving its line.
 * FirstInvalidUtf8Line walks the text one sequence at a time through Utf8SequenceLength, and
 * LineOfOffset turns the failing offset into a line number.
 */
#include "data_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>


namespace gxlib::market {
namespace {

// Length of the valid UTF-8 sequence starting at `text[at]`, or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // A continuation byte (0x80 to 0xBF) as lead, and the leads 0xC0, 0xC1 and 0xF5 up, fall through
  // to 0.
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // The narrowed range of the second byte rejects, for example, E0 9F 80, an overlong three-byte
    // form of a two-byte code point.
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsInside(const std::filesystem::path& path, const std::filesystem::path& directory) {
  // Both paths are canonical, so a lexical comparison settles it: "/data/a/x.csv" against "/data"
  // gives "a/x.csv", one outside gives a path starting with "..", and paths on different roots
  // give an empty one.
  const std::filesystem::path relative = path.lexically_relative(directory);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

int LineOfOffset(std::string_view text, std::size_t offset) {
  // An offset past the end is clamped, giving the last line.
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

int FirstInvalidUtf8Line(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return LineOfOffset(text, at);
    at += length;
  }
  return 0;
}

std::string MissingFileText(const std::filesystem::path& path) {
  return "行情数据文件不存在: " + path.string();
}

std::filesystem::path CheckedDataFile(const std::filesystem::path& directory, const std::filesystem::path& path) {
  std::error_code error;
  // The test follows links, so a dangling link, a directory or a failed status check is all
  // reported as missing.
  if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error(MissingFileText(path));
  const std::filesystem::path real_directory = std::filesystem::canonical(directory, error);
  // The path is not canonicalised once the directory failed, so the error stays set for the check
  // below.
  const std::filesystem::path real_path = error ? std::filesystem::path() : std::filesystem::canonical(path, error);
  if (error) throw std::runtime_error("行情数据文件无法读取: " + path.string());
  if (!IsInside(real_path, real_directory)) {
    throw std::runtime_error("行情数据文件 " + path.string() + " 指向数据目录 " + directory.string() + " 之外");
  }
  return real_path;
}

std::string ReadDataFile(const std::filesystem::path& directory, const std::filesystem::path& path) {
  const std::filesystem::path real_path = CheckedDataFile(directory, path);
  // Binary mode keeps "\r\n" as two bytes, so offsets and line counts match the file.
  std::ifstream stream(real_path, std::ios::binary);
  if (!stream) throw std::runtime_error("行情数据文件无法读取: " + path.string());
  std::ostringstream content;
  content << stream.rdbuf();
  if (stream.bad()) throw std::runtime_error("行情数据文件无法读取: " + path.string());
  std::string text = content.str();
  // The line is 1 or more when a bad byte exists, so zero means valid text.
  if (const int line = FirstInvalidUtf8Line(text)) {
    throw std::runtime_error(path.string() + ":" + std::to_string(line) + ": 不是有效的 UTF-8 编码");
  }
  return text;
}

}  // namespace gxlib::market

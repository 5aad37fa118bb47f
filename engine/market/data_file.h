#pragma once
// Reading one file of a recorded market-data directory. The directory may be
// shared or downloaded, so what it holds is checked before any of it is
// parsed: a file must really lie inside the directory (a symbolic link that
// leads out of it is refused, one that stays inside is followed), and its
// bytes must be UTF-8, the encoding the formats are written in.
#include <filesystem>
#include <string>
#include <string_view>

namespace gxlib::market {

// "market data file not found: PATH", the one text for every missing file.
std::string MissingFileText(const std::filesystem::path& path);

// The real path of `path`, a file below `directory`, after the checks above
// (the refusals are those of ReadDataFile, less the UTF-8 one).
std::filesystem::path CheckedDataFile(const std::filesystem::path& directory, const std::filesystem::path& path);

// The whole content of `path`, a file below `directory`. std::runtime_error:
// "market data file not found: PATH" when it is missing,
// "market data file cannot be read: PATH" when it cannot be read,
// "market data file PATH leads outside the data directory DIRECTORY" for a
// link out, and "PATH:LINE: invalid UTF-8" for a byte sequence that is not.
std::string ReadDataFile(const std::filesystem::path& directory, const std::filesystem::path& path);

// The 1-based line of the first byte of `text` that is not valid UTF-8 (an
// overlong form, a surrogate or a code point past U+10FFFF counts as
// invalid); 0 when the whole text is valid.
int FirstInvalidUtf8Line(std::string_view text);

// The 1-based line holding byte `offset` of `text`.
int LineOfOffset(std::string_view text, std::size_t offset);

}  // namespace gxlib::market

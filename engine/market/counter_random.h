#pragma once
// Counter-based randomness for the synthetic market: every number is a pure
// function of (seed, index), so any tick can be computed on its own, in any
// order, and the same inputs give the same market in every run and process.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

namespace gxlib::market {

inline constexpr std::uint64_t SplitMix64(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// FNV-1a: stable across compilers and standard libraries, unlike std::hash.
inline constexpr std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ULL;
  }
  return SplitMix64(hash);
}

// MixSeed in its two halves: the index's own mix, the same for every seed
// (so it can be kept for indexes that many seeds draw at), and the seed's.
inline constexpr std::uint64_t MixIndex(std::uint64_t index) { return SplitMix64(index + 0x632BE59BD9B4E019ULL); }

inline constexpr std::uint64_t MixSeed(std::uint64_t seed, std::uint64_t index) {
  return SplitMix64(seed ^ MixIndex(index));
}

// UniformAt(seed, index) from MixIndex(index).
inline double UniformAtMixed(std::uint64_t seed, std::uint64_t mixed_index) {
  return static_cast<double>(SplitMix64(seed ^ mixed_index) >> 11) * 0x1.0p-53;
}

// Uniform in [0, 1), 53 bits.
inline double UniformAt(std::uint64_t seed, std::uint64_t index) { return UniformAtMixed(seed, MixIndex(index)); }

// Standard normal by Box-Muller over two independent uniforms of the index.
inline double NormalAt(std::uint64_t seed, std::uint64_t index) {
  const double u1 = 1.0 - UniformAt(seed, 2 * index);  // (0, 1], so the log is finite
  const double u2 = UniformAt(seed, 2 * index + 1);
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

}  // namespace gxlib::market

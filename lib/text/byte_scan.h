#pragma once
// Finding the first of a few given bytes sixteen bytes at a time (eight in
// shorter texts and without SSE2), for the escapes and scanners that run
// over every byte of a page.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inkfold::text {

static_assert(std::endian::native == std::endian::little, "FindFirstOf reads words little-endian");

namespace detail {
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
inline constexpr std::uint64_t kHighs = 0x8080808080808080u;

// The high bit of each byte of `word` that equals `c`. Exact up to and
// including the lowest byte that matches (a borrow may mark bytes above it).
constexpr std::uint64_t MatchingBytes(std::uint64_t word, unsigned char c) {
  const std::uint64_t x = word ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}
// The high bit of each byte of `word` that equals `c`, exact in every byte:
// no borrow runs from one byte into the next, so a window may hold bytes on
// either side of those it asks about.
constexpr std::uint64_t EqualBytes(std::uint64_t word, unsigned char c) {
  constexpr std::uint64_t kLows = ~kHighs;
  const std::uint64_t x = word ^ (kOnes * c);
  // The high bit of (x & kLows) + kLows is set where the low 7 bits are not 0.
  return ~(((x & kLows) + kLows) | x | kLows);
}
// Whether each byte value is one of `Bytes`.
template <unsigned char... Bytes>
inline constexpr auto kSought = [] {
  std::array<bool, 256> t{};
  ((t[Bytes] = true), ...);
  return t;
}();
}  // namespace detail

// The position of the first byte of `text` at or after `from` that is one of
// `Bytes`, or text.size() when there is none.
template <unsigned char... Bytes>
[[gnu::always_inline]] inline std::size_t FindFirstOf(std::string_view text, std::size_t from = 0) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t i = from;
  if (i >= n) return n;
  // Many searches stop at once: the first byte through a table.
  if (detail::kSought<Bytes...>[static_cast<unsigned char>(data[i])]) return i;
  ++i;
#if defined(__SSE2__)
  if (n >= 16) {
    const auto hitsAt = [data](std::size_t at) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(
          (_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(Bytes))) | ...)));
    };
    for (; i + 16 <= n; i += 16) {
      if (const unsigned hits = hitsAt(i); hits != 0)
        return i + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    if (i == n) return n;
    // The last bytes: the 16 that end the text, less those read already.
    const unsigned hits = hitsAt(n - 16) >> (16 - (n - i));
    return hits != 0 ? i + static_cast<std::size_t>(__builtin_ctz(hits)) : n;
  }
#endif
  const auto wordHitsAt = [data](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    return (detail::EqualBytes(word, Bytes) | ...);
  };
  for (; i + 8 <= n; i += 8) {
    // Little-endian: the lowest set bit marks the first byte.
    if (const std::uint64_t hits = wordHitsAt(i); hits != 0)
      return i + static_cast<std::size_t>(__builtin_ctzll(hits)) / 8;
  }
  if (i == n) return n;
  if (n >= 8) {
    // The last bytes: the 8 that end the text, less those before i.
    const std::uint64_t hits = wordHitsAt(n - 8) >> (8 * (8 - (n - i)));
    return hits != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(hits)) / 8 : n;
  }
  // A text of fewer than 8 bytes, one at a time.
  for (; i < n; ++i) {
    if (detail::kSought<Bytes...>[static_cast<unsigned char>(data[i])]) return i;
  }
  return n;
}

}  // namespace inkfold::text

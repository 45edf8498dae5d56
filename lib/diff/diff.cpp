// The comparison itself: decoding into units, the common prefix and suffix,
// the test for texts without a common unit, Myers' middle-snake search with
// its time budget, and the line pass. Parts narrow enough for a word of bits
// go to the search of narrow_search.cpp.

#include "lib/diff/diff.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

#include "lib/diff/diff_internal.h"
#include "lib/text/utf8.h"

namespace inkfold::diff {
namespace {

// Both texts longer than this many code points get the line pass first.
constexpr std::uint32_t kLinePassMinUnits = 100;
// The search keeps diagonals and reaches in int, with kUnreached below them;
// larger pairs (far beyond any document) are reported as one removed and one
// added segment without a search.
constexpr std::size_t kMaxTotalBytes = std::size_t{1} << 28;
// The search reads the clock at its first step and then once per this many
// steps (a diagonal visited or a unit matched), a few microseconds of work, so
// that reading the clock costs next to nothing.
constexpr std::size_t kWorkBetweenClockReadings = 4096;
// The reach of a diagonal not reached yet: adding any reach or diagonal to it
// stays negative and cannot overflow.
constexpr int kUnreached = -(1 << 30);
// Stray bytes become units above every code point.
constexpr std::uint32_t kStrayByteBase = 0x110000;

class SystemSteadyClock final : public Clock {
 public:
  std::chrono::nanoseconds Now() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
};

}  // namespace

Clock& SteadyClock() {
  static Clock* const clock = new SystemSteadyClock;
  return *clock;
}

namespace detail {

void DecodeUnits(std::string_view text, std::vector<std::uint32_t>& units,
                 std::vector<std::uint32_t>& offsets) {
  // At most a unit per byte: written in place, then cut to what was made.
  units.resize(text.size());
  offsets.resize(text.size() + 1);
  std::uint32_t* const unit = units.data();
  std::uint32_t* const offset = offsets.data();
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < size;) {
#if defined(__SSE2__)
    // Sixteen ASCII bytes at a time: widened to their units, with their
    // offsets counted up beside them.
    for (; i + 16 <= size; i += 16, count += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(chunk) != 0) break;
      const __m128i zero = _mm_setzero_si128();
      const __m128i low = _mm_unpacklo_epi8(chunk, zero), high = _mm_unpackhi_epi8(chunk, zero);
      __m128i* const units_out = reinterpret_cast<__m128i*>(unit + count);
      _mm_storeu_si128(units_out, _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(units_out + 1, _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(units_out + 2, _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(units_out + 3, _mm_unpackhi_epi16(high, zero));
      const __m128i four = _mm_set1_epi32(4);
      const __m128i first =
          _mm_add_epi32(_mm_set1_epi32(static_cast<int>(i)), _mm_setr_epi32(0, 1, 2, 3));
      const __m128i second = _mm_add_epi32(first, four), third = _mm_add_epi32(second, four);
      __m128i* const offsets_out = reinterpret_cast<__m128i*>(offset + count);
      _mm_storeu_si128(offsets_out, first);
      _mm_storeu_si128(offsets_out + 1, second);
      _mm_storeu_si128(offsets_out + 2, third);
      _mm_storeu_si128(offsets_out + 3, _mm_add_epi32(third, four));
    }
#endif
    // A run of ASCII bytes, found a word at a time, is a unit per byte.
    std::size_t end = i;
    for (std::uint64_t word; end + 8 <= size; end += 8) {
      std::memcpy(&word, bytes + end, 8);
      if ((word & 0x8080808080808080u) != 0) break;
    }
    while (end < size && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
    for (; i < end; ++i, ++count) {
      unit[count] = static_cast<unsigned char>(bytes[i]);
      offset[count] = static_cast<std::uint32_t>(i);
    }
    if (i == size) break;
    const text::Decoded d = text::DecodeUtf8(text.substr(i));
    offset[count] = static_cast<std::uint32_t>(i);
    unit[count++] = d.valid ? static_cast<std::uint32_t>(d.code_point)
                            : kStrayByteBase + static_cast<unsigned char>(bytes[i]);
    i += d.length;
  }
  offset[count] = static_cast<std::uint32_t>(size);
  units.resize(count);
  offsets.resize(count + 1);
}

}  // namespace detail

namespace {
// Set when this thread's spare scratch space is gone, at the thread's end.
thread_local bool spare_destroyed = false;
}  // namespace

struct Differ::Spare {
  bool held = false;
  Scratch scratch;
  ~Spare() { spare_destroyed = true; }
};

Differ::Spare* Differ::spare() {
  if (spare_destroyed) return nullptr;
  thread_local Spare spare;
  return &spare;
}

std::size_t Differ::Scratch::Bytes() const {
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return bytes(a_units) + bytes(b_units) + bytes(a_offsets) + bytes(b_offsets) + bytes(forward) +
         bytes(reverse) + bytes(seen) + narrow_capacity * sizeof(std::uint64_t) + bytes(edits) +
         bytes(line_edits) + bytes(stretch_edits) + bytes(merge_scratch) + bytes(a_lines) +
         bytes(b_lines) + bytes(a_line_lengths) + bytes(b_line_lengths) + bytes(segments);
}

Differ::Differ(Options options) : options_(options) {
  if (options_.clock == nullptr) options_.clock = &SteadyClock();
  if (Spare* const spare = Differ::spare(); spare != nullptr && spare->held) {
    scratch_ = std::move(spare->scratch);
    spare->held = false;
  }
}

Differ::~Differ() {
  Spare* const spare = Differ::spare();
  if (spare != nullptr && !spare->held && scratch_.Bytes() <= kKeptScratchBytes) {
    spare->scratch = std::move(scratch_);
    spare->held = true;
  }
}

bool Differ::outOfTime(std::size_t work) {
  if (expired_) return true;
  unclocked_work_ += work;
  if (clock_read_ && unclocked_work_ < kWorkBetweenClockReadings) return false;
  clock_read_ = true;
  unclocked_work_ = 0;
  expired_ = options_.clock->Now() >= deadline_;
  return expired_;
}

std::span<const Segment> Differ::Compare(std::string_view removal, std::string_view addition) {
  scratch_.segments.clear();
  if (removal == addition) {
    if (!removal.empty()) scratch_.segments.push_back({Op::kEqual, removal});
    return scratch_.segments;
  }
  if (removal.size() + addition.size() > kMaxTotalBytes) {
    if (!removal.empty()) scratch_.segments.push_back({Op::kRemoved, removal});
    if (!addition.empty()) scratch_.segments.push_back({Op::kAdded, addition});
    return scratch_.segments;
  }
  a_text_ = removal;
  b_text_ = addition;
  expired_ = clock_read_ = false;
  unclocked_work_ = 0;
  deadline_ = options_.clock->Now() + options_.budget;
  // One side empty: the other is all removed or all added, with no need to
  // decode it.
  if (removal.empty() || addition.empty()) {
    scratch_.segments.push_back(removal.empty() ? Segment{Op::kAdded, addition}
                                                : Segment{Op::kRemoved, removal});
    return scratch_.segments;
  }
  detail::DecodeUnits(removal, scratch_.a_units, scratch_.a_offsets);
  detail::DecodeUnits(addition, scratch_.b_units, scratch_.b_offsets);
  const auto n = static_cast<std::uint32_t>(scratch_.a_units.size());
  const auto m = static_cast<std::uint32_t>(scratch_.b_units.size());
  const std::uint32_t* a = scratch_.a_units.data();
  const std::uint32_t* b = scratch_.b_units.data();

  // The common prefix and suffix are equal segments whatever the middle holds.
  const std::uint32_t prefix = detail::CommonPrefix(a, n, b, m);
  const std::uint32_t suffix = detail::CommonSuffix(a + prefix, n - prefix, b + prefix, m - prefix);
  scratch_.edits.clear();
  detail::AppendEdit(scratch_.edits, Op::kEqual, prefix);
  if (n > kLinePassMinUnits && m > kLinePassMinUnits) {
    linePass(prefix, n - suffix, prefix, m - suffix);
  } else {
    diffUnits(a + prefix, n - prefix - suffix, b + prefix, m - prefix - suffix, scratch_.edits);
  }
  detail::AppendEdit(scratch_.edits, Op::kEqual, suffix);
  detail::CleanupMergeReusing(scratch_.a_units, scratch_.b_units, scratch_.edits,
                              scratch_.merge_scratch);

  // Units back to bytes.
  std::uint32_t ia = 0, ib = 0;
  for (const Edit& e : scratch_.edits) {
    if (e.op == Op::kAdded) {
      const std::uint32_t from = scratch_.b_offsets[ib], to = scratch_.b_offsets[ib + e.length];
      scratch_.segments.push_back({e.op, addition.substr(from, to - from)});
      ib += e.length;
    } else {
      const std::uint32_t from = scratch_.a_offsets[ia], to = scratch_.a_offsets[ia + e.length];
      scratch_.segments.push_back({e.op, removal.substr(from, to - from)});
      ia += e.length;
      if (e.op == Op::kEqual) ib += e.length;
    }
  }
  return scratch_.segments;
}

void Differ::diffUnits(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                       std::uint32_t m, std::vector<Edit>& out) {
  if (detail::NarrowSearchFits(n, m)) return diffNarrow(a, n, b, m, out);
  const std::uint32_t prefix = detail::CommonPrefix(a, n, b, m);
  detail::AppendEdit(out, Op::kEqual, prefix);
  a += prefix, b += prefix, n -= prefix, m -= prefix;
  const std::uint32_t suffix = detail::CommonSuffix(a, n, b, m);
  n -= suffix, m -= suffix;
  int split_a = 0, split_b = 0;
  if (n == 0 || m == 0 || !sharesUnit(a, n, b, m)) {
    // Without a unit in common every script removes all of one and adds all
    // of the other; the merge clean-up makes any such script one removed and
    // one added edit, so this is exactly what the search would give.
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
  } else if (bisect(a, static_cast<int>(n), b, static_cast<int>(m), split_a, split_b)) {
    const auto sa = static_cast<std::uint32_t>(split_a), sb = static_cast<std::uint32_t>(split_b);
    diffUnits(a, sa, b, sb, out);
    diffUnits(a + sa, n - sa, b + sb, m - sb, out);
  } else {
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
  }
  detail::AppendEdit(out, Op::kEqual, suffix);
}

// A bit per unit value, set for the units of the shorter run, tested for
// those of the longer one, then cleared again, so that the set stays empty
// between calls and costs nothing to reset.
bool Differ::sharesUnit(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                        std::uint32_t m) {
  if (n > m) std::swap(a, b), std::swap(n, m);
  const std::uint32_t top = *std::max_element(a, a + n);
  if (scratch_.seen.size() <= top / 64) scratch_.seen.resize(top / 64 + 1);
  std::uint64_t* const seen = scratch_.seen.data();
  for (std::uint32_t i = 0; i < n; ++i) seen[a[i] / 64] |= std::uint64_t{1} << (a[i] % 64);
  bool shared = false;
  for (std::uint32_t i = 0; i < m && !shared; ++i) {
    shared = b[i] <= top && (seen[b[i] / 64] >> (b[i] % 64) & 1) != 0;
  }
  for (std::uint32_t i = 0; i < n; ++i) seen[a[i] / 64] = 0;
  return shared;
}

namespace {

// The landings of one step of a search, before their snakes: for the
// diagonals k = k_low + 2i, i < count, the furthest x with one more edit.
// The points of a diagonal reachable within some number of edits run from
// its start up to the furthest one, so the furthest landing is a move down
// from the reach of diagonal k + 1 (from one point short of it when that lies
// on the bottom edge) or a move right from the reach of k - 1 (likewise at
// the right edge). `self[i]` holds diagonal k, `other[i - 1]` and `other[i]`
// diagonals k - 1 and k + 1.
[[gnu::always_inline]] inline void landScalar(int* self, const int* other, int from, int count,
                                              int k_low, int n, int m) {
  for (int i = from; i < count; ++i) {
    const int k = k_low + 2 * i;
    self[i] = std::max({self[i], std::min(other[i], m + k), std::min(other[i - 1] + 1, n)});
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define INKFOLD_DIFF_VECTOR_LANDING 1
// The same four diagonals at a time, with the 32-bit minimum and maximum of
// SSE4.1; used where the processor has them.
__attribute__((target("sse4.1"))) void landVector(int* self, const int* other, int count, int k_low,
                                                  int n, int m) {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i eight = _mm_set1_epi32(8);
  const __m128i right_edge = _mm_set1_epi32(n);
  __m128i bottom_edge = _mm_add_epi32(_mm_set1_epi32(m + k_low), _mm_set_epi32(6, 4, 2, 0));
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(self + i));
    const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(other + i - 1));
    const __m128i down = _mm_min_epi32(right, bottom_edge);
    const __m128i across = _mm_min_epi32(_mm_add_epi32(left, one), right_edge);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(self + i),
                     _mm_max_epi32(own, _mm_max_epi32(down, across)));
    bottom_edge = _mm_add_epi32(bottom_edge, eight);
  }
  landScalar(self, other, i, count, k_low, n, m);
}

// Read during static initialization, so the detection is run first.
const bool kHasSse41 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") != 0;
}();
#endif

[[gnu::always_inline]] inline void land(int* self, const int* other, int count, int k_low, int n,
                                        int m) {
#if defined(INKFOLD_DIFF_VECTOR_LANDING)
  if (kHasSse41) return landVector(self, other, count, k_low, n, m);
#endif
  landScalar(self, other, 0, count, k_low, n, m);
}

// The two unit runs of a search; the reverse search compares from the last
// units backwards.
struct Grid {
  const std::uint32_t* a;
  const std::uint32_t* b;
  const std::uint32_t* a_last;
  const std::uint32_t* b_last;
  int n, m;
};

// The length of the snake from (x, y), whose first units are known to match:
// as far as the units go on matching, forwards or backwards.
template <bool kForward>
[[gnu::always_inline]] inline int snakeLength(const Grid& g, int x, int y) {
  const int limit = std::min(g.n - x, g.m - y);
  int run = 1;
  if constexpr (kForward) {
    const std::uint32_t* const pa = g.a + x;
    const std::uint32_t* const pb = g.b + y;
    while (run < limit && pa[run] == pb[run]) ++run;
  } else {
    const std::uint32_t* const pa = g.a_last - x;
    const std::uint32_t* const pb = g.b_last - y;
    while (run < limit && pa[-run] == pb[-run]) ++run;
  }
  return run;
}

// From the landing x on diagonal k: as far as the units match, counting
// what it follows as work; x itself when the first units differ.
template <bool kForward>
[[gnu::always_inline]] inline int followSnake(const Grid& g, int x, int k, std::size_t& work) {
  const int y = x - k;
  if (x >= g.n || y >= g.m) return x;
  if (kForward ? g.a[x] != g.b[y] : g.a_last[-x] != g.b_last[-y]) return x;
  const int run = snakeLength<kForward>(g, x, y);
  work += static_cast<std::size_t>(run);
  return x + run;
}

// The snakes of one step from diagonal k_low + 2 * from on, after the
// landings: from each landing, as far as the units match and, when the
// searches can meet in this direction, the test against the other search's
// reach, `facing[-i]` being diagonal delta - k of the other search. Returns
// the first diagonal where they meet, or kUnreached.
template <bool kForward, bool kCheck>
[[gnu::always_inline]] inline int snakes(const Grid& g, int* self, const int* facing, int from,
                                         int count, int k_low, std::size_t& work) {
  for (int i = from, k = k_low + 2 * from; i < count; ++i, k += 2) {
    const int x = followSnake<kForward>(g, self[i], k, work);
    self[i] = x;
    if (kCheck && x + facing[-i] >= g.n) return k;
  }
  return kUnreached;
}

// Landings, snakes and the meeting test in one pass, for steps too short to
// gain from doing the landings apart: from diagonal k_low + 2 * from on, as
// land() and snakes() one after the other would do them.
template <bool kForward, bool kCheck>
[[gnu::always_inline]] inline int landAndSnake(const Grid& g, int* self, const int* other,
                                               const int* facing, int from, int count, int k_low,
                                               std::size_t& work) {
  int left = other[from - 1];
  for (int i = from, k = k_low + 2 * from; i < count; ++i, k += 2) {
    const int right = other[i];
    int x = std::max({self[i], std::min(right, g.m + k), std::min(left + 1, g.n)});
    left = right;
    x = followSnake<kForward>(g, x, k, work);
    self[i] = x;
    if (kCheck && x + facing[-i] >= g.n) return k;
  }
  return kUnreached;
}

std::atomic<bool> wide_search{true};

#if defined(__x86_64__) && defined(__GNUC__)
#define INKFOLD_DIFF_WIDE_SEARCH 1
const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();

// A whole step eight diagonals at a time with AVX2: the landings, the first
// units of their snakes fetched by gathers and compared, the snakes that
// start with a match followed one by one, and the meeting test. The last
// diagonals that make no group of eight go the plain way.
template <bool kForward, bool kCheck>
__attribute__((target("avx2"))) int stepWide(const Grid& g, int* self, const int* other,
                                             const int* facing, int count, int k_low,
                                             std::size_t& work) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i sixteen = _mm256_set1_epi32(16);
  const __m256i right_edge = _mm256_set1_epi32(g.n);
  const __m256i bottom = _mm256_set1_epi32(g.m);
  const __m256i meets = _mm256_set1_epi32(g.n - 1);
  const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i zero = _mm256_setzero_si256();
  __m256i k =
      _mm256_add_epi32(_mm256_set1_epi32(k_low), _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
  const int* const units_a = reinterpret_cast<const int*>(kForward ? g.a : g.a_last);
  const int* const units_b = reinterpret_cast<const int*>(kForward ? g.b : g.b_last);
  int i = 0;
  for (; i + 8 <= count; i += 8, k = _mm256_add_epi32(k, sixteen)) {
    const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(self + i));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + i));
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(other + i - 1));
    const __m256i down = _mm256_min_epi32(right, _mm256_add_epi32(bottom, k));
    const __m256i across = _mm256_min_epi32(_mm256_add_epi32(left, one), right_edge);
    __m256i x = _mm256_max_epi32(own, _mm256_max_epi32(down, across));
    const __m256i y = _mm256_sub_epi32(x, k);
    const __m256i inside =
        _mm256_and_si256(_mm256_cmpgt_epi32(right_edge, x), _mm256_cmpgt_epi32(bottom, y));
    const __m256i at_a = kForward ? x : _mm256_sub_epi32(zero, x);
    const __m256i at_b = kForward ? y : _mm256_sub_epi32(zero, y);
    const __m256i unit_a = _mm256_mask_i32gather_epi32(zero, units_a, at_a, inside, 4);
    const __m256i unit_b = _mm256_mask_i32gather_epi32(zero, units_b, at_b, inside, 4);
    const __m256i equal = _mm256_and_si256(_mm256_cmpeq_epi32(unit_a, unit_b), inside);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(self + i), x);
    if (auto matched = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(equal)));
        matched != 0) {
      // Each snake that starts with a match, from its second unit on.
      do {
        const int lane = __builtin_ctz(matched);
        matched &= matched - 1;
        int& reach = self[i + lane];
        const int run = snakeLength<kForward>(g, reach, reach - (k_low + 2 * (i + lane)));
        reach += run;
        work += static_cast<std::size_t>(run);
      } while (matched != 0);
      x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(self + i));
    }
    if constexpr (kCheck) {
      const __m256i opposite = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(facing - i - 7)), backwards);
      const auto met = static_cast<unsigned>(_mm256_movemask_ps(
          _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_add_epi32(x, opposite), meets))));
      if (met != 0) return k_low + 2 * (i + __builtin_ctz(met));
    }
  }
  return landAndSnake<kForward, kCheck>(g, self, other, facing, i, count, k_low, work);
}
#endif

// One step of one search over `count` diagonals from k_low on. Short steps
// (the first ones of every search, and all of a small one) go in one pass,
// which costs less than setting up vectors.
template <bool kForward, bool kCheck>
[[gnu::always_inline]] inline int step(const Grid& g, int* self, const int* other,
                                       const int* facing, int count, int k_low, std::size_t& work) {
#if defined(INKFOLD_DIFF_WIDE_SEARCH)
  if (count >= 8 && kHasAvx2 && wide_search.load(std::memory_order_relaxed)) {
    return stepWide<kForward, kCheck>(g, self, other, facing, count, k_low, work);
  }
#endif
  if (count < 8)
    return landAndSnake<kForward, kCheck>(g, self, other, facing, 0, count, k_low, work);
  land(self, other, count, k_low, g.n, g.m);
  return snakes<kForward, kCheck>(g, self, facing, 0, count, k_low, work);
}

}  // namespace

namespace detail {
void UseWideSearch(bool wide) { wide_search.store(wide, std::memory_order_relaxed); }
}  // namespace detail

// Myers' search from both ends at once. Diagonal k holds the points (x, y)
// with x - y = k; the forward search keeps for each diagonal the furthest x
// reached from the start with at most d edits, the reverse search the same
// counted from the end of both texts. When the two searches overlap on a
// diagonal, the point where one stopped lies on a shortest path, and the two
// halves are solved on their own. The inputs differ in their first and in
// their last unit.
//
// A step only reads the diagonals of the other parity and writes those of its
// own, so each search keeps its diagonals by parity in two halves of its
// vector: the reaches a step reads and writes then lie side by side.
bool Differ::bisect(const std::uint32_t* a, int n, const std::uint32_t* b, int m, int& split_a,
                    int& split_b) {
  const int delta = n - m;
  const bool odd = (delta & 1) != 0;
  const int max_d = (n + m + 1) / 2;
  // Diagonals -m - 1 to n + 1: one padding diagonal on each side, never
  // reached, spares bounds checks. Diagonal k is at position u = k + m + 1,
  // in the half u % 2, at u / 2.
  const int half = (n + m + 4) / 2;
  scratch_.forward.assign(static_cast<std::size_t>(2 * half), kUnreached);
  scratch_.reverse.assign(static_cast<std::size_t>(2 * half), kUnreached);
  // Where diagonal k lies in a search's vector.
  auto position = [half, m](int k) {
    const int u = k + m + 1;
    return (u & 1) * half + (u >> 1);
  };
  int* const f = scratch_.forward.data();
  int* const r = scratch_.reverse.data();
  f[position(0)] = r[position(0)] = 0;
  const Grid grid{a, b, a + n - 1, b + m - 1, n, m};

  // One step of one search over diagonals k_low, k_low + 2, ..., k_high,
  // found at `own` in its vector, their neighbours at `neighbours`, and the
  // other search's diagonal delta - k_low at `facing`. Each diagonal visited
  // counts as one step of work, each unit matched as another. Every diagonal
  // of a step is reached: each has a neighbour that the step before reached,
  // and a landing from it stays in the grid.
  std::size_t work = 0;
  auto sweep = [&]<bool kForward, bool kCheck>(int* v, int* other, int k_low, int count, int own,
                                               int neighbours, int facing) {
    work += static_cast<std::size_t>(count);
    return step<kForward, kCheck>(grid, v + own, v + neighbours, other + facing, count, k_low,
                                  work);
  };
  for (int d = 0; d <= max_d; ++d) {
    if (outOfTime(work)) return false;
    work = 0;
    // Diagonals of d's parity within [-d, d] and within the grid.
    const int k_low = d > m ? -m + ((m + d) & 1) : -d;
    const int k_high = d > n ? n - ((n + d) & 1) : d;
    const int count = (k_high - k_low) / 2 + 1;
    const int own = position(k_low), neighbours = position(k_low + 1);
    const int facing = position(delta - k_low);
    const int met_forward =
        odd ? sweep.operator()<true, true>(f, r, k_low, count, own, neighbours, facing)
            : sweep.operator()<true, false>(f, r, k_low, count, own, neighbours, facing);
    if (met_forward != kUnreached) {
      split_a = f[position(met_forward)], split_b = split_a - met_forward;
      return split_a + split_b != 0 && split_a + split_b != n + m;
    }
    const int met_reverse =
        odd ? sweep.operator()<false, false>(r, f, k_low, count, own, neighbours, facing)
            : sweep.operator()<false, true>(r, f, k_low, count, own, neighbours, facing);
    if (met_reverse != kUnreached) {
      const int x = r[position(met_reverse)], y = x - met_reverse;
      split_a = n - x, split_b = m - y;
      return x + y != 0 && x + y != n + m;
    }
  }
  return false;
}

// Lines as units: each distinct line (its newline included) gets a number, the
// numbered lines are compared, small equal stretches are absorbed, and each
// change with lines on both sides is compared again unit by unit.
void Differ::linePass(std::uint32_t a_begin, std::uint32_t a_end, std::uint32_t b_begin,
                      std::uint32_t b_end) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  auto number = [&numbers](std::string_view text, const std::vector<std::uint32_t>& units,
                           const std::vector<std::uint32_t>& offsets, std::uint32_t begin,
                           std::uint32_t end, std::vector<std::uint32_t>& lines,
                           std::vector<std::uint32_t>& lengths) {
    lines.clear();
    lengths.clear();
    for (std::uint32_t i = begin; i < end;) {
      std::uint32_t j = i;
      while (j < end && units[j] != '\n') ++j;
      if (j < end) ++j;
      const std::string_view line = text.substr(offsets[i], offsets[j] - offsets[i]);
      lines.push_back(
          numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size())).first->second);
      lengths.push_back(j - i);
      i = j;
    }
  };
  number(a_text_, scratch_.a_units, scratch_.a_offsets, a_begin, a_end, scratch_.a_lines,
         scratch_.a_line_lengths);
  number(b_text_, scratch_.b_units, scratch_.b_offsets, b_begin, b_end, scratch_.b_lines,
         scratch_.b_line_lengths);

  scratch_.line_edits.clear();
  diffUnits(scratch_.a_lines.data(), static_cast<std::uint32_t>(scratch_.a_lines.size()),
            scratch_.b_lines.data(), static_cast<std::uint32_t>(scratch_.b_lines.size()),
            scratch_.line_edits);

  // Line counts to unit counts.
  scratch_.stretch_edits.clear();
  std::size_t la = 0, lb = 0;
  for (const Edit& e : scratch_.line_edits) {
    std::uint32_t units = 0;
    for (std::uint32_t i = 0; i < e.length; ++i) {
      units +=
          e.op == Op::kAdded ? scratch_.b_line_lengths[lb + i] : scratch_.a_line_lengths[la + i];
    }
    if (e.op != Op::kAdded) la += e.length;
    if (e.op != Op::kRemoved) lb += e.length;
    scratch_.stretch_edits.push_back({e.op, units});
  }
  detail::CleanupSemantic(scratch_.stretch_edits);

  // Each removed stretch directly followed by an added one is compared again.
  std::uint32_t pa = a_begin, pb = b_begin;
  for (std::size_t i = 0; i < scratch_.stretch_edits.size(); ++i) {
    const Edit e = scratch_.stretch_edits[i];
    if (e.op == Op::kRemoved && i + 1 < scratch_.stretch_edits.size() &&
        scratch_.stretch_edits[i + 1].op == Op::kAdded) {
      const std::uint32_t added = scratch_.stretch_edits[++i].length;
      diffUnits(scratch_.a_units.data() + pa, e.length, scratch_.b_units.data() + pb, added,
                scratch_.edits);
      pa += e.length, pb += added;
      continue;
    }
    detail::AppendEdit(scratch_.edits, e.op, e.length);
    if (e.op != Op::kAdded) pa += e.length;
    if (e.op != Op::kRemoved) pb += e.length;
  }
}

std::vector<Segment> Diff(std::string_view removal, std::string_view addition,
                          const Options& options) {
  Differ differ(options);
  const std::span<const Segment> segments = differ.Compare(removal, addition);
  return {segments.begin(), segments.end()};
}

}  // namespace inkfold::diff

// The search for parts whose shorter run fits a word of bits: the bisection
// of Differ::bisect(), each split read off two tables of common subsequence
// lengths (bit-parallel, a word per unit of the longer run) instead of found
// by growing the two searches step by step. It gives the same splits, so the
// same segments; a test compares the two.
//
// Cost: a part makes a table in O(L) word operations, L being its longer run,
// and looks at each diagonal where the searches may meet in O(log S), S being
// its shorter run. It makes at most two tables and hands one on to each half:
// the first half starts where the part starts, the second ends where it ends.
// A part with D edits splits into halves with about D / 2 each, so parts nest
// about log D deep and a comparison costs O(L log D). Two kinds of part need
// no tables, their splits being known from where units occur: one with a
// single unit on one side, and one whose shorter side is a subsequence of the
// other (as the table it was handed shows), which passes that on to its
// halves. Both take O(L) a level and count their work and read the clock as
// the tables would, so that a budget runs out where it would with them.

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

#include "lib/diff/diff.h"
#include "lib/diff/diff_internal.h"

namespace inkfold::diff {
namespace {

// The shorter run fills at most a word. The longer run's limit keeps the
// work between two readings of the clock to a few microseconds.
constexpr std::uint32_t kMaxShort = 64;
constexpr std::uint32_t kMaxLong = 1024;
constexpr std::size_t kNoTable = ~std::size_t{0};

std::atomic<bool> narrow_search{true};

// For each unit value of a run of at most 64 units, a bit per place where it
// occurs, counted from the front (`forward`) and from the back (`backward`).
// Values below 256 are looked up directly, the others in a small open hash.
class MatchMasks {
 public:
  struct Masks {
    std::uint64_t forward = 0, backward = 0;
  };

  void Set(const std::uint32_t* run, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      Masks& masks = slot(run[i]);
      masks.forward |= std::uint64_t{1} << i;
      masks.backward |= std::uint64_t{1} << (count - 1 - i);
    }
  }

  // Clears what Set() set for the same run, so that the table is empty again.
  void Clear(const std::uint32_t* run, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (run[i] < kDirect) {
        direct_[run[i]] = {};
        continue;
      }
      for (std::uint32_t at = hash(run[i]); hashed_[at].key != kNoKey; at = (at + 1) % kSlots) {
        hashed_[at].key = kNoKey;
      }
    }
  }

  [[gnu::always_inline]] Masks Get(std::uint32_t unit) const {
    if (unit < kDirect) return direct_[unit];
    for (std::uint32_t at = hash(unit); hashed_[at].key != kNoKey; at = (at + 1) % kSlots) {
      if (hashed_[at].key == unit + 1) return hashed_[at].masks;
    }
    return {};
  }

 private:
  static constexpr std::uint32_t kDirect = 256;
  // Twice the most units a run may have, so that probes stay short.
  static constexpr std::uint32_t kSlots = 2 * kMaxShort;
  // A slot holds its unit plus one, so that the zeroed table is empty.
  static constexpr std::uint32_t kNoKey = 0;

  static std::uint32_t hash(std::uint32_t unit) { return (unit * 0x9E3779B1u) >> 25; }

  Masks& slot(std::uint32_t unit) {
    if (unit < kDirect) return direct_[unit];
    std::uint32_t at = hash(unit);
    while (hashed_[at].key != kNoKey && hashed_[at].key != unit + 1) at = (at + 1) % kSlots;
    if (hashed_[at].key == kNoKey) hashed_[at] = {unit + 1, {}};
    return hashed_[at].masks;
  }

  struct Slot {
    std::uint32_t key;
    Masks masks;
  };

  std::array<Masks, kDirect> direct_{};
  std::array<Slot, kSlots> hashed_{};
};
static_assert(2 * kMaxShort == 128, "the hash gives 7 bits");

// Empty between uses.
constinit thread_local MatchMasks match_masks;

constexpr auto kLowBits = [] {
  std::array<std::uint64_t, 65> bits{};
  for (int i = 0; i < 64; ++i) bits[i] = (std::uint64_t{1} << i) - 1;
  bits[64] = ~std::uint64_t{0};
  return bits;
}();

// The bit-parallel longest common subsequence (Allison and Dix; Hyyro) of the
// shorter run against each prefix of the longer one: bit i of `columns[j]` is
// clear where the common subsequence of short[0, i + 1) and long[0, j) is one
// longer than that of short[0, i) and long[0, j). `masks` has the match masks
// of the longer run's units (for kBackward, counted from the back and read
// from the last unit down), those of a run that holds the shorter one `shift`
// units from its front (from its back for kBackward).
template <bool kBackward>
void lcsColumns(const std::uint64_t* masks, std::uint32_t length, std::uint32_t shift,
                std::uint64_t* columns) {
  std::uint64_t v = ~std::uint64_t{0};
  columns[0] = v;
  const std::uint64_t* mask = kBackward ? masks + length - 1 : masks;
  std::uint64_t* column = columns + 1;
  std::uint64_t* const end = column + length;
#pragma GCC unroll 4
  for (; column != end; ++column) {
    const std::uint64_t u = v & (*mask >> shift);
    mask += kBackward ? -1 : 1;
    v = (v + u) | (v - u);
    *column = v;
  }
}

// Edits from the start to (x, y) and from (x, y) to the end of a part, read
// off its tables. kShortA: the bits of a column stand for units of a.
template <bool kShortA>
struct Tables {
  const std::uint64_t* forward;
  const std::uint64_t* backward;
  int n, m;

  [[gnu::always_inline]] static int count(std::uint64_t bits) { return __builtin_popcountll(bits); }
  [[gnu::always_inline]] int head(int x, int y) const {
    const int common =
        kShortA ? count(~forward[y] & kLowBits[x]) : count(~forward[x] & kLowBits[y]);
    return x + y - 2 * common;
  }
  [[gnu::always_inline]] int tail(int x, int y) const {
    const int common = kShortA ? count(~backward[m - y] & kLowBits[n - x])
                               : count(~backward[n - x] & kLowBits[m - y]);
    return n - x + m - y - 2 * common;
  }
};

// Where the two searches of Differ::bisect() meet. The edits from the start
// never fall along a diagonal and those to the end never rise, so the reach
// of the forward search on diagonal k after d edits is the last point of k
// with at most d edits from the start, and the searches meet on k after d and
// e edits exactly where that point has at most e edits to the end (for the
// reverse search: the first point with at most e edits to the end has at
// most d from the start). They meet after d + e = D edits, the least there
// are: for an odd delta the forward search's step d = (D + 1) / 2 finds the
// meeting, with e = d - 1, on the lowest diagonal where there is one; for an
// even delta the reverse search's step d = D / 2, with e = d, on the highest.
// Each reach is found by halving its diagonal. Returns false where
// bisect() would, and with `found` false should no diagonal meet.
template <bool kShortA>
[[gnu::always_inline]] inline bool meet(const Tables<kShortA>& t, int total, int& split_a,
                                        int& split_b, bool& found, std::size_t& work) {
  const int n = t.n, m = t.m, delta = n - m;
  const bool odd = (delta & 1) != 0;
  const int d = odd ? (total + 1) / 2 : total / 2;
  const int e = odd ? d - 1 : d;
  // The diagonals of the step, as bisect() bounds them.
  const int k_low = d > m ? -m + ((m + d) & 1) : -d;
  const int k_high = d > n ? n - ((n + d) & 1) : d;
  found = true;
  auto split = [&](int x, int k) {
    split_a = x, split_b = x - k;
    return x + split_b != 0 && x + split_b != n + m;
  };
  if (odd) {
    // Forward diagonals upwards, those the reverse search reached after e edits.
    for (int k = std::max(k_low, delta - e); k <= std::min(k_high, delta + e); k += 2) {
      ++work;
      int low = std::max(0, k), high = std::min(n, m + k);  // low is reached
      while (low < high) {
        const int mid = (low + high + 1) / 2;
        if (t.head(mid, mid - k) <= d) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      if (t.tail(low, low - k) <= e) return split(low, k);
    }
  } else {
    // Reverse diagonals upwards, which are forward diagonals downwards.
    for (int kr = std::max(k_low, delta - d); kr <= std::min(k_high, delta + d); kr += 2) {
      ++work;
      const int k = delta - kr;
      int low = std::max(0, k), high = std::min(n, m + k);  // high is reached
      while (low < high) {
        const int mid = (low + high) / 2;
        if (t.tail(mid, mid - k) <= e) {
          high = mid;
        } else {
          low = mid + 1;
        }
      }
      if (t.head(high, high - k) <= d) return split(high, k);
    }
  }
  found = false;
  return false;
}

// The meeting with the processor's population count where it has one.
#if defined(__x86_64__) && defined(__GNUC__)
const bool kHasPopcnt = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
}();

template <bool kShortA>
__attribute__((target("popcnt"))) bool meetPopcnt(const Tables<kShortA>& t, int total, int& split_a,
                                                  int& split_b, bool& found, std::size_t& work) {
  return meet(t, total, split_a, split_b, found, work);
}
#endif

template <bool kShortA>
bool meetPlain(const Tables<kShortA>& t, int total, int& split_a, int& split_b, bool& found,
               std::size_t& work) {
  return meet(t, total, split_a, split_b, found, work);
}

template <bool kShortA>
bool meetFast(const Tables<kShortA>& t, int total, int& split_a, int& split_b, bool& found,
              std::size_t& work) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (kHasPopcnt) return meetPopcnt(t, total, split_a, split_b, found, work);
#endif
  return meetPlain(t, total, split_a, split_b, found, work);
}

}  // namespace

namespace detail {

void UseNarrowSearch(bool narrow) { narrow_search.store(narrow, std::memory_order_relaxed); }

bool NarrowSearchFits(std::uint32_t n, std::uint32_t m) {
  return std::min(n, m) <= kMaxShort && std::max(n, m) <= kMaxLong &&
         narrow_search.load(std::memory_order_relaxed);
}

}  // namespace detail

// A part of the outermost one and the tables it has from the part around it.
struct Differ::NarrowPart {
  bool short_a;               // the bits of a column stand for units of a
  std::uint32_t short_begin;  // where its shorter run starts in the outermost one
  std::uint32_t short_total;  // the length of the outermost one
  std::size_t forward = kNoTable, backward = kNoTable;  // offsets in scratch_.narrow_columns
};

void Differ::diffNarrow(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                        std::uint32_t m, std::vector<Edit>& out) {
  // The common prefix and suffix go first, and a part that needs no tables
  // (an empty side, or one unit on one side) gets no masks either.
  const std::uint32_t prefix = detail::CommonPrefix(a, n, b, m);
  detail::AppendEdit(out, Op::kEqual, prefix);
  a += prefix, b += prefix, n -= prefix, m -= prefix;
  const std::uint32_t suffix = detail::CommonSuffix(a, n, b, m);
  n -= suffix, m -= suffix;
  if (n == 0 || m == 0) {
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
  } else if (n == 1 || m == 1) {
    diffSingle(n == 1 ? a[0] : b[0], n == 1 ? b : a, n == 1 ? m : n, n == 1, out,
               NarrowPart{n <= m, 0, n <= m ? n : m});
  } else {
    diffNarrowTables(a, n, b, m, out);
  }
  detail::AppendEdit(out, Op::kEqual, suffix);
}

void Differ::diffNarrowTables(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                              std::uint32_t m, std::vector<Edit>& out) {
  const bool short_a = n <= m;
  const std::uint32_t* const short_run = short_a ? a : b;
  const std::uint32_t* const long_run = short_a ? b : a;
  const std::uint32_t short_length = short_a ? n : m, long_length = short_a ? m : n;
  // Room, without filling it, for the masks and the tables of some levels of
  // parts, so that the scratch space rarely needs to grow.
  narrow_top_ = 2 * static_cast<std::size_t>(long_length);
  narrowReserve(narrow_top_ + 16 * (static_cast<std::size_t>(long_length) + 1), 0);
  // The match masks of the longer run's units, once for all parts.
  match_masks.Set(short_run, short_length);
  std::uint64_t* const forward_masks = scratch_.narrow_columns.get();
  std::uint64_t* const backward_masks = forward_masks + long_length;
  for (std::uint32_t j = 0; j < long_length; ++j) {
    const MatchMasks::Masks masks = match_masks.Get(long_run[j]);
    forward_masks[j] = masks.forward;
    backward_masks[j] = masks.backward;
  }
  match_masks.Clear(short_run, short_length);
  narrow_long_run_ = long_run;
  narrow_long_length_ = long_length;
  diffNarrow(a, n, b, m, out, NarrowPart{short_a, 0, short_length});
}

void Differ::narrowReserve(std::size_t words, std::size_t live) {
  if (words <= scratch_.narrow_capacity) return;
  const std::size_t capacity = std::max(words, 2 * scratch_.narrow_capacity);
  std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[capacity]);
  std::copy_n(scratch_.narrow_columns.get(), live, grown.get());
  scratch_.narrow_columns = std::move(grown);
  scratch_.narrow_capacity = capacity;
}

// As diffUnits(), with the tables handed on.
void Differ::diffNarrow(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                        std::uint32_t m, std::vector<Edit>& out, NarrowPart part) {
  const std::uint32_t prefix = detail::CommonPrefix(a, n, b, m);
  detail::AppendEdit(out, Op::kEqual, prefix);
  a += prefix, b += prefix, n -= prefix, m -= prefix;
  const std::uint32_t suffix = detail::CommonSuffix(a, n, b, m);
  n -= suffix, m -= suffix;
  // A table handed on fits while the part keeps the end it shares with the
  // part around it. The halves always do (the first starts, the second ends,
  // with differing units), so this only guards that.
  if (prefix != 0) part.forward = kNoTable;
  if (suffix != 0) part.backward = kNoTable;
  part.short_begin += prefix;
  const std::size_t top = narrow_top_;
  int split_a = 0, split_b = 0;
  if ((n == 1 || m == 1) && n != 0 && m != 0) {
    diffSingle(n == 1 ? a[0] : b[0], n == 1 ? b : a, n == 1 ? m : n, n == 1, out, part);
  } else if (n != 0 && m != 0 && embedded(n, m, part)) {
    splitEmbedded(a, n, b, m, out, part);
  } else if (n == 0 || m == 0 ||
             !bisectNarrow(a, static_cast<int>(n), b, static_cast<int>(m), part, split_a,
                           split_b)) {
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
  } else {
    const auto sa = static_cast<std::uint32_t>(split_a), sb = static_cast<std::uint32_t>(split_b);
    NarrowPart first = part, second = part;
    first.backward = kNoTable;
    second.forward = kNoTable;
    second.short_begin += part.short_a ? sa : sb;
    diffNarrow(a, sa, b, sb, out, first);
    diffNarrow(a + sa, n - sa, b + sb, m - sb, out, second);
  }
  narrow_top_ = top;
  detail::AppendEdit(out, Op::kEqual, suffix);
}

namespace {

// Where the bisection splits a part whose shorter run `s` (of `ns` units) is
// a subsequence of its longer run `l` (`nl` units), as the offset of the
// split in `s`; the split in `l` is d units further. Every shortest script
// keeps all of `s`, so it has D = nl - ns edits and the searches meet on the
// one diagonal d = (D + 1) / 2 (forward, D odd) or D / 2 (reverse, D even)
// away from the start's, where meet() halves for the last point that
// reaches the start within d edits (D odd) or the first that reaches the
// end within d (D even). Those are the last x with s[0, x) a subsequence of
// l[0, x + d), and the first x with s[x, ns) one of l[x + d, nl), found by
// matching `s` as early (as late) as it goes in `l`.
std::uint32_t embeddedSplit(const std::uint32_t* s, std::uint32_t ns, const std::uint32_t* l,
                            std::uint32_t nl) {
  const std::uint32_t edits = nl - ns;
  const std::uint32_t d = (edits + 1) / 2;  // at most nl - ns, so x + d stays within l
  if (edits % 2 == 1) {
    // s[x] matched at the first place j past the last match, while j <= x + d.
    std::uint32_t x = 0;
    for (std::uint32_t j = 0; x < ns; ++x, ++j) {
      while (j <= x + d && l[j] != s[x]) ++j;
      if (j > x + d) break;
    }
    return x;
  }
  // s[x - 1] matched at the last place before the match after it, while that
  // place is at least x - 1 + d.
  std::uint32_t x = ns;
  for (std::uint32_t j = nl; x > 0; --x, --j) {
    while (j > x - 1 + d && l[j - 1] != s[x - 1]) --j;
    if (j <= x - 1 + d) break;
  }
  return x;
}

}  // namespace

// Whether all of the shorter side of a part is in common with the other,
// as the table it was handed tells.
bool Differ::embedded(std::uint32_t n, std::uint32_t m, const NarrowPart& part) const {
  const std::size_t table = part.forward != kNoTable ? part.forward : part.backward;
  if (table == kNoTable) return false;
  const std::uint32_t short_length = part.short_a ? n : m, long_length = part.short_a ? m : n;
  const std::uint64_t column = scratch_.narrow_columns[table + long_length];
  return static_cast<std::uint32_t>(__builtin_popcountll(~column & kLowBits[short_length])) ==
         std::min(n, m);
}

// As diffNarrow(), for a part whose shorter side is a subsequence of the
// other, and so are the shorter sides of all parts within it: the splits
// come from embeddedSplit(), without tables. The work is counted as
// bisectNarrow() would count it, its meeting looking at one diagonal.
void Differ::diffEmbedded(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                          std::uint32_t m, std::vector<Edit>& out, NarrowPart part) {
  const std::uint32_t prefix = detail::CommonPrefix(a, n, b, m);
  detail::AppendEdit(out, Op::kEqual, prefix);
  a += prefix, b += prefix, n -= prefix, m -= prefix;
  const std::uint32_t suffix = detail::CommonSuffix(a, n, b, m);
  n -= suffix, m -= suffix;
  if (prefix != 0) part.forward = kNoTable;
  if (suffix != 0) part.backward = kNoTable;
  if ((n == 1 || m == 1) && n != 0 && m != 0) {
    diffSingle(n == 1 ? a[0] : b[0], n == 1 ? b : a, n == 1 ? m : n, n == 1, out, part);
  } else if (n == 0 || m == 0) {
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
  } else {
    splitEmbedded(a, n, b, m, out, part);
  }
  detail::AppendEdit(out, Op::kEqual, suffix);
}

// The split of a part of diffEmbedded(), whose prefix and suffix are gone
// and which has units on both sides, and its halves.
void Differ::splitEmbedded(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                           std::uint32_t m, std::vector<Edit>& out, const NarrowPart& part) {
  const std::size_t columns = part.short_a ? m : n;
  unclocked_work_ +=
      columns * ((part.forward == kNoTable ? 1 : 0) + (part.backward == kNoTable ? 1 : 0));
  std::uint32_t split_a = 0, split_b = 0;  // none when out of time
  if (!outOfTime(0)) {
    unclocked_work_ += 1;  // the one diagonal of the meeting
    const std::uint32_t d = (std::max(n, m) - std::min(n, m) + 1) / 2;
    if (n < m) {
      split_a = embeddedSplit(a, n, b, m), split_b = split_a + d;
    } else {
      split_b = embeddedSplit(b, m, a, n), split_a = split_b + d;
    }
  }
  if (split_a + split_b == 0 || split_a + split_b == n + m) {
    detail::AppendEdit(out, Op::kRemoved, n);
    detail::AppendEdit(out, Op::kAdded, m);
    return;
  }
  // The halves keep the tables they would be handed, as marks.
  NarrowPart first = part, second = part;
  first.forward = second.backward = 0;
  first.backward = second.forward = kNoTable;
  diffEmbedded(a, split_a, b, split_b, out, first);
  diffEmbedded(a + split_a, n - split_a, b + split_b, m - split_b, out, second);
}

// A part with one unit on one side, `single` (of a when `single_a`), whose
// other side `run` starts and ends with other units. Every shortest script
// keeps one occurrence of `single` in `run`; the one that the halving of
// diffNarrow() keeps is found without tables. Each split that bisectNarrow()
// would make meets on one diagonal, which one test settles: for a run of L
// units, when L is even and `single` occurs in its first L / 2 + 1 units,
// the first half keeps those units and the second half is the rest of the
// run; otherwise the first half is the first L / 2 units; for L odd and
// (L - 1) / 2 = h, the second half keeps the units from h on when `single`
// occurs among them, else the first half keeps the first h + 1. The half
// without `single` is one edit of its units.
void Differ::diffSingle(std::uint32_t single, const std::uint32_t* run, std::uint32_t length,
                        bool single_a, std::vector<Edit>& out, NarrowPart part) {
  const Op run_op = single_a ? Op::kAdded : Op::kRemoved;
  auto occurs = [&](std::uint32_t from, std::uint32_t to) {
    return std::find(run + from, run + to, single) != run + to;
  };
  bool has_forward = part.forward != kNoTable, has_backward = part.backward != kNoTable;
  std::uint32_t begin = 0, end = length, after = 0;  // `after`: run units of the halves after
  while (true) {
    const std::uint32_t units = end - begin;
    // The tables the part would make, a column per unit of its longer side
    // by `part.short_a`.
    const std::size_t columns = part.short_a == single_a ? units : 1;
    unclocked_work_ += columns * ((has_forward ? 0 : 1) + (has_backward ? 0 : 1));
    if (!occurs(begin, end) || outOfTime(0)) {
      detail::AppendEdit(out, Op::kRemoved, single_a ? 1 : units);
      detail::AppendEdit(out, Op::kAdded, single_a ? units : 1);
      break;
    }
    unclocked_work_ += 1;  // the one diagonal of the meeting
    const std::uint32_t half = units / 2;
    const bool first =
        units % 2 == 0 ? occurs(begin, begin + half + 1) : !occurs(begin + half, end);
    if (first) {
      after += end - (begin + half + 1);
      end = begin + half + 1;
    } else {
      detail::AppendEdit(out, run_op, half);
      begin += half;
    }
    has_forward = first;
    has_backward = !first;
    // The half's common prefix or suffix, which holds `single` when it has one.
    if (run[begin] == single) {
      detail::AppendEdit(out, Op::kEqual, 1);
      detail::AppendEdit(out, run_op, end - begin - 1);
      break;
    }
    if (run[end - 1] == single) {
      detail::AppendEdit(out, run_op, end - begin - 1);
      detail::AppendEdit(out, Op::kEqual, 1);
      break;
    }
  }
  detail::AppendEdit(out, run_op, after);
}

// The split of bisect(), or false where there is none to search for (no unit
// in common, as diffUnits() finds without a search) or bisect() gives none.
bool Differ::bisectNarrow(const std::uint32_t* a, int n, const std::uint32_t* b, int m,
                          NarrowPart& part, int& split_a, int& split_b) {
  const auto short_length = static_cast<std::uint32_t>(part.short_a ? n : m);
  const auto long_length = static_cast<std::uint32_t>(part.short_a ? m : n);
  const std::uint32_t* const long_run = part.short_a ? b : a;
  const auto at = static_cast<std::size_t>(long_run - narrow_long_run_);
  auto push = [&] {
    const std::size_t table = narrow_top_;
    narrow_top_ += long_length + 1;
    narrowReserve(narrow_top_, table);
    unclocked_work_ += long_length;
    return table;
  };
  if (part.forward == kNoTable) {
    part.forward = push();
    lcsColumns<false>(scratch_.narrow_columns.get() + at, long_length, part.short_begin,
                      scratch_.narrow_columns.get() + part.forward);
  }
  if (part.backward == kNoTable) {
    part.backward = push();
    lcsColumns<true>(scratch_.narrow_columns.get() + narrow_long_length_ + at, long_length,
                     part.short_total - part.short_begin - short_length,
                     scratch_.narrow_columns.get() + part.backward);
  }
  const std::uint64_t* const forward = scratch_.narrow_columns.get() + part.forward;
  const std::uint64_t* const backward = scratch_.narrow_columns.get() + part.backward;
  std::size_t work = 0;
  // The edits of the whole part; none of its units in common makes them n + m.
  const int total =
      n + m - 2 * __builtin_popcountll(~forward[long_length] & kLowBits[short_length]);
  if (total == n + m) return false;
  // The clock is read where the step search would first read it.
  if (outOfTime(0)) return false;
  bool found = true;
  const bool split =
      part.short_a
          ? meetFast(Tables<true>{forward, backward, n, m}, total, split_a, split_b, found, work)
          : meetFast(Tables<false>{forward, backward, n, m}, total, split_a, split_b, found, work);
  unclocked_work_ += work;
  // Never the case: the step search is the fallback all the same.
  if (!found) [[unlikely]]
    return bisect(a, n, b, m, split_a, split_b);
  return split;
}

}  // namespace inkfold::diff

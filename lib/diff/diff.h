#pragma once
// A text diff over Unicode code points.
//
// Two texts are compared as sequences of code points; a byte that is not part
// of a well-formed UTF-8 sequence is a unit of its own, so every segment is a
// whole run of bytes of one of the inputs. The result always keeps the longest
// common prefix and suffix as equal segments. The middle is a shortest edit
// script found by Myers' algorithm (the linear-space middle-snake search);
// parts with no unit in common are known to be one removal and one addition
// without a search.
// When both texts are longer than 100 code points a line pass comes first:
// lines are compared as units, small equal stretches between larger changes
// are absorbed into the changes, and each stretch where removed and added
// lines meet is then compared code point by code point. Every result is tidied
// by the merge clean-up (no empty segments, no two neighbours of one kind, and
// a prefix or suffix common to neighbouring removed and added text moved into
// the equal text beside it).
//
// Cost: O((N + M) * D) time for N and M units and D edits, O(N + M) space. The
// worst case (long unrelated texts) is quadratic, so each comparison has a time
// budget, one second by default; once it is used up, every part that still
// needs the search becomes one removed and one added segment. A part whose
// shorter side has at most 64 units (a changed line, mostly) finds the same
// splits from bit-parallel tables of common subsequence lengths instead, in
// O(L log D) time for a longer side of L units.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace inkfold::diff {

enum class Op : std::uint8_t { kEqual, kRemoved, kAdded };

struct Segment {
  Op op;
  // A view into the removal text (equal and removed segments) or into the
  // addition text (added segments).
  std::string_view text;
};

namespace detail {
// A segment as a count of units of its text, the texts implied by the order.
struct Edit {
  Op op;
  std::uint32_t length;
};
}  // namespace detail

// A monotonic time source. Tests pass one that runs out on purpose.
class Clock {
 public:
  virtual ~Clock() = default;
  // Time since an arbitrary fixed origin; never decreases.
  virtual std::chrono::nanoseconds Now() = 0;
};

// The process-wide std::chrono::steady_clock. Never destroyed.
Clock& SteadyClock();

struct Options {
  // Counted from the start of each comparison.
  std::chrono::nanoseconds budget = std::chrono::seconds(1);
  Clock* clock = nullptr;  // null: SteadyClock()
};

// Compares texts, reusing its scratch space from one comparison to the next.
// One Differ serves one thread at a time.
class Differ {
 public:
  explicit Differ(Options options = {});
  ~Differ();
  Differ(const Differ&) = delete;
  Differ& operator=(const Differ&) = delete;

  // Returns the segments in text order: the equal and removed segments joined
  // give `removal`, the equal and added segments give `addition`. Identical
  // texts give one equal segment (none when both are empty). The result views
  // into both texts and stays valid while they do, until the next Compare.
  std::span<const Segment> Compare(std::string_view removal, std::string_view addition);

  // The budget of the comparisons that follow, counted from the start of each.
  void SetBudget(std::chrono::nanoseconds budget) { options_.budget = budget; }

 private:
  using Edit = detail::Edit;

  void diffUnits(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b, std::uint32_t m,
                 std::vector<Edit>& out);
  bool sharesUnit(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b, std::uint32_t m);
  bool bisect(const std::uint32_t* a, int n, const std::uint32_t* b, int m, int& split_a,
              int& split_b);
  struct NarrowPart;
  void diffNarrow(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b, std::uint32_t m,
                  std::vector<Edit>& out);
  void diffNarrowTables(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                        std::uint32_t m, std::vector<Edit>& out);
  void diffNarrow(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b, std::uint32_t m,
                  std::vector<Edit>& out, NarrowPart part);
  bool embedded(std::uint32_t n, std::uint32_t m, const NarrowPart& part) const;
  void diffEmbedded(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                    std::uint32_t m, std::vector<Edit>& out, NarrowPart part);
  void splitEmbedded(const std::uint32_t* a, std::uint32_t n, const std::uint32_t* b,
                     std::uint32_t m, std::vector<Edit>& out, const NarrowPart& part);
  void diffSingle(std::uint32_t single, const std::uint32_t* run, std::uint32_t length,
                  bool single_a, std::vector<Edit>& out, NarrowPart part);
  bool bisectNarrow(const std::uint32_t* a, int n, const std::uint32_t* b, int m, NarrowPart& part,
                    int& split_a, int& split_b);
  // Room for `words` words, of which the first `live` are kept.
  void narrowReserve(std::size_t words, std::size_t live);
  void linePass(std::uint32_t a_begin, std::uint32_t a_end, std::uint32_t b_begin,
                std::uint32_t b_end);
  bool outOfTime(std::size_t work);

  // The space a comparison reuses from the last one. A Differ that goes
  // leaves it to the next Differ made on the same thread, unless it grew
  // past kKeptScratchBytes, so that a Differ per document starts warm.
  struct Scratch {
    // Units of both texts and, for each unit and one past the last, its byte
    // offset in its text.
    std::vector<std::uint32_t> a_units, b_units, a_offsets, b_offsets;
    std::vector<int> forward, reverse;  // furthest reach per diagonal, by parity
    std::vector<std::uint64_t> seen;    // a bit per unit value, all clear between calls
    // Space of diffNarrow(), not filled in advance: the match masks of the
    // units of the outermost part's longer run, from its front and from its
    // back, then a stack of tables of common subsequence lengths that each
    // part pushes its own on and pops off again.
    std::unique_ptr<std::uint64_t[]> narrow_columns;
    std::size_t narrow_capacity = 0;
    std::vector<Edit> edits, line_edits, stretch_edits, merge_scratch;
    std::vector<std::uint32_t> a_lines, b_lines, a_line_lengths, b_line_lengths;
    std::vector<Segment> segments;

    std::size_t Bytes() const;
  };
  static constexpr std::size_t kKeptScratchBytes = std::size_t{1} << 20;
  // The scratch space the last Differ of this thread left, or null once the
  // thread's own objects are being destroyed.
  struct Spare;
  static Spare* spare();

  Options options_;
  std::string_view a_text_, b_text_;
  std::chrono::nanoseconds deadline_{};
  bool expired_ = false;
  bool clock_read_ = false;         // since the deadline was set
  std::size_t unclocked_work_ = 0;  // search steps since the clock was last read
  std::size_t narrow_top_ = 0;      // the first word of narrow_columns not in use
  const std::uint32_t* narrow_long_run_ = nullptr;
  std::uint32_t narrow_long_length_ = 0;
  Scratch scratch_;
};

// One comparison with a Differ of its own; the segments view into both texts.
std::vector<Segment> Diff(std::string_view removal, std::string_view addition,
                          const Options& options = {});

}  // namespace inkfold::diff

#pragma once
// The search memos of the Markdown parser. Each parse of a block buffer or
// of a top-level inline buffer scans forward from many starting points (one
// per opener); a memo remembers the last answer of one kind of scan, so a
// buffer costs linear time in all, whatever its openers. Positions are
// pointers into the buffer being parsed: a memo belongs to one buffer and
// is reset or dropped with it, so it never answers for another buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace inkfold::markdown::detail {

inline constexpr int kBlockTagCount = 38;

// ---- generic forward scans -------------------------------------------------

// Finds a needle in [from, end) and remembers the answer, so that a series
// of searches moving forward through one buffer costs linear time in all.
// Reset: before a search in another buffer.
class ForwardFinder {
 public:
  explicit ForwardFinder(std::string_view needle) : needle_(needle) {}
  // Start of the first occurrence at or after `from` that ends by `end`, or nullptr.
  const char* Find(const char* from, const char* end);
  void Reset() { valid_ = false; }

 private:
  std::string_view needle_;
  bool valid_ = false;
  const char* from_ = nullptr;
  const char* end_ = nullptr;
  const char* found_ = nullptr;
};

// Finds single bytes, one memo per byte value. The parser looks for only
// a few byte values; they have a slot each, and any other byte shares one
// slot, so that the memo is small to set up for each parse. Reset: before a
// search in another buffer; it forgets every byte at once.
class ByteFinder {
 public:
  // The first `c` in [from, end), or nullptr.
  const char* Find(char c, const char* from, const char* end) {
    Entry& e = entries_[kSlot[static_cast<unsigned char>(c)]];
    if (e.generation == generation_ && e.c == c && from >= e.from) {
      if (e.found != nullptr && from <= e.found) return e.found < end ? e.found : nullptr;
      if (e.found == nullptr && end <= e.end) return nullptr;
    }
    return search(e, c, from, end);
  }
  void Reset() { ++generation_; }

 private:
  struct Entry;
  const char* search(Entry& e, char c, const char* from, const char* end);

  static constexpr std::string_view kSlotted = "*_~`[]()>";
  static constexpr std::size_t kOther = kSlotted.size();
  static constexpr auto kSlot = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(static_cast<std::uint8_t>(kOther));
    for (std::size_t i = 0; i < kSlotted.size(); ++i)
      t[static_cast<unsigned char>(kSlotted[i])] = static_cast<std::uint8_t>(i);
    return t;
  }();
  struct Entry {
    std::uint32_t generation = 0;
    char c = 0;  // the byte of the shared slot
    const char* from = nullptr;
    const char* end = nullptr;
    const char* found = nullptr;
  };
  std::array<Entry, kOther + 1> entries_{};
  std::uint32_t generation_ = 1;
};

// The result of one forward scan whose stopping rule depends only on the
// bytes from its start on (a backslash skips the byte after it, and scans
// never start just after a backslash): a later scan that starts inside the
// scanned stretch ends where this one ended. Reset: assign ScanMemo{}.
struct ScanMemo {
  bool valid = false;
  const char* from = nullptr;
  const char* end = nullptr;
  const char* found = nullptr;  // nullptr: nothing before `end`
  // True and *result set when the memo answers a scan of [query_from, query_end).
  bool Lookup(const char* query_from, const char* query_end, const char** result) const {
    if (!valid || query_from < from) return false;
    if (found != nullptr) {
      if (query_from > found) return false;
      *result = found < query_end ? found : nullptr;
      return true;
    }
    if (query_end > end) return false;
    *result = nullptr;
    return true;
  }
  void Store(const char* query_from, const char* query_end, const char* result) {
    valid = true, from = query_from, end = query_end, found = result;
  }
};

// ---- blocks ----------------------------------------------------------------

// A fence run: the fence character and how many times it stands.
struct Fence {
  char c = 0;
  std::size_t count = 0;
  bool operator==(const Fence&) const = default;
  explicit operator bool() const { return count != 0; }
};

// Remembers, per fence run, the first closing line found at or after a
// position of one buffer. A buffer holds few kinds of fence run: the first
// few have a slot each, the rest go into a hash map. Reset: made fresh for
// each buffer.
class FenceMemo {
 public:
  // Start of the first closing line for `fence` at or after `from` (a line
  // start) before `end`, or nullptr.
  const char* FindClosing(Fence fence, const char* from, const char* end);

 private:
  struct Entry {
    std::uint64_t key;
    const char* from;
    const char* found;
  };
  static constexpr std::size_t kSlots = 4;
  std::array<Entry, kSlots> slots_;  // the first `used_` are set
  std::size_t used_ = 0;
  std::unordered_map<std::uint64_t, Entry> more_;
};

// The memos of one block buffer: made fresh by each call that parses or
// pre-scans a buffer of blocks, dropped with it.
struct BlockMemos {
  FenceMemo fences;
  // HTML blocks: the closing tags, comment and CDATA ends searched for.
  ForwardFinder close_tag_start{"</"};
  ForwardFinder comment_end{"-->"};
  ForwardFinder cdata_end{"]]>"};
  // The first qualifying closing tag per block tag: search start and result.
  // An entry is set when its bit in `html_valid` is; the entries are left
  // unset until then, as most buffers hold no HTML block.
  struct HtmlEntry {
    const char* from;
    const char* close;   // start of "</name>", nullptr when none
    std::size_t length;  // bytes from close to the end of the block
  };
  std::array<HtmlEntry, kBlockTagCount> html;
  std::uint64_t html_valid = 0;
  static_assert(kBlockTagCount <= 64);
};

// ---- inline content --------------------------------------------------------
// Every memo below is reset when a top-level inline buffer (a paragraph,
// heading, cell or tight item text) begins; inline buffers nested in it
// (emphasis, link text) are slices of it and share the memos.

// A bracket "[" of the inline buffer and the "]" that closes it.
struct Bracket {
  std::uint32_t open;
  std::uint32_t close;  // valid when matched
  std::uint32_t newlines_before;
  bool matched;
  bool has_newline;
};

// Links: the brackets paired in one pass, and where link titles and URLs end.
// The first few bracket and URL searches of a buffer scan forward directly,
// a bounded stretch each, which is cheaper than the tables for a few links;
// a search that would go further, and every one after the first few, uses
// the tables.
struct LinkMemo {
  static constexpr int kDirectScans = 8;
  static constexpr std::size_t kDirectScanBytes = 256;
  int direct_bracket_scans = kDirectScans;
  int direct_url_scans = kDirectScans;
  bool brackets_built = false;
  std::vector<Bracket> brackets;
  ScanMemo title_end;
  // Where inline link URLs end: the quotes and parentheses that a URL scan
  // stops at or counts, those after a backslash left out, with the paren
  // depth before each; a min tree over them finds the first stop after any
  // start in logarithmic time.
  struct UrlStops {
    bool built = false;
    std::vector<std::uint32_t> pos;
    std::vector<std::int32_t> value;        // quote: lowest; ")": depth before; "(": highest
    std::vector<std::int32_t> depth_after;  // paren depth after each
    std::vector<std::int32_t> tree;
    std::size_t leaves = 0;
  } url_stops;

  void Reset() {
    direct_bracket_scans = direct_url_scans = kDirectScans;
    brackets_built = false;
    brackets.clear();
    title_end = ScanMemo{};
    url_stops.built = false;
  }
};

// Code spans: no backtick run longer than `longest_run` follows `from`
// before `end`; and the backtick run counted last.
struct CodeSpanMemo {
  bool valid = false;
  const char* from = nullptr;
  const char* end = nullptr;
  std::size_t longest_run = 0;
  const char* run_start = nullptr;
  const char* run_end = nullptr;

  void Reset() { valid = false, run_start = run_end = nullptr; }
};

// Emphasis: a search for a closer of kind k (single, double, triple) of
// marker m ("*", "_", "~") that started at `from` found none before `end`.
// A later opener's candidates are a suffix of the earlier ones, so it
// finds none either.
struct EmphasisMemo {
  struct Miss {
    const char* from = nullptr;
    const char* end = nullptr;
  };
  std::array<std::array<Miss, 3>, 3> miss{};

  void Reset() { miss = {}; }
};

// Angle-bracket forms: where URL autolinks and inline comments end.
struct AngleMemo {
  ScanMemo autolink_end;
  ForwardFinder comment_end{"-->"};

  void Reset() {
    autolink_end = ScanMemo{};
    comment_end.Reset();
  }
};

// Bare URLs.
struct BareUrlMemo {
  // The last "<" at or before `lt_query` in the buffer at `lt_slice`,
  // nullptr when none.
  const char* lt_slice = nullptr;
  const char* lt_query = nullptr;
  const char* lt_found = nullptr;
  // Raw-anchor match at `anchor_start` in a buffer ending at `anchor_end`,
  // -1 when none.
  const char* anchor_start = nullptr;
  const char* anchor_end = nullptr;
  long anchor_length = -1;
  // Bracket balance along the current line, for the end of bare URLs: at
  // `bal_pos` of the buffer starting at `bal_slice`, balance and lowest
  // balance since the line start for (), [] and {}.
  const char* bal_slice = nullptr;
  const char* bal_pos = nullptr;
  std::array<long, 3> balance{};
  std::array<long, 3> lowest{};

  void Reset() {
    lt_slice = lt_query = lt_found = nullptr;
    anchor_start = nullptr;
    bal_slice = bal_pos = nullptr;
  }
};

// The memos of one top-level inline buffer [base, end).
struct InlineMemos {
  const char* base = nullptr;
  const char* end = nullptr;
  ByteFinder bytes;
  LinkMemo links;
  CodeSpanMemo code_spans;
  EmphasisMemo emphasis;
  AngleMemo angles;
  BareUrlMemo bare_urls;

  void Reset(std::string_view data) {
    base = data.data(), end = data.data() + data.size();
    bytes.Reset();
    links.Reset();
    code_spans.Reset();
    emphasis.Reset();
    angles.Reset();
    bare_urls.Reset();
  }
};

}  // namespace inkfold::markdown::detail

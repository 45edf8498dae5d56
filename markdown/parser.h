#pragma once
// Internal to the Markdown parser: its per-call state and the stages split
// over normalize.cpp (line ends, tabs, reference definitions), block_parser.cpp,
// table.cpp and inline_parser.cpp. The parser knows no HTML: it hands every
// element to the hooks of a Renderer.
//
// Buffers handed to Block always end in LF. Positions that memos remember
// are pointers into the buffer being parsed; every memo belongs to one
// buffer and is dropped with it, so a memo never sees another buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/hooks.h"

namespace inkfold::markdown::detail {

// Parsing depth: the document, each block container and each inline content
// add a level; content that would be parsed deeper is left out. The cap
// bounds recursion and the copies that nested containers make.
inline constexpr int kMaxNesting = 16;

// Byte classes.
inline constexpr auto kIsSpace = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(" \t\n\r\f\v")) t[c] = true;
  return t;
}();
inline constexpr auto kIsAlnum = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();
inline constexpr auto kIsLetter = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();
// The 32 printable ASCII characters that are neither letters, digits nor space.
inline constexpr auto kIsPunct = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~")) t[c] = true;
  return t;
}();
static_assert(kIsSpace.size() == 256 && kIsAlnum.size() == 256 && kIsPunct.size() == 256);

inline bool isSpace(char c) { return kIsSpace[static_cast<unsigned char>(c)]; }
inline bool isAlnum(char c) { return kIsAlnum[static_cast<unsigned char>(c)]; }
inline bool isLetter(char c) { return kIsLetter[static_cast<unsigned char>(c)]; }
inline bool isPunct(char c) { return kIsPunct[static_cast<unsigned char>(c)]; }

inline constexpr int kBlockTagCount = 38;

// Appends the lower-case form of a reference id: letters take their simple
// lower-case mapping; bytes that are not UTF-8 stay as they are.
void LowerId(std::string& out, std::string_view id);

// Finds a needle in [from, end) and remembers the answer, so that a series
// of searches moving forward through one buffer costs linear time in all.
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

// A fence run: the fence character and how many times it stands.
struct Fence {
  char c = 0;
  std::size_t count = 0;
  bool operator==(const Fence&) const = default;
  explicit operator bool() const { return count != 0; }
};

// Remembers, per fence run, the first closing line found at or after a
// position of one buffer.
class FenceMemo {
 public:
  // Start of the first closing line for `fence` at or after `from` (a line
  // start) before `end`, or nullptr.
  const char* FindClosing(Fence fence, const char* from, const char* end);

 private:
  struct Entry {
    const char* from;
    const char* found;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// Memos of one Block call.
struct BlockFrame {
  FenceMemo fences;
  ForwardFinder close_tag_start{"</"};
  ForwardFinder comment_end{"-->"};
  ForwardFinder cdata_end{"]]>"};
  // First qualifying closing tag per block tag: search start and result.
  struct HtmlEntry {
    const char* from = nullptr;
    const char* close = nullptr;  // start of "</name>", nullptr when none
    std::size_t length = 0;       // bytes from close to the end of the block
    bool valid = false;
  };
  std::array<HtmlEntry, kBlockTagCount> html;
};

// Finds single bytes, one memo per byte value; Reset forgets them all.
class ByteFinder {
 public:
  const char* Find(char c, const char* from, const char* end);
  void Reset() { ++generation_; }

 private:
  struct Entry {
    std::uint32_t generation = 0;
    const char* from = nullptr;
    const char* end = nullptr;
    const char* found = nullptr;
  };
  std::array<Entry, 256> entries_{};
  std::uint32_t generation_ = 1;
};

// The result of one forward scan whose stopping rule depends only on the
// bytes from its start on (a backslash skips the byte after it, and scans
// never start just after a backslash): a later scan that starts inside the
// scanned stretch ends where this one ended.
struct ScanMemo {
  bool valid = false;
  const char* from = nullptr;
  const char* end = nullptr;
  const char* found = nullptr;  // nullptr: nothing before `end`
  // True and *found set when the memo answers a scan of [from, end).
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

// A bracket "[" of the inline buffer and the "]" that closes it.
struct Bracket {
  std::uint32_t open;
  std::uint32_t close;  // valid when matched
  std::uint32_t newlines_before;
  bool matched;
  bool has_newline;
};

// Scratch space of one top-level inline call (a paragraph, heading, cell or
// tight list item) and of all the inline calls nested in it.
struct InlineScratch {
  const char* base = nullptr;
  const char* end = nullptr;
  ByteFinder bytes;
  bool brackets_built = false;
  std::vector<Bracket> brackets;
  ScanMemo title_end, autolink_end;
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
  // Code spans: no backtick run longer than `longest_run` follows `from`.
  bool code_valid = false;
  const char* code_from = nullptr;
  const char* code_end = nullptr;
  std::size_t longest_run = 0;
  const char* run_start = nullptr;  // the last backtick run counted
  const char* run_end = nullptr;
  ForwardFinder comment_end{"-->"};
  // Emphasis: a search for a closer of kind k (single, double, triple) of
  // marker m ("*", "_", "~") that started at `from` found none before `end`.
  // A later opener's candidates are a suffix of the earlier ones, so it
  // finds none either.
  struct EmphasisMiss {
    const char* from = nullptr;
    const char* end = nullptr;
  };
  std::array<std::array<EmphasisMiss, 3>, 3> emphasis_miss{};
  // The last "<" at or before `lt_query`, nullptr when none.
  const char* lt_slice = nullptr;
  const char* lt_query = nullptr;
  const char* lt_found = nullptr;
  // Raw-anchor match at `anchor_start`, -1 when none.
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

  void Reset(std::string_view data) {
    base = data.data(), end = data.data() + data.size();
    bytes.Reset();
    brackets_built = false;
    brackets.clear();
    title_end = autolink_end = ScanMemo{};
    url_stops.built = false;
    code_valid = false;
    run_start = run_end = nullptr;
    comment_end.Reset();
    emphasis_miss = {};
    lt_slice = lt_query = lt_found = nullptr;
    anchor_start = nullptr;
    bal_slice = bal_pos = nullptr;
  }
};

// Strings reused across the elements of one call.
class BufferPool {
 public:
  std::string Take() {
    if (free_.empty()) return {};
    std::string s = std::move(free_.back());
    free_.pop_back();
    s.clear();
    return s;
  }
  void Give(std::string&& s) { free_.push_back(std::move(s)); }

 private:
  std::vector<std::string> free_;
};

// A pooled buffer, given back when it goes out of scope.
class PooledBuffer {
 public:
  explicit PooledBuffer(BufferPool& pool) : pool_(pool), s_(pool.Take()) {}
  ~PooledBuffer() { pool_.Give(std::move(s_)); }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  std::string& operator*() { return s_; }
  std::string* operator->() { return &s_; }

 private:
  BufferPool& pool_;
  std::string s_;
};

struct Reference {
  std::string_view link;
  std::string_view title;
};

// The opening line of a fenced code block: its length with LF, 0 if none.
std::size_t OpeningFence(std::string_view data, Fence* fence, std::string_view* info);
// Length of a complete fenced code block at the start of `data`, 0 if none;
// renders it through `renderer` when `out` is set.
std::size_t FencedCodeBlock(Renderer* renderer, std::string* out, std::string_view data, FenceMemo& memo);

// Length of the HTML block at the start of `data` (a line beginning with
// "<" at the start of a block), its trailing blank line included; 0 if none.
std::size_t HtmlBlockSize(std::string_view data, BlockFrame& frame);

class Parser {
 public:
  explicit Parser(Renderer& renderer) : renderer_(renderer) {}
  std::string Run(std::string_view document);

 private:
  // normalize.cpp
  void normalize(std::string_view document);
  std::size_t takeReference(std::string_view data);

  // block_parser.cpp
  void block(std::string& out, std::string_view data);
  std::size_t prefixHeader(std::string& out, std::string_view data);
  std::size_t html(std::string& out, std::string_view data, BlockFrame& frame);
  std::size_t code(std::string& out, std::string_view data);
  std::size_t quote(std::string& out, std::string_view data);
  std::size_t list(std::string& out, std::string_view data, int flags);
  std::size_t listItem(std::string& out, std::string_view data, int& flags);
  std::size_t paragraph(std::string& out, std::string_view data, BlockFrame& frame);
  void renderParagraph(std::string& out, std::string_view data);

  // table.cpp
  std::size_t table(std::string& out, std::string_view data);
  std::size_t tableHeader(std::string& out, std::string_view data, std::vector<Alignment>& columns);
  void tableRow(std::string& out, std::string_view data, const std::vector<Alignment>& columns, bool header);

  // inline_parser.cpp
 public:
  void Inline(std::string& out, std::string_view data);

 private:
  // The text of one Inline call not yet handed to NormalText: data[begin,
  // end), after `held_spaces` spaces that a construct writing nothing left
  // behind. A construct writes it, less the bytes that belong to the
  // construct, just before its own output; nothing written is taken back.
  struct PendingText {
    std::string_view data;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t held_spaces = 0;
  };
  // Writes the pending text less its last `drop` bytes; it is then empty.
  void flushText(std::string& out, std::size_t drop);
  // Writes the pending text but its trailing spaces, which stay held.
  void holdTrailingSpaces(std::string& out);

  std::size_t emphasis(std::string& out, std::string_view data, std::size_t offset);
  std::size_t helperEmphasis(std::string& out, std::string_view data, char c);
  std::size_t helperDoubleEmphasis(std::string& out, std::string_view data, char c);
  std::size_t helperTripleEmphasis(std::string& out, std::string_view data, std::size_t offset, char c);
  std::size_t findEmphChar(std::string_view data, char c);
  std::size_t codeSpan(std::string& out, std::string_view data, std::size_t offset);
  std::size_t lineBreak(std::string& out, std::string_view data, std::size_t offset);
  std::size_t link(std::string& out, std::string_view data, std::size_t offset);
  std::size_t leftAngle(std::string& out, std::string_view data, std::size_t offset);
  std::size_t escape(std::string& out, std::string_view data, std::size_t offset);
  std::size_t entity(std::string& out, std::string_view data, std::size_t offset);
  std::size_t autoLink(std::string& out, std::string_view data, std::size_t offset);
  std::size_t inlineComment(std::string_view data);
  std::size_t tagLength(std::string_view data, int* autolink);
  const Reference* findReference(std::string_view id);
  void buildBrackets();
  const char* urlEnd(const char* from, const char* end);
  bool matchBracket(const char* open, const char* end, std::size_t* close, bool* has_newline);
  void unescapeInto(std::string& out, std::string_view text);
  bool closedBeforeUrl(std::string_view data, std::size_t url_start, std::size_t pending, char open);

  Renderer& renderer_;
  std::string text_;  // the normalised document
  std::string lf_text_;
  std::unordered_map<std::string, Reference> refs_;
  int nesting_ = 0;
  int inline_depth_ = 0;
  bool inside_link_ = false;
  InlineScratch scratch_;
  PendingText* pending_ = nullptr;  // of the innermost Inline call
  BufferPool pool_;
  std::string id_scratch_;
  std::string id_key_;
  std::size_t longest_id_ = 0;  // bytes of the longest lower-cased id
};

}  // namespace inkfold::markdown::detail

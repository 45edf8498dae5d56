#pragma once
// Internal to the Markdown parser: its per-call state and the stages split
// over normalize.cpp (line ends, tabs, reference definitions), block_parser.cpp,
// pipe_table.cpp and inline_parser.cpp. The parser knows no HTML: it hands every
// element to the hooks of a Renderer.
//
// Buffers handed to block() always end in LF. The search memos that keep
// parsing linear are in scan_memo.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "markdown/hooks.h"
#include "markdown/scan_memo.h"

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

// Appends the lower-case form of a reference id: letters take their simple
// lower-case mapping; bytes that are not UTF-8 stay as they are.
void LowerId(std::string& out, std::string_view id);

// Buffers reused across the elements of one call: strings for the text an
// element is made from, PageOuts for what is rendered. Buffers are taken
// and given back in last-in first-out order (each lives in one scope), so
// a pool is a stack: taking one is an index bump, and each keeps the room
// it grew for the elements that later take its place. The buffers stand in
// a deque, which never moves them; the first levels are found through a
// fixed array.
template <typename Buffer>
class BufferPool {
 public:
  // PageOuts are made for `writing`.
  explicit BufferPool(Writing* writing = nullptr) : writing_(writing) {}

  Buffer& Take() {
    Buffer* s = top_ < kHeld ? held_[top_] : nullptr;
    if (s == nullptr) s = &make(top_);
    if (++top_ > used_) firstUse(*s);
    clear(*s);
    return *s;
  }
  void Give() { --top_; }

 private:
  static constexpr std::size_t kHeld = 16;
  static constexpr std::size_t kInitialBytes = 256;
  // Kept out of line, so that taking a buffer stays a few instructions.
  [[gnu::noinline]] Buffer& make(std::size_t i) {
    while (buffers_.size() <= i) {
      if constexpr (std::is_same_v<Buffer, PageOut>) {
        buffers_.emplace_back(*writing_);
      } else {
        buffers_.emplace_back();
      }
      if (buffers_.size() <= kHeld) held_[buffers_.size() - 1] = &buffers_.back();
    }
    return buffers_[i];
  }
  // The first buffers (cells, rows, items, spans) get room for a short
  // element the first time they are taken, which spares their first
  // doublings; buffers of deeper nesting grow as they need.
  [[gnu::noinline]] void firstUse(Buffer& s) {
    used_ = top_;
    if (top_ > kHeld / 2) return;
    if constexpr (std::is_same_v<Buffer, PageOut>) {
      s.Reserve(kInitialBytes);
    } else {
      s.reserve(kInitialBytes);
    }
  }
  static void clear(Buffer& s) {
    if constexpr (std::is_same_v<Buffer, PageOut>) {
      s.Clear();
    } else {
      s.clear();
    }
  }
  Writing* writing_;
  std::array<Buffer*, kHeld> held_{};
  std::deque<Buffer> buffers_;
  std::size_t top_ = 0;
  std::size_t used_ = 0;  // the most buffers taken at once so far
};

// A pooled buffer, given back when it goes out of scope.
template <typename Buffer>
class Pooled {
 public:
  explicit Pooled(BufferPool<Buffer>& pool) : pool_(pool), s_(pool.Take()) {}
  ~Pooled() { pool_.Give(); }
  Pooled(const Pooled&) = delete;
  Pooled& operator=(const Pooled&) = delete;
  Buffer& operator*() { return s_; }
  Buffer* operator->() { return &s_; }

 private:
  BufferPool<Buffer>& pool_;
  Buffer& s_;
};
using PooledBuffer = Pooled<std::string>;
using PooledOut = Pooled<PageOut>;

struct Reference {
  std::string_view link;
  std::string_view title;
};

// Whether `data` may open a fence: up to 3 spaces, then a backtick or a
// tilde. Most block starts do not, and need not be looked at further.
inline bool MayOpenFence(std::string_view data) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  return i < data.size() && (data[i] == '`' || data[i] == '~');
}

// The opening line of a fenced code block: its length with LF, 0 if none.
std::size_t OpeningFence(std::string_view data, Fence* fence, std::string_view* info);
// Length of a complete fenced code block at the start of `data`, 0 if none;
// renders it through `renderer` when `out` is set.
std::size_t FencedCodeBlock(Renderer* renderer, PageOut* out, std::string_view data,
                            FenceMemo& memo);

// Length of the HTML block at the start of `data` (a line beginning with
// "<" at the start of a block), its trailing blank line included; 0 if none.
std::size_t HtmlBlockSize(std::string_view data, BlockMemos& memos);

class Parser {
 public:
  // `writing` is how the output buffers write; it outlives the parser.
  Parser(Renderer& renderer, Writing& writing)
      : renderer_(renderer), outs_(&writing), out_(writing) {}
  std::string Run(std::string_view document);
  // Like Run, but hands the output to `flush` between top-level blocks once
  // at least `flush_bytes` have gathered; `flush` takes what it consumes out
  // of the buffer it is given, and returns false to stop the parse there.
  // Returns what is left at the end.
  std::string Run(std::string_view document, std::size_t flush_bytes,
                  const std::function<bool(PageOut&)>& flush);
  // The same for a document the parser may rewrite: it is normalised in its
  // own buffer, which the parser keeps until it is destroyed.
  std::string Run(std::string&& document, std::size_t flush_bytes,
                  const std::function<bool(PageOut&)>& flush);
  // The same parse a step at a time: Start normalises the document and
  // begins the output; Resume parses on until `flush` calls Pause() and
  // returns false (false: there is more to parse), or to the end of the
  // document (true). The output gathers in output(), which `flush` is
  // given between top-level blocks.
  void Start(std::string_view document, std::size_t flush_bytes,
             const std::function<bool(PageOut&)>& flush);
  void Start(std::string&& document, std::size_t flush_bytes,
             const std::function<bool(PageOut&)>& flush);
  bool Resume();
  void Pause() { pausing_ = true; }
  PageOut& output() { return out_; }
  // After each top-level block, `redo` (when set) is given the output and
  // where the block's output began in it; when it returns true the block is
  // parsed again from there (it has taken back what it wants to).
  void SetRedo(const std::function<bool(PageOut&, std::size_t)>* redo) { redo_ = redo; }

 private:
  // A line of doc_ whose tabs normalize expanded: where it stands, its bytes
  // before (without the line end), and the column of its fence.
  struct TabbedLine {
    std::size_t at;
    std::string_view original;
    std::size_t fence_column;
  };

  // normalize.cpp
  void normalize(std::string_view document);
  void normalize(std::string&& document);
  std::size_t normalizeLines(std::string_view src, bool owned, std::size_t growth, bool dry);
  std::size_t takeReference(std::string_view data, bool dry);
  std::string_view keepBytes(std::string_view bytes);

  // block_parser.cpp
  void begin(std::size_t flush_bytes, const std::function<bool(PageOut&)>& flush);
  void block(PageOut& out, std::string_view data);
  std::size_t prefixHeader(PageOut& out, std::string_view data);
  std::size_t html(PageOut& out, std::string_view data, BlockMemos& memos);
  std::size_t code(PageOut& out, std::string_view data);
  std::size_t quote(PageOut& out, std::string_view data);
  std::size_t list(PageOut& out, std::string_view data, int flags);
  std::size_t listItem(PageOut& out, std::string_view data, int& flags);
  // The line of doc_ at `line` when it is one of tabbed_lines_, else nullptr.
  const TabbedLine* tabbedLine(const char* line);
  std::size_t paragraph(PageOut& out, std::string_view data, BlockMemos& memos);
  void renderParagraph(PageOut& out, std::string_view data);

  // pipe_table.cpp
  std::size_t table(PageOut& out, std::string_view data);
  std::size_t tableHeader(std::string_view data, std::vector<Alignment>& columns);
  void tableRow(PageOut& out, std::string_view data, const std::vector<Alignment>& columns,
                bool header);

  // inline_parser.cpp
 public:
  void Inline(PageOut& out, std::string_view data);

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
  // The renderer, for a hook that writes an inline element, counted: a
  // span's content is empty when no element was handed on for it. The bytes
  // written do not tell, as a renderer may write author HTML as nothing (the
  // one that writes the page sanitized does) and the content still holds it.
  // Every hook writes something of its element, and a span is handed on only
  // when its content holds something.
  Renderer& element() {
    ++elements_;
    return renderer_;
  }
  // Writes the pending text less its last `drop` bytes; it is then empty.
  void flushText(PageOut& out, std::size_t drop);
  // Writes the pending text but its trailing spaces, which stay held.
  void holdTrailingSpaces(PageOut& out);

  std::size_t emphasis(PageOut& out, std::string_view data, std::size_t offset);
  // The span after an opening run of one, two or three markers `c`: finds
  // its closing run, renders the span and returns the bytes it took after
  // the opening run, or 0 when it has none.
  std::size_t singleMarkerSpan(PageOut& out, std::string_view data, char c);
  std::size_t doubleMarkerSpan(PageOut& out, std::string_view data, char c);
  std::size_t tripleMarkerSpan(PageOut& out, std::string_view data, std::size_t offset, char c);
  std::size_t nextMarker(std::string_view data, char c);
  std::size_t codeSpan(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t lineBreak(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t link(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t leftAngle(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t escape(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t entity(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t autoLink(PageOut& out, std::string_view data, std::size_t offset);
  std::size_t inlineComment(std::string_view data);
  std::size_t tagLength(std::string_view data, int* autolink);
  const Reference* findReference(std::string_view id);
  void buildBrackets();
  const char* urlEnd(const char* from, const char* end);
  bool matchBracket(const char* open, const char* end, std::size_t* close, bool* has_newline);
  void unescapeInto(std::string& out, std::string_view text);
  bool closedBeforeUrl(std::string_view data, std::size_t url_start, std::size_t pending,
                       char open);

  Renderer& renderer_;
  const std::function<bool(PageOut&)>* flush_ = nullptr;  // of the running Run, if it flushes
  const std::function<bool(PageOut&, std::size_t)>* redo_ = nullptr;
  std::size_t flush_bytes_ = 0;
  BufferPool<PageOut> outs_;
  PageOut out_;              // the output of a flushing parse
  bool pausing_ = false;     // `flush` asked the parse to pause
  std::size_t top_pos_ = 0;  // where the top level goes on after a pause
  BlockMemos top_memos_;
  std::string_view doc_;          // the normalised document: the caller's bytes or text_
  std::string text_;              // the normalised document when it differs from the caller's,
                                  // or the caller's own buffer handed over
  bool in_place_ = false;         // whether normalize changes text_ in place
  std::deque<std::string> kept_;  // of keepBytes
  std::unordered_map<std::string, Reference> refs_;
  int nesting_ = 0;
  int inline_depth_ = 0;
  std::uint64_t elements_ = 0;  // inline elements handed to the renderer so far
  bool inside_link_ = false;
  InlineMemos memos_;
  PendingText* pending_ = nullptr;  // of the innermost Inline call
  BufferPool<std::string> pool_;
  struct BracketScratch {
    std::vector<std::uint32_t> open;
    std::vector<std::uint32_t> virtuals;
    std::vector<std::uint32_t> virtual_depth;
  } bracket_scratch_;  // of buildBrackets
  // Of table: not reentrant, as cells hold no blocks.
  std::vector<Alignment> table_columns_;
  std::string id_scratch_;
  std::string id_key_;
  std::size_t longest_id_ = 0;  // bytes of the longest lower-cased id

  // Of listItem: the nesting of the blocks that hold an item's nested list
  // (0: none), and the spaces the lines of its items owe.
  int region_nesting_ = 0;
  std::size_t region_owed_ = 0;

  // The lines between a fence indented 4 columns or more and its closing
  // line that normalize expanded tabs in, in document order. A list item
  // whose fenced block holds them gives them back their tabs.
  std::vector<TabbedLine> tabbed_lines_;
  std::size_t tabbed_next_ = 0;  // of tabbedLine: the first entry not yet asked for
};

}  // namespace inkfold::markdown::detail

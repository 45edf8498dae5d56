// Inline recognition: emphasis, strikethrough, code spans, line breaks,
// links and images, raw tags and angle autolinks, escapes, entities and bare
// URLs. Every handler gets the whole inline buffer and the offset of its
// trigger byte, and returns how many bytes it consumed (0: the byte is text).
//
// Scans that could run to the end of the buffer from many openers (brackets,
// code spans, link ends, tag ends, comment ends, the raw anchor around a bare
// URL) go through the memos of scan_memo.h, so a paragraph costs linear time.

#include <re2/re2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/text/byte_scan.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/parser.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown::detail {
namespace {

enum Trigger : unsigned char {
  kNone = 0,
  kEmphasis,
  kCodeSpan,
  kLineBreak,
  kLink,
  kLeftAngle,
  kEscape,
  kEntity,
  kAutoLink,
};

constexpr auto kTrigger = [] {
  std::array<unsigned char, 256> t{};
  t['*'] = t['_'] = t['~'] = kEmphasis;
  t['`'] = kCodeSpan;
  t['\n'] = kLineBreak;
  t['['] = kLink;
  t['<'] = kLeftAngle;
  t['\\'] = kEscape;
  t['&'] = kEntity;
  t[':'] = kAutoLink;
  return t;
}();

// The 21 characters a backslash escapes.
constexpr auto kEscapable = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\`*_{}[]()#+-.!:|&<>~")) t[c] = true;
  return t;
}();

constexpr std::size_t npos = std::string_view::npos;

// How far the inline loop and the closer search look one byte at a time
// before they search. Each step starts from the last one's hit, so where
// runs between hits are short the hit's position is what the work waits
// on: found through a predicted branch it is known at once, while from a
// 16-byte compare or memchr it is known only once that load and compare
// are done, step after step.
constexpr std::size_t kNearTrigger = 3;
constexpr std::size_t kNearMarker = 4;

// The first byte at or after `from` that kTrigger marks, or data.size().
std::size_t nextTrigger(std::string_view data, std::size_t from) {
  const std::size_t near_end = std::min(data.size(), from + kNearTrigger);
  for (; from < near_end; ++from) {
    if (kTrigger[static_cast<unsigned char>(data[from])] != kNone) return from;
  }
  return text::FindFirstOf<'*', '_', '~', '`', '\n', '[', '<', '\\', '&', ':'>(data, from);
}

enum AutoLinkType { kNotAutoLink = 0, kAutoLinkNormal, kAutoLinkEmail };

bool isEndOfLink(char c) { return isSpace(c) || c == '<'; }

// "http://", "https://", "ftp://" or "mailto://" in any letter case, then a
// letter or digit.
bool isSafeLink(std::string_view link) {
  for (std::string_view prefix : {"http://", "https://", "ftp://", "mailto://"}) {
    if (link.size() <= prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) {
      char c = link[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == prefix[i];
    }
    if (same && isAlnum(link[prefix.size()])) return true;
  }
  return false;
}

// Whether link[0, end) ends in "&" plus 2 to 5 lower-case letters plus ";".
bool endsWithEntity(std::string_view link, std::size_t end) {
  if (end == 0 || link[end - 1] != ';') return false;
  std::size_t letters = 0;
  std::size_t i = end - 1;
  while (i > 0 && link[i - 1] >= 'a' && link[i - 1] <= 'z' && letters < 6) --i, ++letters;
  return letters >= 2 && letters <= 5 && i > 0 && link[i - 1] == '&';
}

// Length of "addr>" after the first "@" of an e-mail autolink, 0 if none.
std::size_t mailtoLength(std::string_view data) {
  int at = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (isAlnum(c)) continue;
    switch (c) {
      case '@':
        ++at;
        break;
      case '-':
      case '.':
      case '_':
        break;
      case '>':
        return at == 1 ? i + 1 : 0;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace

void Parser::Inline(PageOut& out, std::string_view data) {
  if (nesting_ >= kMaxNesting) return;
  // Text with no byte that may start a construct (a table cell, a short
  // heading or item) is one run of text, with nothing to set up for it.
  std::size_t i = text::FindFirstOf<'*', '_', '~', '`', '\n', '[', '<', '\\', '&', ':'>(data, 0);
  if (i == data.size()) {
    if (!data.empty()) element().NormalText(out, data);
    return;
  }
  ++nesting_;
  if (inline_depth_++ == 0) memos_.Reset(data);
  PendingText pending{data};
  PendingText* const outer = pending_;
  pending_ = &pending;

  while (i < data.size()) {
    // The bytes that kTrigger marks; runs of them are common enough to be
    // tried one by one first.
    unsigned char trigger = kTrigger[static_cast<unsigned char>(data[i])];
    if (trigger == kNone) {
      i = nextTrigger(data, i + 1);
      pending.end = i;
      if (i >= data.size()) break;
      trigger = kTrigger[static_cast<unsigned char>(data[i])];
    } else {
      pending.end = i;
    }

    std::size_t consumed = 0;
    switch (trigger) {
      case kEmphasis:
        consumed = emphasis(out, data, i);
        break;
      case kCodeSpan:
        consumed = codeSpan(out, data, i);
        break;
      case kLineBreak:
        consumed = lineBreak(out, data, i);
        break;
      case kLink:
        consumed = link(out, data, i);
        break;
      case kLeftAngle:
        consumed = leftAngle(out, data, i);
        break;
      case kEscape:
        consumed = escape(out, data, i);
        break;
      case kEntity:
        consumed = entity(out, data, i);
        break;
      case kAutoLink:
        consumed = autoLink(out, data, i);
        break;
      default:
        break;
    }
    if (consumed == 0) {
      ++i;  // the trigger byte is text
      continue;
    }
    // A construct that wrote nothing still ends the text before it; its
    // trailing spaces stay held, as a line end may yet drop them.
    if (pending.begin < pending.end) holdTrailingSpaces(out);
    i = std::min(i + consumed, data.size());
    pending.begin = pending.end = i;
  }
  pending.end = data.size();
  flushText(out, 0);

  pending_ = outer;
  --inline_depth_;
  --nesting_;
}

void Parser::flushText(PageOut& out, std::size_t drop) {
  PendingText& p = *pending_;
  if (p.held_spaces > 0) {
    static constexpr std::string_view kSpaces = "                                ";
    for (std::size_t n = p.held_spaces; n > 0;) {
      const std::size_t chunk = std::min(n, kSpaces.size());
      element().NormalText(out, kSpaces.substr(0, chunk));
      n -= chunk;
    }
    p.held_spaces = 0;
  }
  if (p.end - p.begin > drop)
    element().NormalText(out, p.data.substr(p.begin, p.end - p.begin - drop));
  p.begin = p.end;
}

void Parser::holdTrailingSpaces(PageOut& out) {
  PendingText& p = *pending_;
  std::size_t spaces = 0;
  while (spaces < p.end - p.begin && p.data[p.end - 1 - spaces] == ' ') ++spaces;
  if (spaces == p.end - p.begin) {
    p.held_spaces += spaces;
  } else {
    flushText(out, spaces);
    p.held_spaces = spaces;
  }
  p.begin = p.end;
}

// ---- emphasis and strikethrough ------------------------------------------

std::size_t Parser::emphasis(PageOut& out, std::string_view data, std::size_t offset) {
  data = data.substr(offset);
  const char c = data[0];
  std::size_t ret;
  const int marker = c == '*' ? 0 : c == '_' ? 1 : 2;
  // Runs the closer search of one kind unless an earlier opener's search
  // already found nothing up to this buffer's end.
  auto search = [&](int kind, std::size_t from, auto&& helper) -> std::size_t {
    EmphasisMemo::Miss& miss = memos_.emphasis.miss[kind][marker];
    const char* const start = data.data() + from;
    const char* const stop = data.data() + data.size();
    if (miss.from != nullptr && miss.from <= start && miss.end == stop) return 0;
    const std::size_t found = helper();
    if (found == 0) miss = {start, stop};
    return found;
  };

  if (data.size() > 2 && data[1] != c) {
    // White space cannot follow an opening marker; strikethrough needs "~~".
    if (c == '~' || isSpace(data[1])) return 0;
    if ((ret = search(0, 1, [&] { return singleMarkerSpan(out, data.substr(1), c); })) == 0)
      return 0;
    return ret + 1;
  }
  if (data.size() > 3 && data[1] == c && data[2] != c) {
    if (isSpace(data[2])) return 0;
    if ((ret = search(1, 2, [&] { return doubleMarkerSpan(out, data.substr(2), c); })) == 0)
      return 0;
    return ret + 2;
  }
  if (data.size() > 4 && data[1] == c && data[2] == c && data[3] != c) {
    if (c == '~' || isSpace(data[3])) return 0;
    if ((ret = search(2, 3, [&] { return tripleMarkerSpan(out, data, 3, c); })) == 0) return 0;
    return ret + 3;
  }
  return 0;
}

// Offset of the next emphasis marker `c` in `data` after its first byte,
// skipping code spans and links; 0 when there is none.
std::size_t Parser::nextMarker(std::string_view data, char c) {
  const char* const base = data.data();
  const char* const stop = base + data.size();
  auto next = [&](char b, std::size_t from) -> std::size_t {
    if (from >= data.size()) return npos;
    const char* p = memos_.bytes.Find(b, base + from, stop);
    return p == nullptr ? npos : static_cast<std::size_t>(p - base);
  };

  // The first byte is skipped as the marker the search starts from, unless
  // it opens a code span: a span at the start of the content hides its
  // markers like any other.
  std::size_t i = data.empty() || data[0] != '`' ? 1 : 0;
  while (i < data.size()) {
    // The first marker, backtick or "[" from i on: near ones one byte at a
    // time, farther ones through the memo.
    std::size_t at = i;
    const std::size_t near_end = std::min(data.size(), i + kNearMarker);
    while (at < near_end && data[at] != c && data[at] != '`' && data[at] != '[') ++at;
    if (at == near_end) at = std::min({next(c, at), next('`', at), next('[', at)});
    if (at == npos) return 0;
    i = at;
    // An escaped marker does not count.
    if (i > 0 && data[i - 1] == '\\') {
      ++i;
      continue;
    }
    if (data[i] == c) return i;

    if (data[i] == '`') {
      // Skip a code span. A marker inside it counts only when the span is
      // never closed.
      ++i;
      const std::size_t span_close = next('`', i);
      const std::size_t marker_inside = next(c, i);
      const std::size_t unclosed_answer =
          (marker_inside != npos && (span_close == npos || marker_inside < span_close))
              ? marker_inside
              : 0;
      if (span_close == npos) return unclosed_answer;
      i = span_close + 1;
    } else {
      // Skip a link: its text, then a "(target)" right after it or a
      // "[id]" after blanks. A marker inside the text counts when the link
      // turns out not to be one.
      ++i;
      const std::size_t text_close = next(']', i);
      const std::size_t marker_in_text = next(c, i);
      const std::size_t text_answer =
          (marker_in_text != npos && (text_close == npos || marker_in_text < text_close))
              ? marker_in_text
              : 0;
      if (text_close == npos) return text_answer;
      i = text_close + 1;
      // "(" must follow "]" directly; a reference "[id]" may stand after blanks.
      if (i < data.size() && data[i] != '(') {
        std::size_t j = i;
        while (j < data.size() && (data[j] == ' ' || data[j] == '\n')) ++j;
        if (j < data.size() && data[j] == '[') i = j;
      }
      if (i >= data.size()) return text_answer;
      if (data[i] != '[' && data[i] != '(') {
        if (text_answer > 0) return text_answer;
        continue;
      }
      const char target_open = data[i];
      ++i;
      // The target is taken to end at the next byte equal to its opener.
      const std::size_t target_close = next(target_open, i);
      if (text_answer == 0) {
        const std::size_t marker_in_target = next(c, i);
        if (marker_in_target != npos && (target_close == npos || marker_in_target < target_close)) {
          return marker_in_target;
        }
      }
      if (target_close == npos) return text_answer;
      i = target_close + 1;
    }
  }
  return 0;
}

std::size_t Parser::singleMarkerSpan(PageOut& out, std::string_view data, char c) {
  std::size_t i = 0;
  // Coming from a triple marker: skip one.
  if (data.size() > 1 && data[0] == c && data[1] == c) i = 1;

  while (i < data.size()) {
    const std::size_t length = nextMarker(data.substr(i), c);
    if (length == 0) return 0;
    i += length;
    if (i >= data.size()) return 0;
    if (i + 1 < data.size() && data[i + 1] == c) {
      ++i;
      continue;
    }
    if (data[i] == c && !isSpace(data[i - 1])) {
      // No emphasis inside words: the closer must stand before white
      // space, punctuation or the end.
      if (!(i + 1 == data.size() || isSpace(data[i + 1]) || isPunct(data[i + 1]))) continue;
      PooledOut work(outs_);
      const std::uint64_t before = elements_;
      Inline(*work, data.substr(0, i));
      const bool holds = elements_ != before;
      flushText(out, 0);
      if (holds) element().Emphasis(out, work->written());
      return i + 1;
    }
  }
  return 0;
}

std::size_t Parser::doubleMarkerSpan(PageOut& out, std::string_view data, char c) {
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t length = nextMarker(data.substr(i), c);
    if (length == 0) return 0;
    i += length;
    if (i + 1 < data.size() && data[i] == c && data[i + 1] == c && i > 0 && !isSpace(data[i - 1])) {
      PooledOut work(outs_);
      const std::uint64_t before = elements_;
      Inline(*work, data.substr(0, i));
      if (elements_ != before) {
        flushText(out, 0);
        if (c == '~') {
          element().StrikeThrough(out, work->written());
        } else {
          element().DoubleEmphasis(out, work->written());
        }
      }
      return i + 2;
    }
    ++i;
  }
  return 0;
}

std::size_t Parser::tripleMarkerSpan(PageOut& out, std::string_view whole, std::size_t offset,
                                     char c) {
  std::string_view data = whole.substr(offset);
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t length = nextMarker(data.substr(i), c);
    if (length == 0) return 0;
    i += length;
    // Skip markers that follow white space.
    if (data[i] != c || isSpace(data[i - 1])) continue;

    if (i + 2 < data.size() && data[i + 1] == c && data[i + 2] == c) {
      PooledOut work(outs_);
      const std::uint64_t before = elements_;
      Inline(*work, data.substr(0, i));
      if (elements_ != before) {
        flushText(out, 0);
        element().TripleEmphasis(out, work->written());
      }
      return i + 3;
    }
    if (i + 1 < data.size() && data[i + 1] == c) {
      // A double closer: single emphasis around a strong run.
      length = singleMarkerSpan(out, whole.substr(offset - 2), c);
      return length == 0 ? 0 : length - 2;
    }
    // A single closer: strong emphasis around an emphasised run.
    length = doubleMarkerSpan(out, whole.substr(offset - 1), c);
    return length == 0 ? 0 : length - 1;
  }
  return 0;
}

// ---- code spans and line breaks ------------------------------------------

std::size_t Parser::codeSpan(PageOut& out, std::string_view data, std::size_t offset) {
  data = data.substr(offset);
  InlineMemos& s = memos_;
  const char* const stop = data.data() + data.size();
  std::size_t nb = 0;
  if (s.code_spans.run_start != nullptr && data.data() >= s.code_spans.run_start &&
      data.data() < s.code_spans.run_end && s.code_spans.run_end <= stop) {
    // Inside the run counted last: the rest of a run whose opener failed.
    nb = static_cast<std::size_t>(s.code_spans.run_end - data.data());
  } else {
    while (nb < data.size() && data[nb] == '`') ++nb;
    s.code_spans.run_start = data.data(), s.code_spans.run_end = data.data() + nb;
  }
  const char* const from = data.data() + nb;
  // No run of nb backticks follows: a known miss needs no scan.
  if (s.code_spans.valid && from >= s.code_spans.from && stop <= s.code_spans.end &&
      nb > s.code_spans.longest_run)
    return 0;

  std::size_t run = 0, longest = 0, end = nb;
  for (; end < data.size() && run < nb; ++end) {
    run = data[end] == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  if (run < nb) {
    s.code_spans.valid = true, s.code_spans.from = from, s.code_spans.end = stop,
    s.code_spans.longest_run = longest;
    return 0;
  }

  // Spaces at both ends are dropped; a span of spaces gives nothing.
  std::size_t begin = nb;
  while (begin < end && data[begin] == ' ') ++begin;
  std::size_t finish = end - nb;
  while (finish > begin && data[finish - 1] == ' ') --finish;
  if (begin != finish) {
    flushText(out, 0);
    element().CodeSpan(out, data.substr(begin, finish - begin));
  }
  return end;
}

std::size_t Parser::lineBreak(PageOut& out, std::string_view data, std::size_t offset) {
  // Spaces before a line end never reach the output: the text before them
  // is written now, and the line end starts the next text run.
  PendingText& p = *pending_;
  std::size_t spaces = 0;
  while (spaces < p.end - p.begin && p.data[p.end - 1 - spaces] == ' ') ++spaces;
  if (spaces == p.end - p.begin) p.held_spaces = 0;
  flushText(out, spaces);
  // Two spaces before the line end make a hard break.
  if (!(offset >= 2 && data[offset - 2] == ' ' && data[offset - 1] == ' ')) return 0;
  element().LineBreak(out);
  return 1;
}

// ---- links and images ----------------------------------------------------

// One pass over the top-level buffer pairs every "[" with the "]" that
// closes it by counting levels, brackets after a backslash not counting.
// A "[" that itself follows a backslash (reached when an escaped backslash
// precedes it) is closed by the first "]" that takes the level below the
// one it started at.
void Parser::buildBrackets() {
  InlineMemos& s = memos_;
  s.links.brackets_built = true;
  // Counted openers, by index into brackets; uncounted openers still
  // waiting, and the depth each started at. Reused from call to call.
  std::vector<std::uint32_t>& open = bracket_scratch_.open;
  std::vector<std::uint32_t>& virtuals = bracket_scratch_.virtuals;
  std::vector<std::uint32_t>& virtual_depth = bracket_scratch_.virtual_depth;
  open.clear(), virtuals.clear(), virtual_depth.clear();
  std::uint32_t newlines = 0;
  const std::string_view text(s.base, static_cast<std::size_t>(s.end - s.base));
  for (std::size_t i = 0; (i = text::FindFirstOf<'\n', '[', ']'>(text, i)) < text.size(); ++i) {
    const char c = s.base[i];
    if (c == '\n') {
      ++newlines;
      continue;
    }
    const bool counted = i == 0 || s.base[i - 1] != '\\';
    if (c == '[') {
      s.links.brackets.push_back({static_cast<std::uint32_t>(i), 0, newlines, false, false});
      const auto index = static_cast<std::uint32_t>(s.links.brackets.size() - 1);
      if (counted) {
        open.push_back(index);
      } else {
        virtuals.push_back(index);
        virtual_depth.push_back(static_cast<std::uint32_t>(open.size()));
      }
      continue;
    }
    if (!counted) continue;
    auto close = [&](std::uint32_t index) {
      Bracket& b = s.links.brackets[index];
      b.matched = true;
      b.close = static_cast<std::uint32_t>(i);
      b.has_newline = newlines > b.newlines_before;
    };
    const std::size_t depth = open.size();  // before this "]" closes
    while (!virtuals.empty() && virtual_depth.back() >= depth) {
      close(virtuals.back());
      virtuals.pop_back();
      virtual_depth.pop_back();
    }
    if (!open.empty()) {
      close(open.back());
      open.pop_back();
    }
  }
}

namespace {

// How deep brackets may nest for a "]" to be looked for directly; deeper
// ones are paired all at once.
constexpr std::size_t kDirectScanDepth = 8;

// The "]" that closes the "[" at `open`, found directly: the first one, not
// after a backslash, that no later "[" (not after a backslash either) is
// still waiting for, which is the pairing that one pass over the buffer
// gives. 1 when found before `end`, 0 when there is none, -1 when it lies
// too far or too deep to look for this way. Kept out of line, so that the
// table lookup that serves most calls in long buffers stays small.
[[gnu::noinline]] int closeBracketDirectly(const char* open, const char* end, std::size_t* close,
                                           bool* has_newline) {
  const std::string_view text(open, static_cast<std::size_t>(end - open));
  const std::size_t limit = std::min(text.size(), LinkMemo::kDirectScanBytes);
  std::size_t depth = 0;
  bool newline = false;
  for (std::size_t i = 1; (i = text::FindFirstOf<'\n', '[', ']'>(text, i)) < limit; ++i) {
    const char c = text[i];
    if (c == '\n') {
      newline = true;
    } else if (text[i - 1] != '\\') {
      if (c == '[') {
        if (++depth > kDirectScanDepth) return -1;
      } else if (depth > 0) {
        --depth;
      } else {
        *close = i;
        *has_newline = newline;
        return 1;
      }
    }
  }
  return limit == text.size() ? 0 : -1;
}

// The end of an inline link's URL found directly (see urlEnd), or `end`
// when it lies too far to look for this way. Out of line like the above.
[[gnu::noinline]] const char* urlEndDirectly(const char* from, const char* end) {
  const std::size_t size = static_cast<std::size_t>(end - from);
  const std::size_t limit = std::min(size, LinkMemo::kDirectScanBytes);
  const std::string_view text(from, limit);
  std::size_t depth = 0;
  for (std::size_t i = 0; i < limit; ++i) {
    i = text::FindFirstOf<'\\', '(', ')', '\'', '"'>(text, i);
    if (i == limit) break;
    switch (from[i]) {
      case '\\':
        ++i;
        break;
      case '(':
        ++depth;
        break;
      case ')':
        if (depth == 0) return from + i;
        --depth;
        break;
      case '\'':
      case '"':
        return from + i;
      default:
        break;
    }
  }
  return limit == size ? nullptr : end;
}

}  // namespace

bool Parser::matchBracket(const char* open, const char* end, std::size_t* close,
                          bool* has_newline) {
  InlineMemos& s = memos_;
  // The first searches of a buffer look directly; the pairing is built for
  // it once they would go too far or too often.
  if (!s.links.brackets_built) {
    if (s.links.direct_bracket_scans > 0) {
      --s.links.direct_bracket_scans;
      if (const int found = closeBracketDirectly(open, end, close, has_newline); found >= 0)
        return found == 1;
    }
    buildBrackets();
  }
  const auto pos = static_cast<std::uint32_t>(open - s.base);
  const auto it = std::lower_bound(s.links.brackets.begin(), s.links.brackets.end(), pos,
                                   [](const Bracket& b, std::uint32_t p) { return b.open < p; });
  if (it == s.links.brackets.end() || it->open != pos || !it->matched) return false;
  if (s.base + it->close >= end) return false;
  *close = it->close - pos;
  *has_newline = it->has_newline;
  return true;
}

// The first quote, or ")" not balanced by a "(" after `from`, at or after
// `from` and before `end`; a backslash hides the byte after it. Scans start
// after "(" and spaces, never after a backslash, so whether a byte is hidden
// does not depend on where the scan started: a byte is hidden when the run
// of backslashes before it is odd.
const char* Parser::urlEnd(const char* from, const char* end) {
  LinkMemo::UrlStops& u = memos_.links.url_stops;
  if (!u.built && memos_.links.direct_url_scans > 0) {
    --memos_.links.direct_url_scans;
    if (const char* found = urlEndDirectly(from, end); found != end) return found;
  }
  const char* const base = memos_.base;
  constexpr std::int32_t kLowest = INT32_MIN, kHighest = INT32_MAX;
  if (!u.built) {
    u.built = true;
    u.pos.clear(), u.value.clear(), u.depth_after.clear();
    const std::string_view text(base, static_cast<std::size_t>(memos_.end - base));
    const std::size_t n = text.size();
    std::int32_t depth = 0;
    for (std::size_t i = 0; (i = text::FindFirstOf<'\\', '(', ')', '\'', '"'>(text, i)) < n; ++i) {
      const char c = base[i];
      if (c == '\\') {
        // An odd run of backslashes hides the byte after it.
        std::size_t run_end = i;
        while (run_end < n && base[run_end] == '\\') ++run_end;
        i = (run_end - i) % 2 == 1 ? run_end : run_end - 1;
        if (i >= n) break;
        continue;
      }
      u.pos.push_back(static_cast<std::uint32_t>(i));
      if (c == '(') {
        u.value.push_back(kHighest);
        ++depth;
      } else if (c == ')') {
        u.value.push_back(depth);
        --depth;
      } else {
        u.value.push_back(kLowest);
      }
      u.depth_after.push_back(depth);
    }
    u.leaves = 1;
    while (u.leaves < u.value.size()) u.leaves *= 2;
    u.tree.assign(2 * u.leaves, kHighest);
    for (std::size_t i = 0; i < u.value.size(); ++i) u.tree[u.leaves + i] = u.value[i];
    for (std::size_t i = u.leaves - 1; i > 0; --i)
      u.tree[i] = std::min(u.tree[2 * i], u.tree[2 * i + 1]);
  }
  const auto start = static_cast<std::uint32_t>(from - base);
  const std::size_t first =
      static_cast<std::size_t>(std::lower_bound(u.pos.begin(), u.pos.end(), start) - u.pos.begin());
  if (first >= u.value.size()) return nullptr;
  const std::int32_t limit = first == 0 ? 0 : u.depth_after[first - 1];
  // The first leaf at or after `first` whose value is at most `limit`.
  std::size_t node = u.leaves + first;
  if (u.tree[node] > limit) {
    // Climb until a right sibling subtree holds a match, then descend.
    while (true) {
      if (node == 1) return nullptr;
      if (node % 2 == 0 && u.tree[node + 1] <= limit) {
        node = node + 1;
        break;
      }
      node /= 2;
    }
    while (node < u.leaves) node = u.tree[2 * node] <= limit ? 2 * node : 2 * node + 1;
  }
  const std::size_t index = node - u.leaves;
  if (index >= u.value.size()) return nullptr;
  const char* at = base + u.pos[index];
  return at < end ? at : nullptr;
}

void Parser::unescapeInto(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const void* backslash = std::memchr(text.data() + i, '\\', text.size() - i);
    i = backslash == nullptr
            ? text.size()
            : static_cast<std::size_t>(static_cast<const char*>(backslash) - text.data());
    out.append(text.substr(start, i - start));
    if (i + 1 >= text.size()) break;
    out.push_back(text[i + 1]);
    i += 2;
  }
}

std::size_t Parser::link(PageOut& out, std::string_view data, std::size_t offset) {
  // No link directly inside the text of another.
  if (inside_link_ && offset > 0 && data[offset - 1] == '[') return 0;
  // An image's "!" is the last byte of the text before it; an escaped "!"
  // is text of its own and makes no image.
  const bool image = pending_->end > pending_->begin && data[offset - 1] == '!';
  data = data.substr(offset);

  std::size_t text_end;
  bool text_has_newline;
  if (!matchBracket(data.data(), data.data() + data.size(), &text_end, &text_has_newline)) return 0;

  // The forms are "[text](URL)", "[text][id]", "[text][]" and "[text]": an
  // inline link's "(" and a reference id's "[" follow the "]" directly, so
  // "[a] [b]" is two bracket texts, each a shortcut reference or text.
  std::size_t i = text_end + 1;

  std::string_view target, title;
  // The id of a reference link from its bracket text, line ends as spaces.
  auto textId = [&]() -> std::string_view {
    // A text too long for any id is not folded: it cannot match anyway.
    if (!text_has_newline || text_end - 1 > 6 * longest_id_) return data.substr(1, text_end - 1);
    id_scratch_.clear();
    for (std::size_t j = 1; j < text_end; ++j) {
      if (data[j] != '\n') {
        id_scratch_.push_back(data[j]);
      } else if (data[j - 1] != ' ') {
        id_scratch_.push_back(' ');
      }
    }
    return id_scratch_;
  };
  const char* const stop = data.data() + data.size();

  if (i < data.size() && data[i] == '(') {
    // Inline link: "(" URL [title] ")".
    ++i;
    while (i < data.size() && isSpace(data[i])) ++i;
    const std::size_t link_begin = i;

    // The URL ends at a quote or at a ")" that balances no "(" in it.
    const char* found = urlEnd(data.data() + i, stop);
    if (found == nullptr) return 0;
    i = static_cast<std::size_t>(found - data.data());
    std::size_t link_end = i;

    std::size_t title_begin = 0, title_end = 0;
    if (data[i] == '\'' || data[i] == '"') {
      ++i;
      title_begin = i;
      if (!memos_.links.title_end.Lookup(data.data() + i, stop, &found)) {
        std::size_t j = i;
        while (j < data.size()) {
          if (data[j] == '\\') {
            j += 2;
          } else if (data[j] == ')') {
            break;
          } else {
            ++j;
          }
        }
        found = j < data.size() ? data.data() + j : nullptr;
        memos_.links.title_end.Store(data.data() + i, stop, found);
      }
      if (found == nullptr) return 0;
      i = static_cast<std::size_t>(found - data.data());

      // The title ends at its closing quote, white space after it aside.
      title_end = i - 1;
      while (title_end > title_begin && isSpace(data[title_end])) --title_end;
      if (data[title_end] != '\'' && data[title_end] != '"') {
        title_begin = title_end = 0;
        link_end = i;
      }
    }

    std::size_t link_start = link_begin;
    while (link_end > link_start && isSpace(data[link_end - 1])) --link_end;
    if (data[link_start] == '<') ++link_start;
    if (link_end > 0 && data[link_end - 1] == '>') --link_end;
    if (link_end > link_start) target = data.substr(link_start, link_end - link_start);
    if (title_end > title_begin) title = data.substr(title_begin, title_end - title_begin);
    ++i;
  } else if (i + 1 < data.size() && data[i] == '[' && data[i + 1] != '^') {
    // Reference link: "[text][id]" or "[text][]".
    ++i;
    const std::size_t id_begin = i;
    const char* close = memos_.bytes.Find(']', data.data() + i, stop);
    if (close == nullptr) return 0;
    i = static_cast<std::size_t>(close - data.data());
    const std::string_view id = i == id_begin ? textId() : data.substr(id_begin, i - id_begin);
    const Reference* ref = findReference(id);
    if (ref == nullptr) return 0;
    target = ref->link;
    title = ref->title;
    ++i;
  } else {
    // Shortcut reference: "[text]".
    const Reference* ref = findReference(textId());
    if (ref == nullptr) return 0;
    target = ref->link;
    title = ref->title;
    i = text_end + 1;
  }

  PooledBuffer url(pool_);
  unescapeInto(*url, target);
  // A link needs somewhere to go and something to click on.
  if (url->empty() || (!image && text_end <= 1)) return 0;

  if (image) {
    flushText(out, 1);
    element().Image(out, *url, title, data.substr(1, text_end - 1));
  } else {
    PooledOut content(outs_);
    inside_link_ = true;
    Inline(*content, data.substr(1, text_end - 1));
    inside_link_ = false;
    flushText(out, 0);
    element().Link(out, *url, title, content->written());
  }
  return i;
}

// ---- raw tags, angle autolinks, escapes, entities --------------------------

std::size_t Parser::inlineComment(std::string_view data) {
  if (data.size() < 5 || !data.starts_with("<!--")) return 0;
  const char* close = memos_.angles.comment_end.Find(data.data() + 3, data.data() + data.size());
  if (close == nullptr) return 0;
  return static_cast<std::size_t>(close - data.data()) + 3;
}

std::size_t Parser::tagLength(std::string_view data, int* autolink) {
  if (data.size() < 3 || data[0] != '<') return 0;
  std::size_t i = data[1] == '/' ? 2 : 1;
  if (!isAlnum(data[i])) return 0;
  *autolink = kNotAutoLink;

  // A scheme, or the local part of an address.
  while (i < data.size() &&
         (isAlnum(data[i]) || data[i] == '.' || data[i] == '+' || data[i] == '-'))
    ++i;
  if (i > 1 && i < data.size() && data[i] == '@') {
    if (const std::size_t j = mailtoLength(data.substr(i)); j != 0) {
      *autolink = kAutoLinkEmail;
      return i + j;
    }
  }
  if (i > 2 && i < data.size() && data[i] == ':') {
    *autolink = kAutoLinkNormal;
    ++i;
  }

  const char* const stop = data.data() + data.size();
  if (i >= data.size()) {
    *autolink = kNotAutoLink;
  } else if (*autolink != kNotAutoLink) {
    // A URL autolink holds no white space or quotes up to ">".
    const std::size_t j = i;
    const char* found;
    if (!memos_.angles.autolink_end.Lookup(data.data() + i, stop, &found)) {
      std::size_t k = i;
      while (k < data.size()) {
        const char c = data[k];
        if (c == '\\') {
          k += 2;
        } else if (c == '>' || c == '\'' || c == '"' || isSpace(c)) {
          break;
        } else {
          ++k;
        }
      }
      found = k < data.size() ? data.data() + k : nullptr;
      memos_.angles.autolink_end.Store(data.data() + i, stop, found);
    }
    if (found == nullptr) return 0;
    i = static_cast<std::size_t>(found - data.data());
    if (i > j && data[i] == '>') return i + 1;
    *autolink = kNotAutoLink;
  }

  // Anything else up to ">" is a tag.
  const char* close = memos_.bytes.Find('>', data.data() + i, stop);
  if (close == nullptr) return 0;
  return static_cast<std::size_t>(close - data.data()) + 1;
}

std::size_t Parser::leftAngle(PageOut& out, std::string_view data, std::size_t offset) {
  data = data.substr(offset);
  int type = kNotAutoLink;
  std::size_t end = tagLength(data, &type);
  if (const std::size_t size = inlineComment(data); size > 0) end = size;
  if (end > 2) {
    if (type != kNotAutoLink) {
      PooledBuffer url(pool_);
      unescapeInto(*url, data.substr(1, end - 2));
      if (!url->empty()) {
        flushText(out, 0);
        element().AutoLink(out, *url,
                           type == kAutoLinkEmail ? AutoLinkKind::kEmail : AutoLinkKind::kNormal);
      }
    } else {
      flushText(out, 0);
      element().RawHtmlTag(out, data.substr(0, end));
    }
  }
  return end;
}

std::size_t Parser::escape(PageOut& out, std::string_view data, std::size_t offset) {
  data = data.substr(offset);
  if (data.size() > 1) {
    if (!kEscapable[static_cast<unsigned char>(data[1])]) return 0;
    flushText(out, 0);
    element().NormalText(out, data.substr(1, 1));
  }
  // A backslash at the very end is dropped.
  return 2;
}

std::size_t Parser::entity(PageOut& out, std::string_view data, std::size_t offset) {
  data = data.substr(offset);
  std::size_t end = 1;
  if (end < data.size() && data[end] == '#') ++end;
  while (end < data.size() && isAlnum(data[end])) ++end;
  if (end >= data.size() || data[end] != ';') return 0;
  ++end;
  flushText(out, 0);
  element().Entity(out, data.substr(0, end));
  return end;
}

// ---- bare URLs -----------------------------------------------------------

// Whether, counting back along the line from the start of a bare URL (to
// the start of this inline buffer at most), `pending` closers of a bracket
// kind find their openers. The balance of each kind is carried forward
// along the line, so a line with many URLs costs linear time: counting back
// from the URL start s, the closers are balanced at the first position p
// where balance(p) = balance(s) - pending, which exists exactly when the
// lowest balance since the line start is that low.
bool Parser::closedBeforeUrl(std::string_view data, std::size_t url_start, std::size_t pending,
                             char open) {
  InlineMemos& s = memos_;
  const int kind = open == '(' ? 0 : open == '[' ? 1 : 2;
  const char* const start = data.data();
  const char* const target = data.data() + url_start;
  if (s.bare_urls.bal_slice != start || s.bare_urls.bal_pos == nullptr ||
      s.bare_urls.bal_pos > target) {
    const char* line = target;
    while (line > start && line[-1] != '\n') --line;
    s.bare_urls.bal_slice = start;
    s.bare_urls.bal_pos = line;
    s.bare_urls.balance.fill(0);
    s.bare_urls.lowest.fill(0);
  }
  for (const char* p = s.bare_urls.bal_pos; p < target; ++p) {
    switch (*p) {
      case '\n':
        s.bare_urls.balance.fill(0);
        s.bare_urls.lowest.fill(0);
        continue;
      case '(':
        ++s.bare_urls.balance[0];
        break;
      case ')':
        --s.bare_urls.balance[0];
        break;
      case '[':
        ++s.bare_urls.balance[1];
        break;
      case ']':
        --s.bare_urls.balance[1];
        break;
      case '{':
        ++s.bare_urls.balance[2];
        break;
      case '}':
        --s.bare_urls.balance[2];
        break;
      default:
        continue;
    }
    for (int k = 0; k < 3; ++k)
      s.bare_urls.lowest[k] = std::min(s.bare_urls.lowest[k], s.bare_urls.balance[k]);
  }
  s.bare_urls.bal_pos = target;
  return s.bare_urls.lowest[kind] <= s.bare_urls.balance[kind] - static_cast<long>(pending);
}

std::size_t Parser::autoLink(PageOut& out, std::string_view data, std::size_t offset) {
  // Quick check: "://" and not inside link text.
  if (inside_link_ || data.size() < offset + 3 || data[offset + 1] != '/' ||
      data[offset + 2] != '/')
    return 0;

  InlineMemos& s = memos_;
  // A raw anchor written around the URL passes through as it stands.
  const char* const here = data.data() + offset;
  const char* scan_floor = data.data();
  const char* lt = nullptr;
  if (s.bare_urls.lt_slice == data.data() && s.bare_urls.lt_query != nullptr &&
      s.bare_urls.lt_query <= here) {
    scan_floor = s.bare_urls.lt_query;
    lt = s.bare_urls.lt_found;
  }
  for (const char* p = here; p > scan_floor; --p) {
    if (*p == '<') {
      lt = p;
      break;
    }
  }
  if (lt == nullptr && scan_floor == data.data() && *scan_floor == '<') lt = scan_floor;
  s.bare_urls.lt_slice = data.data();
  s.bare_urls.lt_query = here;
  s.bare_urls.lt_found = lt;
  const std::size_t anchor_start =
      (lt != nullptr && lt >= data.data()) ? static_cast<std::size_t>(lt - data.data()) : 0;
  const std::size_t from_anchor = offset - anchor_start;
  const char* const stop = data.data() + data.size();
  long match_length;
  if (s.bare_urls.anchor_start == data.data() + anchor_start && s.bare_urls.anchor_end == stop) {
    match_length = s.bare_urls.anchor_length;
  } else {
    re2::StringPiece input(data.data() + anchor_start, data.size() - anchor_start);
    re2::StringPiece match;
    // The pattern begins "<a" and a space of \s; nothing else can match.
    const bool may_match = input.size() > 2 && input[0] == '<' && input[1] == 'a' &&
                           (input[2] == ' ' || input[2] == '\t' || input[2] == '\n' ||
                            input[2] == '\f' || input[2] == '\r');
    match_length =
        may_match && RawAnchorPattern().Match(input, 0, input.size(), RE2::ANCHOR_START, &match, 1)
            ? static_cast<long>(match.size())
            : -1;
    s.bare_urls.anchor_start = data.data() + anchor_start;
    s.bare_urls.anchor_end = stop;
    s.bare_urls.anchor_length = match_length;
  }
  // The letters before the colon are the end of the pending text.
  const std::size_t pending_letters_limit = pending_->end - pending_->begin;
  if (match_length > static_cast<long>(from_anchor)) {
    // The anchor's text passes through as written, its scheme included.
    std::size_t letters = 0;
    while (letters < pending_letters_limit && isLetter(data[offset - letters - 1])) ++letters;
    flushText(out, letters);
    element().RawHtmlTag(out, data.substr(offset - letters, static_cast<std::size_t>(match_length) -
                                                                from_anchor + letters));
    return static_cast<std::size_t>(match_length) - from_anchor;
  }

  // The scheme: up to 6 letters before the colon.
  std::size_t rewind = 0;
  while (rewind < pending_letters_limit && rewind <= 7 && isLetter(data[offset - rewind - 1]))
    ++rewind;
  if (rewind > 6) return 0;
  const std::size_t url_start = offset - rewind;
  const std::string_view url = data.substr(url_start);
  if (!isSafeLink(url)) return 0;

  std::size_t end = 0;
  while (end < url.size() && !isEndOfLink(url[end])) ++end;

  // A final "." or "," is punctuation, unless escaped.
  if ((url[end - 1] == '.' || url[end - 1] == ',') && url[end - 2] != '\\') --end;
  // So is a final ";", unless it ends a character reference.
  if (url[end - 1] == ';' && url[end - 2] != '\\' && !endsWithEntity(url, end)) --end;

  // A final closing bracket is left out when an opening one before the URL
  // balances it; one balanced inside the URL belongs to the URL.
  const char last = url[end - 1];
  const char open = last == ')' ? '(' : last == ']' ? '[' : last == '}' ? '{' : 0;
  if (open != 0) {
    std::size_t pending = 1;
    bool inside = false;
    for (std::size_t k = end - 1; k-- > 0;) {
      if (url[k] == last) ++pending;
      if (url[k] == open && --pending == 0) {
        inside = true;
        break;
      }
    }
    if (!inside && closedBeforeUrl(data, url_start, pending, open)) --end;
  }

  PooledBuffer link(pool_);
  unescapeInto(*link, url.substr(0, end));
  if (!link->empty()) {
    // The scheme letters are part of the link, not of the text before it.
    flushText(out, rewind);
    element().AutoLink(out, *link, AutoLinkKind::kNormal);
  }
  return end - rewind;
}

// ---- references ------------------------------------------------------------

const Reference* Parser::findReference(std::string_view id) {
  // Lower-casing shrinks a character to no less than a third of its bytes,
  // so longer ids match nothing; this keeps nested brackets linear.
  if (refs_.empty() || id.size() > 3 * longest_id_) return nullptr;
  std::string& key = id_key_;
  key.clear();
  LowerId(key, id);
  const auto it = refs_.find(key);
  return it == refs_.end() ? nullptr : &it->second;
}

}  // namespace inkfold::markdown::detail

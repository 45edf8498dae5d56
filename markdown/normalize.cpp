// The first pass over a document: line ends become LF, tabs expand to the
// next multiple of 4 columns (not inside fenced code blocks), and link
// reference definitions are taken out and remembered. Also the fence
// scanner that the first pass shares with block recognition, and the memos.

#include <algorithm>
#include <cstring>

#include "lib/text/byte_scan.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/parser.h"

namespace inkfold::markdown::detail {
namespace {

constexpr int kTabWidth = 4;

// A UTF-8 byte order mark, which some editors write at the start of a file:
// it marks the encoding and is not part of the text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Appends `line` with its tabs expanded; a UTF-8 sequence counts as one
// column and so does each invalid byte.
void expandTabs(std::string& out, std::string_view line) {
  std::size_t prefix = 0;
  bool slow = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\t') continue;
    if (prefix == i) {
      ++prefix;
    } else {
      slow = true;
      break;
    }
  }
  if (!slow) {
    // Tabs only at the start of the line: each becomes 4 spaces.
    out.append(prefix * kTabWidth, ' ');
    out.append(line.substr(prefix));
    return;
  }
  std::size_t column = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const std::size_t start = i;
    while (i < line.size() && line[i] != '\t') {
      i += static_cast<unsigned char>(line[i]) < 0x80 ? 1 : text::DecodeUtf8(line.substr(i)).length;
      ++column;
    }
    out.append(line.substr(start, i - start));
    if (i >= line.size()) break;
    do {
      out.push_back(' ');
      ++column;
    } while (column % kTabWidth != 0);
    ++i;
  }
}

// The number of tabs in `text`, counted no further than `limit`. Tabs are
// rare: memchr skips the bytes between them fast.
std::size_t countTabs(std::string_view text, std::size_t limit = std::string_view::npos) {
  std::size_t tabs = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (tabs < limit &&
         (p = static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(end - p))))) {
    ++tabs;
    ++p;
  }
  return tabs;
}

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool isBlank(std::string_view line) { return std::all_of(line.begin(), line.end(), isBlankOrTab); }

// A "#" heading line: 1 to 6 "#" and a space.
bool isPrefixHeaderLine(std::string_view line) {
  std::size_t level = 0;
  while (level < 6 && level < line.size() && line[level] == '#') ++level;
  return level > 0 && level < line.size() && line[level] == ' ';
}

// A closing fence line at the start of `data`: up to 3 spaces, exactly the
// opening run, then only spaces. Its length with LF, or 0.
std::size_t closingFence(std::string_view data, Fence fence) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < data.size() && data[i] == fence.c) ++i;
  if (i - start != fence.count) return 0;
  while (i < data.size() && data[i] == ' ') ++i;
  if (i >= data.size() || data[i] != '\n') return 0;
  return i + 1;
}

// A fence run after spaces and tabs at the start of `data`, whose line ends
// in LF: the run, the column it stands at (tabs to the next multiple of 4),
// and whether only blanks follow it on its line. An empty run when the line
// has none.
Fence fenceRunAnyIndent(const char* data, std::size_t* column, bool* only_blanks_after) {
  std::size_t i = 0, col = 0;
  for (; data[i] == ' ' || data[i] == '\t'; ++i) {
    col = data[i] == '\t' ? col / kTabWidth * kTabWidth + kTabWidth : col + 1;
  }
  if (data[i] != '`' && data[i] != '~') return {};
  const std::size_t start = i;
  while (data[i] == data[start]) ++i;
  if (i - start < 3) return {};
  *column = col;
  const Fence fence{data[start], i - start};
  while (data[i] == ' ' || data[i] == '\t') ++i;
  *only_blanks_after = data[i] == '\n';
  return fence;
}

// Whether a line of spaces, past its first 3, holds a backtick or a tilde
// after its spaces. Kept out of line: most lines start otherwise.
[[gnu::noinline]] bool opensIndentedFence(const char* after_three) {
  while (*after_three == ' ') ++after_three;
  return *after_three == '`' || *after_three == '~';
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void LowerId(std::string& out, std::string_view id) {
  std::size_t i = 0;
  while (i < id.size()) {
    const auto b = static_cast<unsigned char>(id[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++i;
      continue;
    }
    const text::Decoded d = text::DecodeUtf8(id.substr(i));
    if (d.valid) {
      text::AppendUtf8(out, text::SimpleLower(d.code_point));
    } else {
      out.push_back(id[i]);
    }
    i += d.length;
  }
}

std::size_t OpeningFence(std::string_view data, Fence* fence, std::string_view* info) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i >= data.size() || (data[i] != '`' && data[i] != '~')) return 0;
  const char c = data[i];
  const std::size_t start = i;
  while (i < data.size() && data[i] == c) ++i;
  const std::size_t count = i - start;
  if (count < 3) return 0;

  while (i < data.size() && data[i] == ' ') ++i;
  const std::size_t begin = i;
  while (i < data.size() && data[i] != '\n') ++i;
  if (i >= data.size()) return 0;
  // The info string: the text between "{" and the first "}" when only
  // spaces follow that "}", else the rest of the line ("{note} Title").
  std::string_view words = data.substr(begin, i - begin);
  if (words.starts_with('{')) {
    const std::size_t close = words.find('}');
    if (close != std::string_view::npos &&
        words.find_first_not_of(' ', close + 1) == std::string_view::npos) {
      words = words.substr(1, close - 1);
    }
  }
  *fence = Fence{c, count};
  *info = trimSpace(words);
  return i + 1;
}

std::size_t FencedCodeBlock(Renderer* renderer, PageOut* out, std::string_view data,
                            FenceMemo& memo) {
  Fence fence;
  std::string_view info;
  const std::size_t begin = OpeningFence(data, &fence, &info);
  if (begin == 0 || begin >= data.size()) return 0;
  // A fence that is never closed opens nothing.
  const char* close = memo.FindClosing(fence, data.data() + begin, data.data() + data.size());
  if (close == nullptr) return 0;
  const auto close_at = static_cast<std::size_t>(close - data.data());
  if (out != nullptr) renderer->BlockCode(*out, data.substr(begin, close_at - begin), info);
  return close_at + closingFence(data.substr(close_at), fence);
}

// A link reference definition at the start of `data`: "[id]: URL "title"",
// indented at most 3 spaces, the URL optionally in angle brackets, the title
// in double quotes, single quotes or parentheses on the same or the next
// line. Remembers it unless `dry`, and returns the offset of the LF that
// ends it, or 0.
std::size_t Parser::takeReference(std::string_view data, bool dry) {
  const std::size_t n = data.size();
  if (n < 4) return 0;
  std::size_t i = 0;
  while (i < 3 && data[i] == ' ') ++i;
  if (data[i] != '[') return 0;
  ++i;
  const std::size_t id_begin = i;
  i = text::FindFirstOf<'\n', ']'>(data, i);
  if (i >= n || data[i] != ']') return 0;
  const std::size_t id_end = i;

  // The colon, blanks, at most one line end, blanks.
  ++i;
  if (i >= n || data[i] != ':') return 0;
  ++i;
  while (i < n && isBlankOrTab(data[i])) ++i;
  if (i < n && data[i] == '\n') ++i;
  while (i < n && isBlankOrTab(data[i])) ++i;
  if (i >= n) return 0;

  // The URL: no white space, optionally in angle brackets.
  const bool angle = data[i] == '<';
  if (angle) ++i;
  const std::size_t link_begin = i;
  i = text::FindFirstOf<' ', '\t', '\n'>(data, i);
  std::size_t link_end = i;
  if (angle && link_end > link_begin && data[link_end - 1] == '>') --link_end;

  // Blanks, then the line end or the title's opening mark.
  while (i < n && isBlankOrTab(data[i])) ++i;
  if (i < n && data[i] != '\n' && data[i] != '\'' && data[i] != '"' && data[i] != '(') return 0;
  std::size_t line_end = 0;
  if (i >= n || data[i] == '\n') line_end = i;
  if (line_end > 0) {
    i = line_end + 1;
    while (i < n && isBlankOrTab(data[i])) ++i;
  }

  std::size_t title_begin = 0, title_end = 0;
  if (i + 1 < n && (data[i] == '\'' || data[i] == '"' || data[i] == '(')) {
    ++i;
    title_begin = i;
    i = text::FindFirstOf<'\n'>(data, i);
    const std::size_t eol = i;
    // The title ends at the last closing mark on its line.
    --i;
    while (i > title_begin && isBlankOrTab(data[i])) --i;
    if (i > title_begin && (data[i] == '\'' || data[i] == '"' || data[i] == ')')) {
      line_end = eol;
      title_end = i;
    }
  }
  if (line_end == 0 || dry) return line_end;

  std::string key;
  LowerId(key, data.substr(id_begin, id_end - id_begin));
  longest_id_ = std::max(longest_id_, key.size());
  refs_[std::move(key)] = Reference{keepBytes(data.substr(link_begin, link_end - link_begin)),
                                    keepBytes(data.substr(title_begin, title_end - title_begin))};
  return line_end;
}

// Bytes of the document that must outlive it being changed in place: a
// definition's are overwritten by the lines after it. Copies go into
// chunks that never move.
std::string_view Parser::keepBytes(std::string_view bytes) {
  if (!in_place_ || bytes.empty()) return bytes;
  constexpr std::size_t kChunkBytes = 16 * 1024;
  if (kept_.empty() || kept_.back().capacity() - kept_.back().size() < bytes.size()) {
    kept_.emplace_back();
    kept_.back().reserve(std::max(kChunkBytes, bytes.size()));
  }
  std::string& chunk = kept_.back();
  const std::size_t at = chunk.size();
  chunk.append(bytes);
  return std::string_view(chunk).substr(at);
}

void Parser::normalize(std::string_view document) {
  if (document.starts_with(kByteOrderMark)) document.remove_prefix(kByteOrderMark.size());
  if (document.empty()) {
    doc_ = "\n";
    return;
  }
  // Line ends: LF, CR LF and lone CR all end a line; the last line gets one.
  // Only a document that needs it is copied, and the rest of the pass then
  // works on that copy in place.
  std::string_view src = document;
  bool owned = false;
  if (const std::size_t cr = document.find('\r');
      cr != std::string_view::npos || document.back() != '\n') {
    const std::size_t keep = cr == std::string_view::npos ? document.size() : cr;
    // Room for what the tabs can add (3 bytes each) when the lines after
    // them have to move up; pages of it never written cost no memory.
    text_.reserve(document.size() + 1 + 3 * countTabs(document));
    text_.assign(document.substr(0, keep));
    for (std::size_t i = keep; i < document.size(); ++i) {
      const char c = document[i];
      if (c == '\r') {
        text_.push_back('\n');
        if (i + 1 < document.size() && document[i + 1] == '\n') ++i;
      } else {
        text_.push_back(c);
      }
    }
    if (text_.back() != '\n') text_.push_back('\n');
    src = text_;
    owned = true;
  }
  in_place_ = owned;
  normalizeLines(src, owned, 0, false);
}

void Parser::normalize(std::string&& document) {
  if (std::string_view(document).starts_with(kByteOrderMark)) {
    document.erase(0, kByteOrderMark.size());
  }
  if (document.empty()) {
    doc_ = "\n";
    return;
  }
  text_ = std::move(document);
  // Line ends: the text only shrinks, so it is rewritten front to back in
  // place, a run between two CRs at a time.
  if (std::size_t read = text_.find('\r'); read != std::string::npos) {
    char* const p = text_.data();
    const std::size_t n = text_.size();
    std::size_t written = read;
    while (read < n) {
      p[written++] = '\n';
      read += read + 1 < n && p[read + 1] == '\n' ? 2 : 1;
      const void* cr = std::memchr(p + read, '\r', n - read);
      const std::size_t next =
          cr == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(cr) - p);
      std::memmove(p + written, p + read, next - read);
      written += next - read;
      read = next;
    }
    text_.resize(written);
  }
  if (text_.back() != '\n') text_.push_back('\n');
  in_place_ = true;
  // Expanded tabs make the output run ahead of the input: at the first line
  // that would overwrite bytes not yet read, the rest moves up once. Three
  // bytes a tab bound how far; when the buffer's spare room is smaller than
  // that, a counting pass finds the exact figure, and only a buffer without
  // room for that either is made larger (one copy, the old one freed at once).
  const std::size_t room = text_.capacity() - text_.size();
  const std::size_t tabs = countTabs(text_, room / 3 + 1);
  std::size_t growth = 3 * tabs;
  if (growth > room) {
    growth = normalizeLines(text_, true, 0, true);
    if (growth > room) text_.reserve(text_.size() + growth);
  }
  normalizeLines(text_, true, growth, false);
}

// The lines of src, whose line ends are LF already: tabs expanded, and
// definitions taken out. With `owned`, src is text_, and changed lines move
// down over the bytes already read; the rest moves up by `growth` when a
// line would overrun them (0: by what the tabs left can add). With `dry`,
// nothing is written or remembered, and the result is the most the output
// runs ahead of the input, the least `growth` that never falls short.
std::size_t Parser::normalizeLines(std::string_view src, bool owned, std::size_t growth, bool dry) {
  // The output of the pass is src[0, begin) until the first line that
  // changes. From then on it is text_[0, written) when src is text_ itself
  // (lines move down over the bytes already read), else it is text_ (a
  // copy of src that grows), followed by the unchanged lines src[run,
  // begin) that are written together when the next change comes. When
  // a line's tabs would overrun the bytes not yet read, those move up in
  // text_, so src then starts `shift` bytes into text_.
  enum class Mode { kSame, kInPlace, kCopy };
  Mode mode = Mode::kSame;
  std::size_t written = 0;
  std::size_t shift = 0;
  std::size_t run = 0;
  std::size_t ahead = 0;  // of a dry pass
  std::string line_buf;   // a line with its tabs expanded
  // The search memos hold positions in src: they start afresh when it moves.
  FenceMemo fences;
  BlockMemos html_memos;
  // Appends `bytes` (unchanged lines, or the expanded line in line_buf) to
  // the output; `next` is where reading goes on.
  auto emit = [&](std::string_view bytes, std::size_t next) {
    if (dry) {
      if (written + bytes.size() > next) ahead = std::max(ahead, written + bytes.size() - next);
      written += bytes.size();
      return;
    }
    if (mode == Mode::kCopy) {
      text_.append(bytes);
      return;
    }
    if (written + bytes.size() > next + shift) {
      const std::size_t size = src.size();
      // By the growth given, or when that falls short, by as much as the
      // tabs left can add.
      const std::size_t need = written + bytes.size() - next;
      std::size_t new_shift = growth;
      if (new_shift < need) new_shift = need + 3 * countTabs(src.substr(next));
      text_.resize(new_shift + size);
      std::memmove(text_.data() + new_shift + next, text_.data() + shift + next, size - next);
      shift = new_shift;
      src = std::string_view(text_.data() + shift, size);
      fences = FenceMemo{};
      html_memos = BlockMemos{};
    }
    if (bytes.data() != text_.data() + written) {
      std::memmove(text_.data() + written, bytes.data(), bytes.size());
    }
    written += bytes.size();
  };
  // Before a change at `begin`: the output so far is complete.
  auto change = [&](std::size_t begin) {
    if (mode != Mode::kSame) {
      if (begin > run) emit(src.substr(run, begin - run), begin);
      return;
    }
    if (owned) {
      mode = Mode::kInPlace;
      written = begin;
    } else {
      mode = Mode::kCopy;
      text_.reserve(src.size() + src.size() / 16 + 1);
      text_.assign(src.substr(0, begin));
    }
  };
  // Which lines are fenced is decided as block recognition will decide it:
  // fence lines inside an HTML block (a comment holding a stray fence, say)
  // open nothing, so an HTML block at the start of a block is passed over
  // as a whole. A block starts at the first line and after a blank line, a
  // "#" heading, a fenced block or an HTML block; a definition leaves it as
  // it was before the definition.
  //
  // A fence indented 4 columns or more is one only inside a list item,
  // which the list decides: its lines are expanded like others, and those
  // holding tabs are remembered as they were, so that a list item can give
  // its code the bytes the author wrote.
  //
  // Only lines that may change something are looked at closely: those that
  // start (after up to 3 spaces) with a backtick, a tilde or "[", those
  // that start with "<", those that start with 4 or more spaces and then a
  // backtick or a tilde, and those holding a tab. The others cost a search
  // for their line end.
  Fence indented;                   // the indented fence open, if any
  std::size_t indented_column = 0;  // the column of its run
  std::size_t fence_end = 0;        // the end of the last fenced code block seen
  std::size_t html_end = 0;         // the end of the last HTML block seen
  std::size_t definition_end = std::string_view::npos;  // of the last one taken out
  bool definition_block_start = false;                  // whether a block started where it began
  std::size_t changed_next = std::string_view::npos;    // the line after the last one changed
  bool changed_ends_block = false;  // whether that line was blank or a "#" heading
  // Bytes before `run` may have been written over (in place) or moved
  // away (when the rest moved up), so nothing before it is read again;
  // `run` is always a line start.
  //
  // Whether a block starts at the line beginning at `begin`. The line
  // before it is read in src only when it was not changed: it is then at or
  // after `run`.
  const auto blockStartAt = [&](std::size_t begin) {
    if (begin == definition_end) return definition_block_start;
    if (begin == 0 || begin == fence_end || begin == html_end) return true;
    if (begin == changed_next) return changed_ends_block;
    std::size_t line = begin - 1;  // the LF that ends the line before
    while (line > run && src[line - 1] != '\n') --line;
    const std::string_view before = src.substr(line, begin - 1 - line);
    return isBlank(before) || isPrefixHeaderLine(before);
  };
  std::size_t next_tab = src.find('\t');
  std::size_t begin = 0;
  while (begin < src.size()) {
    // src ends in LF, so every byte up to the line's LF can be read.
    const std::size_t left = src.size() - begin;
    const char* const at = src.data() + begin;
    std::size_t lead = 0;
    while (lead < 3 && at[lead] == ' ') ++lead;
    const char first = at[lead];
    if (first != '`' && first != '~' && first != '[' && at[0] != '<') {
      const std::size_t end = static_cast<std::size_t>(
          static_cast<const char*>(std::memchr(at, '\n', left)) - src.data());
      if (next_tab < begin) next_tab = src.find('\t', begin);
      if (next_tab >= end && (first != ' ' || !opensIndentedFence(at + lead))) {
        begin = end + 1;
        continue;
      }
    }
    // Whether the line opens or closes an indented fence: one that opens
    // stands past the first 3 spaces.
    bool indented_fence_line = false;
    std::size_t text = lead;
    while (at[text] == ' ' || at[text] == '\t') ++text;
    if (begin >= fence_end && begin >= html_end && (at[text] == '`' || at[text] == '~') &&
        (indented || text > lead)) {
      std::size_t column = 0;
      bool only_blanks = false;
      const Fence fence_run = fenceRunAnyIndent(at, &column, &only_blanks);
      if (!indented && fence_run && column >= 4) {
        indented = fence_run, indented_column = column;
        indented_fence_line = true;
      } else if (indented && fence_run == indented && only_blanks) {
        indented = Fence{};
        indented_fence_line = true;
      }
    }
    if (begin >= fence_end && begin >= html_end) {
      if (at[0] == '<' && blockStartAt(begin)) {
        if (const std::size_t n = HtmlBlockSize(std::string_view(at, left), html_memos); n > 0)
          html_end = begin + n;
      }
      if (begin >= html_end && (first == '`' || first == '~')) {
        if (const std::size_t n =
                FencedCodeBlock(nullptr, nullptr, std::string_view(at, left), fences);
            n > 0)
          fence_end = begin + n;
      }
    }
    if (first == '[' && begin >= fence_end) {
      if (const std::size_t n = takeReference(std::string_view(at, left), dry); n > 0) {
        // Read before anything is written: in place, output may cover it.
        definition_block_start = blockStartAt(begin);
        // The definition leaves nothing behind, its line end included.
        change(begin);
        begin = run = definition_end = begin + n + 1;
        continue;
      }
    }
    const std::size_t end = static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(at, '\n', left)) - src.data());
    if (next_tab < begin) next_tab = src.find('\t', begin);
    // Lines of fenced code blocks keep their tabs.
    if (end >= fence_end && next_tab < end) {
      const std::string_view line(at, end - begin);
      // Read before the line is written: in place, its output may cover it.
      changed_next = end + 1;
      changed_ends_block = isBlank(line) || isPrefixHeaderLine(line);
      change(begin);
      if (indented && !indented_fence_line && !dry) {
        const std::size_t at_out = mode == Mode::kCopy ? text_.size() : written;
        tabbed_lines_.push_back(TabbedLine{at_out, keepBytes(line), indented_column});
      }
      line_buf.clear();
      expandTabs(line_buf, line);
      line_buf.push_back('\n');
      emit(line_buf, end + 1);
      run = end + 1;
    }
    // Nothing inside a fenced block is looked at.
    begin = std::max(end + 1, fence_end);
  }
  if (dry) return ahead;

  if (mode != Mode::kSame) change(src.size());
  if (mode == Mode::kSame) {
    doc_ = src;
  } else {
    if (mode == Mode::kInPlace) text_.resize(written);
    doc_ = text_;
  }
  if (doc_.empty()) doc_ = "\n";
  return 0;
}

}  // namespace inkfold::markdown::detail

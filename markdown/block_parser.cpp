// Block recognition. At the start of each block, in this order: a "#"
// heading, an HTML block, a blank line, indented code, fenced code, a
// horizontal rule, a block quote, a table, an unordered list, an ordered
// list, and otherwise a paragraph (which also finds underlined headings).
//
// Containers copy their content, less its prefixes, into a buffer of their
// own and parse that; the nesting cap bounds the copies to 16 levels.

#include <algorithm>
#include <array>
#include <cstring>

#include "markdown/markdown_internal.h"
#include "markdown/page_out/driver.h"
#include "markdown/parser.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace detail {
namespace {

// Length of the line at the start of `data` (with its LF) when it holds only
// spaces and tabs, else 0.
std::size_t blankLineLength(std::string_view data) {
  std::size_t i = 0;
  for (; i < data.size() && data[i] != '\n'; ++i) {
    if (data[i] != ' ' && data[i] != '\t') return 0;
  }
  return i < data.size() ? i + 1 : (data.empty() ? 0 : i);
}

std::size_t lineLength(std::string_view data) {
  const std::size_t lf = data.find('\n');
  return lf == std::string_view::npos ? data.size() : lf + 1;
}

bool isPrefixHeader(std::string_view data) {
  if (data.empty() || data[0] != '#') return false;
  std::size_t level = 0;
  while (level < 6 && level < data.size() && data[level] == '#') ++level;
  return level < data.size() && data[level] == ' ';
}

// A line of "=" (level 1) or "-" (level 2), spaces after it allowed.
int isUnderlinedHeader(std::string_view data) {
  const char c = data[0];
  if (c != '=' && c != '-') return 0;
  std::size_t i = 1;
  while (i < data.size() && data[i] == c) ++i;
  while (i < data.size() && data[i] == ' ') ++i;
  if (i < data.size() && data[i] == '\n') return c == '=' ? 1 : 2;
  return 0;
}

bool isHRule(std::string_view data) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i >= data.size() || (data[i] != '*' && data[i] != '-' && data[i] != '_')) return false;
  const char c = data[i];
  int n = 0;
  for (; i < data.size() && data[i] != '\n'; ++i) {
    if (data[i] == c) {
      ++n;
    } else if (data[i] != ' ') {
      return false;
    }
  }
  return n >= 3;
}

std::size_t codePrefix(std::string_view data) { return data.starts_with("    ") ? 4 : 0; }

std::size_t quotePrefix(std::string_view data) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i < data.size() && data[i] == '>') {
    return i + 1 < data.size() && data[i + 1] == ' ' ? i + 2 : i + 1;
  }
  return 0;
}

// A blank line ends a quote unless the next line quotes again or is blank.
bool terminatesBlockquote(std::string_view data, std::size_t begin, std::size_t end) {
  if (blankLineLength(data.substr(begin)) == 0) return false;
  if (end >= data.size()) return true;
  return quotePrefix(data.substr(end)) == 0 && blankLineLength(data.substr(end)) == 0;
}

std::size_t uliPrefix(std::string_view data) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i + 1 >= data.size() || (data[i] != '*' && data[i] != '+' && data[i] != '-') ||
      data[i + 1] != ' ')
    return 0;
  return i + 2;
}

std::size_t oliPrefix(std::string_view data) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  const std::size_t start = i;
  while (i < data.size() && data[i] >= '0' && data[i] <= '9') ++i;
  if (start == i || i + 1 >= data.size() || data[i] != '.' || data[i + 1] != ' ') return 0;
  return i + 2;
}

// A fence run at the start of a list item's line: up to 3 spaces and at
// least 3 backticks or tildes.
Fence fenceRun(std::string_view data, bool* only_spaces_after) {
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  if (i >= data.size() || (data[i] != '`' && data[i] != '~')) return {};
  const char c = data[i];
  const std::size_t start = i;
  while (i < data.size() && data[i] == c) ++i;
  if (i - start < 3) return {};
  const Fence fence{c, i - start};
  while (i < data.size() && data[i] == ' ') ++i;
  *only_spaces_after = i < data.size() && data[i] == '\n';
  return fence;
}

// The name after "<" (letters and digits), when it is a block tag.
int htmlFindTag(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && isAlnum(data[i])) ++i;
  return BlockTagIndex(data.substr(0, i));
}

std::string_view trimTrailingNewlines(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Parser::Run(std::string_view document) {
  normalize(document);
  out_.Reserve(doc_.size() + doc_.size() / 4);
  renderer_.DocumentHeader(out_);
  block(out_, doc_);
  renderer_.DocumentFooter(out_);
  return std::move(out_).Release();
}

std::string Parser::Run(std::string_view document, std::size_t flush_bytes,
                        const std::function<bool(PageOut&)>& flush) {
  Start(document, flush_bytes, flush);
  Resume();
  return std::move(out_).Release();
}

std::string Parser::Run(std::string&& document, std::size_t flush_bytes,
                        const std::function<bool(PageOut&)>& flush) {
  Start(std::move(document), flush_bytes, flush);
  Resume();
  return std::move(out_).Release();
}

void Parser::Start(std::string_view document, std::size_t flush_bytes,
                   const std::function<bool(PageOut&)>& flush) {
  normalize(document);
  begin(flush_bytes, flush);
}

void Parser::Start(std::string&& document, std::size_t flush_bytes,
                   const std::function<bool(PageOut&)>& flush) {
  normalize(std::move(document));
  begin(flush_bytes, flush);
}

void Parser::begin(std::size_t flush_bytes, const std::function<bool(PageOut&)>& flush) {
  out_.Reserve(std::min(doc_.size() + doc_.size() / 4, 2 * flush_bytes));
  flush_ = &flush;
  flush_bytes_ = flush_bytes;
  renderer_.DocumentHeader(out_);
}

bool Parser::Resume() {
  if (flush_ == nullptr) return true;
  pausing_ = false;
  block(out_, doc_);
  if (pausing_) return false;
  renderer_.DocumentFooter(out_);
  flush_ = nullptr;
  return true;
}

void Parser::block(PageOut& out, std::string_view data) {
  if (nesting_ >= kMaxNesting) return;
  ++nesting_;
  // The top level keeps its place and memos in the parser, so that a
  // paused parse goes on where it stopped.
  const bool top = nesting_ == 1;
  BlockMemos nested_memos;
  BlockMemos& memos = top ? top_memos_ : nested_memos;

  std::size_t pos = top ? top_pos_ : 0;
  // Where the last top-level block began, in `data` and in `out`, while a
  // redo may be asked for it.
  constexpr std::size_t kNoBlock = ~std::size_t{0};
  std::size_t block_pos = kNoBlock, block_out = 0;
  for (;;) {
    if (block_pos != kNoBlock && (*redo_)(out, block_out)) pos = block_pos;
    block_pos = kNoBlock;
    if (pos >= data.size()) break;
    // Between top-level blocks the output so far is complete.
    if (flush_ != nullptr && nesting_ == 1 && out.size() >= flush_bytes_) {
      if (!(*flush_)(out)) {
        if (pausing_) top_pos_ = pos;
        break;
      }
    }
    if (redo_ != nullptr && nesting_ == 1) {
      block_pos = pos;
      block_out = out.size();
    }
    const std::string_view rest = data.substr(pos);
    if (isPrefixHeader(rest)) {
      pos += prefixHeader(out, rest);
      continue;
    }
    if (rest[0] == '<') {
      if (const std::size_t n = html(out, rest, memos); n > 0) {
        pos += n;
        continue;
      }
    }
    if (const std::size_t n = blankLineLength(rest); n > 0) {
      pos += n;
      continue;
    }
    if (codePrefix(rest) > 0) {
      pos += code(out, rest);
      continue;
    }
    if (MayOpenFence(rest)) {
      if (const std::size_t n = FencedCodeBlock(&renderer_, &out, rest, memos.fences); n > 0) {
        pos += n;
        continue;
      }
    }
    if (isHRule(rest)) {
      renderer_.HRule(out);
      pos += lineLength(rest);
      continue;
    }
    if (quotePrefix(rest) > 0) {
      pos += quote(out, rest);
      continue;
    }
    if (const std::size_t n = table(out, rest); n > 0) {
      pos += n;
      continue;
    }
    if (uliPrefix(rest) > 0) {
      pos += list(out, rest, 0);
      continue;
    }
    if (oliPrefix(rest) > 0) {
      pos += list(out, rest, kListOrdered);
      continue;
    }
    pos += paragraph(out, rest, memos);
  }
  --nesting_;
}

// "# text #": 1 to 6 "#", a space, the text; a closing run of "#" and
// trailing spaces are dropped, and a heading left empty is dropped whole.
std::size_t Parser::prefixHeader(PageOut& out, std::string_view data) {
  int level = 0;
  while (level < 6 && data[level] == '#') ++level;
  std::size_t i = static_cast<std::size_t>(level);
  while (i < data.size() && data[i] == ' ') ++i;
  std::size_t end = i + lineLength(data.substr(i));
  if (end > i && data[end - 1] == '\n') --end;
  const std::size_t skip = end;
  while (end > 0 && data[end - 1] == '#') {
    std::size_t backslashes = 0;
    while (end - 1 >= backslashes + 1 && data[end - 2 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  while (end > 0 && data[end - 1] == ' ') --end;
  if (end > i) {
    const std::string_view text = data.substr(i, end - i);
    auto content = [&](PageOut& o) {
      Inline(o, text);
      return true;
    };
    renderer_.Header(out, content, level, "");
  }
  return skip;
}

namespace {

std::size_t htmlComment(std::string_view data, BlockMemos& memos) {
  if (data.size() < 5 || !data.starts_with("<!--")) return 0;
  const char* close = memos.comment_end.Find(data.data() + 3, data.data() + data.size());
  if (close == nullptr) return 0;
  const std::size_t i = static_cast<std::size_t>(close - data.data()) + 3;
  const std::size_t blank = blankLineLength(data.substr(i));
  if (blank == 0) return 0;
  return i + blank;
}

std::size_t htmlHr(std::string_view data) {
  if (data.size() < 4 || (data[1] != 'h' && data[1] != 'H') || (data[2] != 'r' && data[2] != 'R'))
    return 0;
  if (data[3] != ' ' && data[3] != '/' && data[3] != '>') return 0;
  std::size_t i = 3;
  while (i < data.size() && data[i] != '>' && data[i] != '\n') ++i;
  if (i >= data.size() || data[i] != '>') return 0;
  ++i;
  const std::size_t blank = blankLineLength(data.substr(i));
  if (blank == 0) return 0;
  return i + blank;
}

std::size_t htmlCdata(std::string_view data, BlockMemos& memos) {
  constexpr std::string_view kOpen = "<![cdata[";
  if (data.size() < kOpen.size() + 1) return 0;
  for (std::size_t i = 0; i < kOpen.size(); ++i) {
    char c = data[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kOpen[i]) return 0;
  }
  const char* close = memos.cdata_end.Find(data.data() + kOpen.size(), data.data() + data.size());
  if (close == nullptr) return 0;
  const std::size_t i = static_cast<std::size_t>(close - data.data()) + 3;
  if (i >= data.size()) return 0;
  const std::size_t blank = blankLineLength(data.substr(i));
  if (blank == 0) return 0;
  return i + blank;
}

}  // namespace

// An HTML block: a block tag and its closing tag ending a line that is
// followed by a blank line (or the end); or a comment, an "<hr>" tag or a
// CDATA section with only blanks after it.
std::size_t HtmlBlockSize(std::string_view data, BlockMemos& memos) {
  const int tag = htmlFindTag(data.substr(1));
  if (tag < 0) {
    if (const std::size_t n = htmlComment(data, memos); n > 0) return n;
    if (const std::size_t n = htmlHr(data); n > 0) return n;
    return htmlCdata(data, memos);
  }
  std::size_t name_length = 0;
  while (1 + name_length < data.size() && isAlnum(data[1 + name_length])) ++name_length;
  const std::string_view name = data.substr(1, name_length);
  if (name == "ins" || name == "del") return 0;

  // The first "</name>" that ends its line and is followed by a blank line
  // or the end, searched from the second byte on. Searches of one buffer
  // move forward, so each tag remembers its last answer.
  const char* const from = data.data() + 1;
  const char* const stop = data.data() + data.size();
  BlockMemos::HtmlEntry& memo = memos.html[static_cast<std::size_t>(tag)];
  const std::uint64_t bit = std::uint64_t{1} << tag;
  const char* close = nullptr;
  std::size_t length = 0;
  if ((memos.html_valid & bit) != 0 && from >= memo.from &&
      (memo.close == nullptr || from <= memo.close)) {
    close = memo.close;
    length = memo.length;
  } else {
    for (const char* p = from; p < stop;) {
      const char* lt = memos.close_tag_start.Find(p, stop);
      if (lt == nullptr) break;
      const std::string_view rest(lt, static_cast<std::size_t>(stop - lt));
      if (rest.size() > 3 + name.size() && rest.substr(2, name.size()) == name &&
          rest[2 + name.size()] == '>') {
        std::size_t i = 3 + name.size();
        if (const std::size_t blank = blankLineLength(rest.substr(i)); blank > 0) {
          i += blank;
          if (i >= rest.size()) {
            close = lt, length = i;
            break;
          }
          if (const std::size_t next = blankLineLength(rest.substr(i)); next > 0) {
            close = lt, length = i + next;
            break;
          }
        }
      }
      p = lt + 1;
    }
    memo = BlockMemos::HtmlEntry{from, close, length};
    memos.html_valid |= bit;
  }
  if (close == nullptr) return 0;
  return static_cast<std::size_t>(close - data.data()) + length;
}

std::size_t Parser::html(PageOut& out, std::string_view data, BlockMemos& memos) {
  const std::size_t size = HtmlBlockSize(data, memos);
  if (size > 0) renderer_.BlockHtml(out, trimTrailingNewlines(data.substr(0, size)));
  return size;
}

// Indented code: lines starting with 4 spaces, blank lines included.
std::size_t Parser::code(PageOut& out, std::string_view data) {
  PooledBuffer work(pool_);
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t begin = i;
    i += lineLength(data.substr(i));
    const std::string_view line = data.substr(begin, i - begin);
    const bool blank = blankLineLength(line) > 0;
    if (codePrefix(line) > 0) {
      begin += 4;
    } else if (!blank) {
      i = begin;
      break;
    }
    if (blank) {
      work->push_back('\n');
    } else {
      work->append(data.substr(begin, i - begin));
    }
  }
  while (!work->empty() && work->back() == '\n') work->pop_back();
  work->push_back('\n');
  renderer_.BlockCode(out, *work, "");
  return i;
}

std::size_t Parser::quote(PageOut& out, std::string_view data) {
  PooledBuffer raw(pool_);
  std::size_t begin = 0, end = 0;
  while (begin < data.size()) {
    end = begin + lineLength(data.substr(begin));
    if (const std::size_t prefix = quotePrefix(data.substr(begin)); prefix > 0) {
      begin += prefix;
    } else if (terminatesBlockquote(data, begin, end)) {
      break;
    }
    raw->append(data.substr(begin, end - begin));
    begin = end;
  }
  PooledOut cooked(outs_);
  block(*cooked, *raw);
  renderer_.BlockQuote(out, cooked->written());
  return end;
}

// Lists at the top level, the only ones that read doc_ itself, ask for its
// lines in order, so the search goes on from the last answer; it starts
// again only when a block is parsed a second time.
const Parser::TabbedLine* Parser::tabbedLine(const char* line) {
  if (line < doc_.data() || line >= doc_.data() + doc_.size()) return nullptr;
  const auto at = static_cast<std::size_t>(line - doc_.data());
  if (tabbed_next_ > 0 && tabbed_lines_[tabbed_next_ - 1].at >= at) tabbed_next_ = 0;
  while (tabbed_next_ < tabbed_lines_.size() && tabbed_lines_[tabbed_next_].at < at) ++tabbed_next_;
  if (tabbed_next_ >= tabbed_lines_.size() || tabbed_lines_[tabbed_next_].at != at) return nullptr;
  return &tabbed_lines_[tabbed_next_++];
}

namespace {

// Appends a line of a fenced block as the author wrote it, tabs and all,
// less `strip` columns of its indentation, which stand as spaces in front
// of it: those up to its fence's column, where a tab that crosses that
// column counts as the spaces it spans.
void appendWithTabs(std::string& out, std::string_view original, std::size_t fence_column,
                    std::size_t strip) {
  constexpr std::size_t kTabWidth = 4;
  std::size_t column = 0, i = 0;
  while (i < original.size() && column < fence_column &&
         (original[i] == ' ' || original[i] == '\t')) {
    column = original[i] == '\t' ? column / kTabWidth * kTabWidth + kTabWidth : column + 1;
    ++i;
  }
  if (strip <= column) {
    out.append(column - strip, ' ');
  } else {
    // Spaces past the fence's column, when there are no more columns before it.
    std::size_t more = strip - column;
    while (more > 0 && i < original.size() && original[i] == ' ') ++i, --more;
  }
  out.append(original.substr(i));
  out.push_back('\n');
}

}  // namespace

std::size_t Parser::list(PageOut& out, std::string_view data, int flags) {
  std::size_t i = 0;
  flags |= kListItemFirst;
  auto items = [&](PageOut& o) {
    while (i < data.size()) {
      const std::size_t skip = listItem(o, data.substr(i), flags);
      i += skip;
      if (skip == 0 || (flags & kListItemLast) != 0) break;
      flags &= ~kListItemFirst;
    }
    return true;
  };
  renderer_.List(out, items, flags);
  return i;
}

namespace {

// A list marker line at the start of `data`: the marker's indent (at most 3
// spaces), where its text starts, and its content column: the marker and up
// to 4 spaces after it. `text` is 0 when the line is no marker line.
struct ItemStart {
  std::size_t indent = 0;
  std::size_t text = 0;
  std::size_t content = 0;
};

inline ItemStart itemStart(std::string_view data) {
  ItemStart start;
  std::size_t i = 0;
  while (i < 3 && i < data.size() && data[i] == ' ') ++i;
  start.indent = i;
  if (i < data.size() && (data[i] == '*' || data[i] == '+' || data[i] == '-')) {
    ++i;
  } else {
    const std::size_t digits = i;
    while (i < data.size() && data[i] >= '0' && data[i] <= '9') ++i;
    if (i == digits || i >= data.size() || data[i] != '.') return start;
    ++i;
  }
  if (i >= data.size() || data[i] != ' ') return start;
  const std::size_t marker_end = i;
  while (i < data.size() && data[i] == ' ') ++i;
  start.text = i;
  start.content = std::min(i, marker_end + 4);
  return start;
}

}  // namespace

// One list item: its marker line and the lines after it that stay in it.
// Sets kListItemLoose (which the later items of the list keep) and
// kListItemLast in `flags`. Columns decide where a line goes and what it
// keeps of its indentation; these are all the rules:
//
// Where a line goes. A line's indent is its leading spaces, counted up to 4;
// a list marker counts as one when it stands within 3 spaces after that.
// - A marker no deeper than the item's own starts the next item of the list;
//   a deeper marker starts or goes on with a list nested in the item.
// - After a blank line, a marker of the other kind no deeper than the item's
//   own ends the list, and so does any other line that is not as deep as the
//   list's reach. A list at the margin of its container reaches 4 spaces; a
//   list nested in an item reaches the content column of its item (the
//   marker and up to 4 spaces after it).
// - Inside the item, a line after a blank line goes on with the nested list
//   when the nested list's item open at that point reaches it; otherwise the
//   nested list has ended there and the line is the item's own again. The
//   item follows the nested list in the nested list's columns (its fenced
//   blocks included), so the nested list's own parse decides the same.
// - Any other line goes on with what the line before it went on with, and a
//   fenced block's lines with its opening line. The lines of a fenced block
//   leave a blank line before it standing: the line after the block counts
//   as one after a blank line.
//
// What a line keeps. The nested list is parsed in the columns the author
// used: all its lines lose the same spaces, as far as they have them (fenced
// lines no more than their fence): the item's content indent, its marker and
// the spaces after it counted from the margin, at most 4, and more when the
// first nested marker stands over 3 spaces deeper than that, so that it
// keeps 3. The item's own lines lose up to 4 spaces for each level of
// nesting, counted from the margin of the outermost list, so lists indented
// 4 spaces a level read as with that rule alone; those of a fenced block
// among them lose the spaces before its opening fence, as far as they have
// them, so the code keeps its indentation relative to the fence.
std::size_t Parser::listItem(PageOut& out, std::string_view data, int& flags) {
  const ItemStart start = itemStart(data);
  if (start.text == 0) return 0;
  const std::size_t item_indent = start.indent;
  // A nested item's own lines still owe what the nested lists above it did
  // not take of 4 spaces a level.
  const bool nested = nesting_ == region_nesting_;
  const std::size_t reach = nested ? start.content : 4;
  const std::size_t own_strip = 4 + (nested ? region_owed_ : 0);
  // The content indent, from which nested lines are stripped.
  const std::size_t content_indent = std::min<std::size_t>(start.text, 4);

  std::size_t line = start.text;
  std::size_t i = line + lineLength(data.substr(line));
  PooledBuffer raw(pool_);
  raw->append(data.substr(line, i - line));
  line = i;

  const bool has_tabbed_lines = !tabbed_lines_.empty();
  const bool ordered = (flags & kListOrdered) != 0;
  // The item's view of its lines, in its own columns: whether a blank line
  // came after the last line that is not one of its fenced block's, and the
  // fenced block open.
  bool contains_blank = false;
  Fence code_fence;
  bool fence_nested = false;   // whether the open fence is in the nested list
  std::size_t code_strip = 0;  // the spaces the open fence's lines lose at most
  // The nested list's view, which its own parse will have: where it begins
  // in raw (0: not yet), the spaces its lines lose, whether the line before
  // went on with it, its open item, its open fenced block and whether a
  // blank line came after its last line that is not one of that block's.
  std::size_t sublist = 0;
  std::size_t region_strip = 0;
  bool in_sublist = false;
  ItemStart sub_item;
  Fence sub_fence;
  bool sub_blank = false;
  while (line < data.size()) {
    i = line + lineLength(data.substr(line));
    // Every line ends in LF, so the byte after its leading spaces is there.
    std::size_t leading = 0;
    while (data[line + leading] == ' ') ++leading;
    const char first = data[line + leading];

    // A blank line may still belong to the item: decided by what follows.
    if (first == '\n' || (first == '\t' && blankLineLength(data.substr(line, i - line)) > 0)) {
      contains_blank = sub_blank = true;
      raw->append(data.substr(line, i - line));
      line = i;
      continue;
    }

    // The line less `strip` of its leading spaces (which it has).
    const auto less = [&](std::size_t strip) {
      return std::string_view(data.data() + line + strip, i - line - strip);
    };
    // The marker test sees the line less its indent, up to 4 spaces.
    const std::size_t indent = std::min<std::size_t>(leading, 4);
    const std::string_view chunk = less(indent);
    // The line as the item's own structure tests see it. Its first byte
    // past its spaces rules out most structure.
    const std::string_view own_chunk =
        leading <= indent ? chunk : less(std::min(leading, own_strip));
    const bool may_fence = first == '`' || first == '~';
    // Appends the line less `strip` leading spaces; a line of a fenced block
    // whose tabs were expanded gets them back.
    const auto keep = [&](std::size_t strip) {
      if (has_tabbed_lines) {
        if (const TabbedLine* t = tabbedLine(data.data() + line); t != nullptr) {
          appendWithTabs(*raw, t->original, t->fence_column, strip);
          return;
        }
      }
      raw->append(less(strip));
    };

    // Whether the nested list goes on to the line (a marker aside), and
    // whether the line is one of the nested list's fenced block.
    bool nested_line = false;
    bool sub_fence_line = false;
    const std::size_t nested_leading = leading - std::min(leading, region_strip);
    if (in_sublist) {
      // As the nested item's own structure tests see it, 4 spaces a level
      // deeper than the item's.
      bool closes = false;
      const Fence sub_run =
          may_fence ? fenceRun(less(std::min(leading, own_strip + 4)), &closes) : Fence{};
      if (sub_fence) {
        nested_line = sub_fence_line = true;
        if (sub_run == sub_fence && closes) sub_fence = Fence{};
      } else {
        nested_line = !sub_blank || nested_leading >= sub_item.content;
        if (nested_line && sub_run) sub_fence = sub_run, sub_fence_line = true;
      }
    }
    if (!sub_fence_line) sub_blank = false;

    bool only_spaces = false;
    const Fence run = may_fence ? fenceRun(own_chunk, &only_spaces) : Fence{};
    bool fence_line = false;
    if (!code_fence) {
      if (run && !(contains_blank && leading < reach)) {
        code_fence = run, fence_line = true;
        fence_nested = in_sublist = nested_line;
        code_strip = fence_nested ? std::min(leading, region_strip) : leading;
      }
    } else if (run == code_fence && only_spaces) {
      flags |= kListItemLoose;
      code_fence = Fence{};
      fence_line = true;
    }
    if (code_fence || fence_line) {
      // The item's own fence lines stand at the start of the line.
      keep(fence_line && !fence_nested ? leading : std::min(leading, code_strip));
      line = i;
      continue;
    }

    const bool is_marker =
        (first == '*' || first == '+' || first == '-' || (first >= '0' && first <= '9')) &&
        ((uliPrefix(chunk) > 0 && !isHRule(chunk)) || oliPrefix(chunk) > 0);
    if (is_marker) {
      if (contains_blank) {
        if (indent <= item_indent &&
            ((ordered && uliPrefix(chunk) > 0) || (!ordered && oliPrefix(chunk) > 0))) {
          flags |= kListItemLast;
          break;
        }
        flags |= kListItemLoose;
      }
      if (indent <= item_indent) break;
      if (sublist == 0) {
        sublist = raw->size();
        const std::size_t beyond = leading - std::min(indent, content_indent);
        region_strip = content_indent + (beyond > 3 ? beyond - 3 : 0);
      }
      // A marker no deeper than the open item's starts the nested list's
      // next item; one that stands too deep to start an item (after text of
      // the item's own) is text, as is one in the nested list's fenced block.
      const ItemStart moved = itemStart(less(std::min(leading, region_strip)));
      if (!sub_fence_line && moved.text > 0 && (!in_sublist || moved.indent <= sub_item.indent)) {
        sub_item = moved;
        in_sublist = true;
      }
    } else if (contains_blank && leading < reach) {
      flags |= kListItemLast;
      break;
    } else {
      if (contains_blank || (first == '#' && isPrefixHeader(own_chunk))) flags |= kListItemLoose;
      in_sublist = nested_line;
    }
    contains_blank = false;
    keep(std::min(leading, in_sublist || is_marker ? region_strip : own_strip));
    line = i;
  }
  if (line >= data.size()) flags |= kListItemLast;

  PooledOut cooked(outs_);
  const std::string_view content = *raw;
  // The nested list and what follows it, parsed as nested in this item.
  const auto nestedRegion = [&](std::string_view region) {
    const int outer_nesting = region_nesting_;
    const std::size_t outer_owed = region_owed_;
    region_nesting_ = nesting_ + 1;
    region_owed_ = own_strip - region_strip;
    block(*cooked, region);
    region_nesting_ = outer_nesting;
    region_owed_ = outer_owed;
  };
  if ((flags & kListItemLoose) != 0) {
    if (sublist > 0) {
      block(*cooked, content.substr(0, sublist));
      nestedRegion(content.substr(sublist));
    } else {
      block(*cooked, content);
    }
  } else {
    // A tight item's text ends where its last line does: the spaces and line
    // ends after it make no line break.
    const auto inlineText = [](std::string_view text) {
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
      return text;
    };
    if (sublist > 0) {
      const std::string_view text = content.substr(0, sublist);
      Inline(*cooked, inlineText(text));
      if (!text.empty() && text.back() == '\n') cooked->LineFeed();
      nestedRegion(content.substr(sublist));
    } else {
      Inline(*cooked, inlineText(content));
    }
  }
  renderer_.ListItem(out, cooked->written().WithoutTrailingLineFeeds(), flags);
  return line;
}

// The bytes that may begin a line that ends a paragraph or underlines it,
// after up to 3 spaces: a blank, "#", a rule, a fence, a list marker, a
// quote, "=".
constexpr auto kMayEndParagraph = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view(" \t\n#*-_`~+>=")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  return t;
}();

std::size_t Parser::paragraph(PageOut& out, std::string_view data, BlockMemos& memos) {
  std::size_t prev = 0, line = 0, i = 0;
  while (i < data.size()) {
    prev = line;
    const std::string_view current = data.substr(i);
    line = i;

    // A line that starts with other text only continues the paragraph. The
    // first line is one that block recognition found to start nothing else.
    std::size_t lead = 0;
    while (lead < 3 && current[lead] == ' ') ++lead;
    if (i == 0 || !kMayEndParagraph[static_cast<unsigned char>(current[lead])]) {
      i += lineLength(current);
      continue;
    }

    if (const std::size_t n = blankLineLength(current); n > 0) {
      renderParagraph(out, data.substr(0, i));
      return i + n;
    }

    // An underline turns the line above into a heading.
    if (i > 0) {
      if (const int level = isUnderlinedHeader(current); level > 0) {
        renderParagraph(out, data.substr(0, prev));
        std::size_t begin = prev, eol = i - 1;
        while (begin < eol && data[begin] == ' ') ++begin;
        while (eol > begin && data[eol - 1] == ' ') --eol;
        const std::string_view text = data.substr(begin, eol - begin);
        auto content = [&](PageOut& o) {
          Inline(o, text);
          return true;
        };
        renderer_.Header(out, content, level, "");
        return i + lineLength(current) - 1;
      }
    }

    // A heading, a rule, a complete fenced block, a list item, a quote or
    // indented code ends the paragraph.
    if (isPrefixHeader(current) || isHRule(current) ||
        (MayOpenFence(current) && FencedCodeBlock(nullptr, nullptr, current, memos.fences) > 0) ||
        uliPrefix(current) > 0 || oliPrefix(current) > 0 || quotePrefix(current) > 0 ||
        codePrefix(current) > 0) {
      renderParagraph(out, data.substr(0, i));
      return i;
    }

    i += lineLength(current);
  }
  renderParagraph(out, data.substr(0, i));
  return i;
}

void Parser::renderParagraph(PageOut& out, std::string_view data) {
  if (data.empty()) return;
  std::size_t begin = 0;
  while (begin < data.size() && data[begin] == ' ') ++begin;
  std::size_t end = data.size() - 1;  // the final LF
  while (end > begin && data[end - 1] == ' ') --end;
  const std::string_view text = data.substr(begin, end > begin ? end - begin : 0);
  auto content = [&](PageOut& o) {
    Inline(o, text);
    return true;
  };
  renderer_.Paragraph(out, content);
}

}  // namespace detail

std::string Parse(std::string_view document, Renderer& renderer) {
  Writing writing;
  return Parse(document, renderer, writing);
}

std::string Parse(std::string_view document, Renderer& renderer, Writing& writing) {
  detail::Parser parser(renderer, writing);
  return parser.Run(document);
}

std::string Parse(std::string&& document, Renderer& renderer, std::size_t flush_bytes,
                  const std::function<bool(std::string&)>& flush) {
  Writing writing;
  detail::Parser parser(renderer, writing);
  const std::function<bool(PageOut&)> take = [&](PageOut& out) {
    std::string& bytes = PageOut::Driver::Bytes(out);
    const std::size_t before = bytes.size();
    const bool go_on = flush(bytes);
    if (bytes.size() != before) PageOut::Driver::Taken(out);
    return go_on;
  };
  return parser.Run(std::move(document), flush_bytes, take);
}

}  // namespace inkfold::markdown

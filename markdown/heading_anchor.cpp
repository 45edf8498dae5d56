// The heading hook of a page: every heading opens with a named anchor that
// links to itself, its name made from the heading's visible text.
#include <array>
#include <string>
#include <string_view>

#include "lib/html/tokenizer.h"
#include "lib/text/byte_scan.h"
#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/page_renderer.h"

namespace inkfold::markdown {
namespace {

// The visible text of a heading's inner HTML: the text a full HTML5 tree of
// the fragment would hold, in document order. Built on the fragment
// tokenizer, which switches to raw text for script, style, title and the
// like, so their content counts as text as it does in a tree. Of the tree
// builder it models what changes the text: NUL in ordinary text is dropped,
// and the line feed right after a <pre>, <listing> or <textarea> start tag is
// dropped. It does not model where the tree builder moves text (foster
// parenting, head elements): order there can differ, never the characters,
// which is all the anchor name depends on besides separators. Comments,
// doctypes and attribute values contribute nothing.
void extractText(std::string_view inner_html, std::string& text) {
  text.clear();
  html::Tokenizer tokenizer(inner_html);
  html::Token token;
  bool drop_next_line_feed = false;
  while (tokenizer.Next(token)) {
    if (token.type == html::TokenType::kStartTag) {
      drop_next_line_feed =
          !token.self_closing &&
          (token.data == "pre" || token.data == "listing" || token.data == "textarea");
      continue;
    }
    if (token.type != html::TokenType::kText) {
      drop_next_line_feed = false;
      continue;
    }
    std::string_view data = token.data;
    if (drop_next_line_feed && !data.empty() && data.front() == '\n') data.remove_prefix(1);
    drop_next_line_feed = false;
    for (char c : data) {
      if (c != '\0') text.push_back(c);
    }
  }
}

// Letters and numbers in their simple lower-case mapping; each run of other
// code points between two of them becomes one hyphen, and vanishes at either
// end. An invalid byte reads as U+FFFD, a symbol.
// ASCII letters and digits as they go into a name; 0 for other ASCII.
constexpr auto kAsciiNameByte = [] {
  std::array<char, 128> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<char>(c);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = static_cast<char>(c);
  return t;
}();

void anchorName(std::string_view text, std::string& name) {
  // ASCII adds at most one byte to the name per byte of text, so it is
  // written into room made beforehand; `n` bytes of the name are written.
  name.resize(text.size());
  std::size_t n = 0;
  bool separator_seen = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII: the letters and digits are the only letters and numbers.
      ++i;
      const char c = kAsciiNameByte[b];
      if (c == 0) {
        separator_seen = true;
        continue;
      }
      if (separator_seen && n > 0) name[n++] = '-';
      separator_seen = false;
      name[n++] = c;
      continue;
    }
    const text::Decoded d = text::DecodeUtf8(text.substr(i));
    i += d.length;
    if (text::IsLetter(d.code_point) || text::IsNumber(d.code_point)) {
      name.resize(n);
      if (separator_seen && n > 0) name.push_back('-');
      separator_seen = false;
      text::AppendUtf8(name, text::SimpleLower(d.code_point));
      n = name.size();
      name.resize(n + text.size() - i);
    } else {
      separator_seen = true;
    }
  }
  name.resize(n);
}

}  // namespace

void PageRenderer::Header(PageOut& out, ContentCallback content, int level, std::string_view) {
  // The content is rendered first, as the anchor's name is made of it; the
  // separating newline goes inside the heading, after the anchor.
  PageOut& inner = heading_;
  inner.Reset(out.writing());
  const bool separated = out.Holds();
  if (separated) inner.LineFeed();
  Writing& writing = out.writing();
  // The anchor's end tag stands before the content on the page but is
  // written after it: were a removed start tag of author markup waiting for
  // an end tag, the sanitizer would take the anchor's for it, and whether
  // the content's end tags come before would not be known.
  if (writing.Waiting()) writing.Fail();
  const std::size_t changed = writing.ChangedTags();
  if (!content(inner)) return;
  const std::string_view html = inner.view();
  // The name is made of the text of the unsanitized content. A tag that
  // the sanitizer removed or rewrote holds no text either way, but it can
  // decide whether a line feed right after a <pre>, <listing> or <textarea>
  // start tag is text (it is not when nothing stands between them). A
  // heading is one line, so such a line feed comes from a reference and
  // this is rare: the page is then sanitized after rendering instead.
  if (writing.ChangedTags() != changed &&
      html.find('\n', separated ? 1 : 0) != std::string_view::npos)
    writing.Fail();
  // Inner HTML without markup, references, CR or NUL is its own text.
  if (text::FindFirstOf<'<', '&', '\r', '\0'>(html) == html.size()) {
    anchorName(html, name_);
  } else {
    extractText(html, text_);
    anchorName(text_, name_);
  }
  const auto index = static_cast<std::size_t>(level - 1);
  out.Tag(OwnTagAfter(OwnTag::kH1, index));
  out.Anchor(name_);
  out.Tag(OwnTag::kLinkIcon);
  out.Tag(OwnTag::kSpanEnd);
  out.Tag(OwnTag::kAEnd);
  out.Content(inner.written());
  out.Tag(OwnTagAfter(OwnTag::kH1End, index));
  out.LineFeed();
}

}  // namespace inkfold::markdown

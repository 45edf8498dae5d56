// The code-block hook of a page: a highlight container when the info string
// names a language, a plain pre/code otherwise, filled by the highlighter or,
// when it declines, with the code escaped.
#include <string>
#include <string_view>

#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/highlight/highlight.h"
#include "markdown/page_renderer.h"

namespace inkfold::markdown {
namespace {

// The first word of `info` still non-empty after one leading "." is dropped;
// words are separated by runs of Unicode white space. Empty when none.
std::string_view languageWord(std::string_view info) {
  std::size_t i = 0;
  while (i < info.size()) {
    // Skip white space.
    while (i < info.size()) {
      const text::Decoded d = text::DecodeUtf8(info.substr(i));
      if (!text::IsWhiteSpace(d.code_point)) break;
      i += d.length;
    }
    const std::size_t begin = i;
    while (i < info.size()) {
      const text::Decoded d = text::DecodeUtf8(info.substr(i));
      if (text::IsWhiteSpace(d.code_point)) break;
      i += d.length;
    }
    std::string_view word = info.substr(begin, i - begin);
    if (!word.empty() && word.front() == '.') word.remove_prefix(1);
    if (!word.empty()) return word;
  }
  return {};
}

}  // namespace

void PageRenderer::BlockCode(PageOut& out, std::string_view code, std::string_view info) {
  if (out.Holds()) out.LineFeed();
  const std::string_view word = languageWord(info);
  if (word.empty()) {
    out.Tag(OwnTag::kPre);
    out.Tag(OwnTag::kCode);
  } else {
    // The container's class holds the author's word.
    std::string& classes = code_classes_;
    classes.assign("highlight highlight-").append(word);
    out.ClassedDiv(classes);
    out.Tag(OwnTag::kPre);
  }
  if (!highlight::AppendHighlighted(out, code, word.empty() ? info : word, &diff_budget_)) {
    out.Text(code);
  }
  if (word.empty()) {
    out.Tag(OwnTag::kCodeEnd);
    out.Tag(OwnTag::kPreEnd);
  } else {
    out.Tag(OwnTag::kPreEnd);
    out.Tag(OwnTag::kDivEnd);
  }
  out.LineFeed();
}

}  // namespace inkfold::markdown

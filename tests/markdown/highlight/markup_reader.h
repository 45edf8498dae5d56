#pragma once
// Reading highlighter markup back in tests: a compact dump for tables of
// cases, and the plain text with tags removed and the text escape undone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight::testing {

// Calls `span(class, text)` for each span and `gap(text)` for the text
// between spans, the text still escaped. Returns false when the markup is
// not a flat sequence of <span class="..."> elements around text that holds
// no '<' or '>'.
template <class Span, class Gap>
bool ReadMarkup(std::string_view markup, Span span, Gap gap) {
  constexpr std::string_view kOpen = "<span class=\"";
  constexpr std::string_view kClose = "</span>";
  while (!markup.empty()) {
    const std::size_t tag = markup.find('<');
    const std::string_view before = markup.substr(0, tag);
    if (before.find('>') != std::string_view::npos) return false;
    if (!before.empty()) gap(before);
    if (tag == std::string_view::npos) break;
    markup.remove_prefix(tag);
    if (!markup.starts_with(kOpen)) return false;
    markup.remove_prefix(kOpen.size());
    const std::size_t name_end = markup.find("\">");
    if (name_end == std::string_view::npos) return false;
    const std::string_view name = markup.substr(0, name_end);
    markup.remove_prefix(name_end + 2);
    const std::size_t close = markup.find(kClose);
    if (close == std::string_view::npos) return false;
    const std::string_view text = markup.substr(0, close);
    if (text.find_first_of("<>") != std::string_view::npos) return false;
    span(name, text);
    markup.remove_prefix(close + kClose.size());
  }
  return true;
}

// "[class|text]" for each span and the gap text as it stands, e.g.
// "[n|x] [k|:=] [m|1]\n"; "<malformed>" when the markup cannot be read.
inline std::string Dump(std::string_view markup) {
  std::string out;
  const bool ok = ReadMarkup(
      markup,
      [&](std::string_view name, std::string_view text) {
        out.append("[").append(name).append("|").append(text).append("]");
      },
      [&](std::string_view text) { out.append(text); });
  return ok ? out : "<malformed>";
}

// Undoes the HTML text escape of the highlighters (U+FFFD stays as is).
inline std::string Unescape(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    bool replaced = false;
    if (text[0] == '&') {
      for (auto [entity, byte] : {std::pair<std::string_view, char>{"&#34;", '"'},
                                  {"&#39;", '\''},
                                  {"&amp;", '&'},
                                  {"&lt;", '<'},
                                  {"&gt;", '>'}}) {
        if (text.starts_with(entity)) {
          out.push_back(byte);
          text.remove_prefix(entity.size());
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) {
      out.push_back(text[0]);
      text.remove_prefix(1);
    }
  }
  return out;
}

// The code text the markup shows, or nothing when the markup is malformed
// or uses a class outside `classes` (or an empty one).
inline std::optional<std::string> PlainText(std::string_view markup, const ClassSet& classes) {
  std::string out;
  bool known = true;
  const bool ok = ReadMarkup(
      markup,
      [&](std::string_view name, std::string_view text) {
        bool found = false;
        for (std::size_t k = 0; k < kTokenKindCount; ++k) {
          const std::string_view c = classes.Name(static_cast<TokenKind>(k));
          found = found || (!c.empty() && c == name);
        }
        known = known && found;
        out += Unescape(text);
      },
      [&](std::string_view text) { out += Unescape(text); });
  if (!ok || !known) return std::nullopt;
  return out;
}

}  // namespace inkfold::highlight::testing

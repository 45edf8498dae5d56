#pragma once
// The span writer both source highlighters share: one token in, its markup
// appended to the caller's buffer.

#include <cstring>
#include <string>
#include <string_view>

#include "markdown/highlight/text_escape.h"
#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight {

// Appends `text` through the HTML text escape, wrapped in
// <span class="..."> when `classes` names a class for `kind`. Every call
// writes a span of its own, even when the previous token had the same class.
inline void WriteSpan(std::string& out, const ClassSet& classes, TokenKind kind,
                      std::string_view text) {
  const std::string_view open = classes.OpenTag(kind);
  if (open.empty()) {
    AppendTextEscaped(out, text);
    return;
  }
  constexpr std::string_view kClose = "</span>";
  // Most tokens are short and need no escaping: assemble the whole span on
  // the stack and append it once, which is much cheaper than three appends.
  constexpr std::size_t kShortText = 48;
  char span[32 + kShortText + kClose.size()];
  if (text.size() <= kShortText && open.size() <= 32) {
    bool plain = true;
    for (char c : text)
      plain = plain && detail::kTextEscapes[static_cast<unsigned char>(c)].empty();
    if (plain) {
      char* p = span;
      std::memcpy(p, open.data(), open.size());
      p += open.size();
      if (!text.empty()) std::memcpy(p, text.data(), text.size());
      p += text.size();
      std::memcpy(p, kClose.data(), kClose.size());
      out.append(span, static_cast<std::size_t>(p + kClose.size() - span));
      return;
    }
  }
  out.append(open);
  AppendTextEscaped(out, text);
  out.append(kClose);
}

}  // namespace inkfold::highlight

#pragma once
// The span writer both source highlighters share: one token in, its markup
// appended to the caller's buffer.

#include <string>
#include <string_view>

#include "markdown/highlight/text_escape.h"
#include "markdown/highlight/token_kind.h"

namespace inkfold::highlight {

// Appends `text` through the HTML text escape, wrapped in
// <span class="..."> when `classes` names a class for `kind`. Every call
// writes a span of its own, even when the previous token had the same class.
inline void WriteSpan(std::string& out, const ClassSet& classes, TokenKind kind, std::string_view text) {
  const std::string_view name = classes[static_cast<std::size_t>(kind)];
  if (name.empty()) {
    AppendTextEscaped(out, text);
    return;
  }
  out.append("<span class=\"");
  out.append(name);
  out.append("\">");
  AppendTextEscaped(out, text);
  out.append("</span>");
}

}  // namespace inkfold::highlight

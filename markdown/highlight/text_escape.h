#pragma once
// The HTML text escape of the highlighters: exactly six bytes change. NUL
// becomes U+FFFD, '"' "&#34;", '\'' "&#39;", '&' "&amp;", '<' "&lt;",
// '>' "&gt;". Runs of other bytes are appended whole.

#include <array>
#include <string>
#include <string_view>

#include "lib/text/byte_scan.h"

namespace inkfold::highlight {

namespace detail {
inline constexpr auto kTextEscapeNeeded = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\0\"'&<>", 6)) t[c] = true;
  return t;
}();
}  // namespace detail

inline void AppendTextEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = text::FindFirstOf<'\0', '"', '\'', '&', '<', '>'>(text); i < text.size();
       i = text::FindFirstOf<'\0', '"', '\'', '&', '<', '>'>(text, i + 1)) {
    const auto c = static_cast<unsigned char>(text[i]);
    out.append(text.data() + run, i - run);
    switch (c) {
      case '\0':
        out.append("\xEF\xBF\xBD");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      default:
        out.append("&gt;");
        break;
    }
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace inkfold::highlight

#pragma once
// The five-character HTML escape of server-written pages (error blocks,
// redirect bodies, directory listings): '&' "&amp;", '<' "&lt;", '>' "&gt;",
// '"' "&#34;", '\'' "&#39;". Runs of other bytes are appended whole.

#include <array>
#include <string>
#include <string_view>

namespace inkfold::text {

namespace detail {
inline constexpr auto kHtmlEscapeNeeded = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("&<>\"'")) t[c] = true;
  return t;
}();
}  // namespace detail

inline void AppendHtmlEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!detail::kHtmlEscapeNeeded[c]) continue;
    out.append(text.data() + run, i - run);
    switch (c) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&#34;"); break;
      default: out.append("&#39;"); break;
    }
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace inkfold::text

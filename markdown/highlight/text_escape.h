#pragma once
// The HTML text escape of the highlighters: exactly six bytes change. NUL
// becomes U+FFFD, '"' "&#34;", '\'' "&#39;", '&' "&amp;", '<' "&lt;",
// '>' "&gt;". Runs of other bytes are appended whole.

#include <string>
#include <string_view>

#include "lib/text/escape.h"

namespace inkfold::highlight {

namespace detail {
inline constexpr text::EscapeTable kTextEscapes = text::MakeEscapeTable({
    {'\0', "\xEF\xBF\xBD"},
    {'"', "&#34;"},
    {'\'', "&#39;"},
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
});
}  // namespace detail

inline void AppendTextEscaped(std::string& out, std::string_view text) {
  text::AppendEscaped<'\0', '"', '\'', '&', '<', '>'>(out, text, detail::kTextEscapes);
}

}  // namespace inkfold::highlight

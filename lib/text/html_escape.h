#pragma once
// The five-character HTML escape of server-written pages (error blocks,
// redirect bodies, directory listings): '&' "&amp;", '<' "&lt;", '>' "&gt;",
// '"' "&#34;", '\'' "&#39;". Runs of other bytes are appended whole.

#include <string>
#include <string_view>

#include "lib/text/escape.h"

namespace inkfold::text {

inline constexpr EscapeTable kHtmlEscapes = MakeEscapeTable({
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&#34;"},
    {'\'', "&#39;"},
});

inline void AppendHtmlEscaped(std::string& out, std::string_view text) {
  AppendEscaped(out, text, kHtmlEscapes);
}

}  // namespace inkfold::text

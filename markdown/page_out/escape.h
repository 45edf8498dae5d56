#pragma once
// The three text escapes of a page.

#include <string>
#include <string_view>

#include "lib/text/escape.h"

namespace inkfold::markdown {

// The base renderer's: exactly four bytes replaced, '&' "&amp;", '<'
// "&lt;", '>' "&gt;", '"' "&quot;".
inline void AppendHtmlEscaped(std::string& out, std::string_view text) {
  static constexpr text::EscapeTable kEscapes = text::MakeEscapeTable({
      {'&', "&amp;"},
      {'<', "&lt;"},
      {'>', "&gt;"},
      {'"', "&quot;"},
  });
  text::AppendEscaped<'&', '<', '>', '"'>(out, text, kEscapes);
}

// As the sanitizer escapes text: '&' "&amp;", '<' "&lt;", '>' "&gt;", '"'
// "&#34;", '\'' "&#39;".
inline void AppendFinalEscaped(std::string& out, std::string_view text) {
  static constexpr text::EscapeTable kEscapes = text::MakeEscapeTable({
      {'&', "&amp;"},
      {'<', "&lt;"},
      {'>', "&gt;"},
      {'"', "&#34;"},
      {'\'', "&#39;"},
  });
  text::AppendEscaped<'&', '<', '>', '"', '\''>(out, text, kEscapes);
}

// The highlighters': exactly six bytes change. NUL becomes U+FFFD, '"'
// "&#34;", '\'' "&#39;", '&' "&amp;", '<' "&lt;", '>' "&gt;". Sanitizing
// leaves what it writes as it is.
inline constexpr text::EscapeTable kCodeEscapes = text::MakeEscapeTable({
    {'\0', "\xEF\xBF\xBD"},
    {'"', "&#34;"},
    {'\'', "&#39;"},
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
});
inline void AppendCodeEscaped(std::string& out, std::string_view text) {
  text::AppendEscaped<'\0', '"', '\'', '&', '<', '>'>(out, text, kCodeEscapes);
}

}  // namespace inkfold::markdown

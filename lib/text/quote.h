#pragma once
// A text in double quotes for messages and usage lines: '"' and '\\' and the
// control bytes escaped with a backslash (\a \b \f \n \r \t \v, others as
// \xhh); every other byte unchanged.

#include <array>
#include <string>
#include <string_view>

#include "lib/text/escape.h"

namespace inkfold::text {

namespace detail {
// "\xhh" for every byte, four characters each, that the table below views.
inline constexpr auto kHexEscapeText = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 256 * 4> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c * 4] = '\\';
    t[c * 4 + 1] = 'x';
    t[c * 4 + 2] = kHex[c >> 4];
    t[c * 4 + 3] = kHex[c & 15];
  }
  return t;
}();

inline constexpr EscapeTable kQuoteEscapes = [] {
  EscapeTable t = MakeEscapeTable({{'"', "\\\""},
                                   {'\\', "\\\\"},
                                   {'\a', "\\a"},
                                   {'\b', "\\b"},
                                   {'\f', "\\f"},
                                   {'\n', "\\n"},
                                   {'\r', "\\r"},
                                   {'\t', "\\t"},
                                   {'\v', "\\v"}});
  for (std::size_t c = 0; c < 256; ++c) {
    if ((c < 0x20 || c == 0x7f) && t[c].empty()) {
      t[c] = std::string_view(kHexEscapeText.data() + c * 4, 4);
    }
  }
  return t;
}();
}  // namespace detail

inline std::string Quoted(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, detail::kQuoteEscapes);
  out.push_back('"');
  return out;
}

}  // namespace inkfold::text

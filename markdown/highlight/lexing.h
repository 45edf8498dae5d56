#pragma once
// Scanning pieces the Go and the generic highlighter share. Each takes the
// whole code text and the offset where a token starts, and returns the
// offset just past it; none looks back, so a highlighter stays one pass.

#include <array>
#include <cstddef>
#include <string_view>

#include "lib/text/unicode.h"
#include "lib/text/utf8.h"

namespace inkfold::highlight::detail {

inline constexpr bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline constexpr bool IsHexDigit(unsigned char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline constexpr bool IsAsciiLetter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// ASCII letters, digits and "_": the ASCII bytes that continue an identifier.
inline constexpr auto kAsciiIdentifierByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = IsAsciiLetter(c) || IsAsciiDigit(c);
  return t;
}();

// An identifier's rest: ASCII letters, digits and "_", Unicode letters and
// Unicode decimal digits. A malformed byte ends it.
inline std::size_t IdentifierEnd(std::string_view code, std::size_t pos) {
  while (pos < code.size()) {
    // Runs of ASCII go through the table; only other bytes are decoded.
    while (pos < code.size() && kAsciiIdentifierByte[static_cast<unsigned char>(code[pos])]) ++pos;
    if (pos == code.size()) break;
    const auto c = static_cast<unsigned char>(code[pos]);
    if (c < 0x80) break;
    const text::Decoded d = text::DecodeUtf8(code.substr(pos));
    if (!d.valid || !(text::IsLetter(d.code_point) || text::IsDecimalDigit(d.code_point))) break;
    pos += d.length;
  }
  return pos;
}

// A quoted literal opened by code[pos]: up to and including the next
// unescaped copy of that quote. A backslash takes the next byte with it
// unless that byte is a newline; bytes of a multi-byte character that
// follow are ordinary, and no escape can swallow a newline or a quote of
// its own. On a newline the literal stops before it, or just after it when
// `newline_included`; at the end of the text it stops there.
inline std::size_t QuotedEnd(std::string_view code, std::size_t pos, bool newline_included) {
  const char quote = code[pos++];
  while (pos < code.size()) {
    const char c = code[pos];
    if (c == '\n') return newline_included ? pos + 1 : pos;
    ++pos;
    if (c == quote) return pos;
    if (c == '\\' && pos < code.size() && code[pos] != '\n') ++pos;
  }
  return pos;
}

// A backquoted raw string, across lines; unclosed, it runs to the end.
inline std::size_t RawStringEnd(std::string_view code, std::size_t pos) {
  const std::size_t close = code.find('`', pos + 1);
  return close == std::string_view::npos ? code.size() : close + 1;
}

// "//" to the end of the line, the newline left out.
inline std::size_t LineCommentEnd(std::string_view code, std::size_t pos) {
  const std::size_t newline = code.find('\n', pos + 2);
  return newline == std::string_view::npos ? code.size() : newline;
}

// "/*" through the next "*/" ("/*/" does not close); unclosed, to the end.
inline std::size_t BlockCommentEnd(std::string_view code, std::size_t pos) {
  const std::size_t close = code.find("*/", pos + 2);
  return close == std::string_view::npos ? code.size() : close + 2;
}

}  // namespace inkfold::highlight::detail

#pragma once
// Internals shared by the tokenizer's source files.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace inkfold::html::detail {

inline constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
inline constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// HTML white space inside tags: TAB, LF, FF, SPACE (CR has been normalised
// to LF before tokenizing).
inline constexpr bool IsTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }

// Decodes the character reference that starts at in[amp] == '&', appends the
// result (or the bytes as written when they form no reference) to `out`, and
// returns the position after what it consumed.
std::size_t AppendReference(std::string_view in, std::size_t amp, bool in_attribute,
                            std::string& out);

// The three bytes of U+FFFD.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

}  // namespace inkfold::html::detail

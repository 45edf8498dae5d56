#pragma once
// ASCII helpers for protocol text: hexadecimal digits, case-insensitive
// comparison and trimming. Only the ASCII letters change case; every other
// byte compares as itself, whatever the locale.

#include <string>
#include <string_view>

namespace inkfold::text {

// The value of a hexadecimal digit (either case), or -1 for any other byte.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `s` with its ASCII letters in lower case.
inline std::string LoweredAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

constexpr bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Appends `value` in decimal, with leading zeros to at least `width` digits.
inline void AppendDecimal(std::string& out, unsigned long long value, int width = 1) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < width);
  while (n > 0) out.push_back(digits[--n]);
}

// Blank sets for the trims below. Protocols differ in what they skip, so each
// caller names its own set.
inline constexpr std::string_view kOptionalWhiteSpace = " \t";  // RFC 9110 OWS
inline constexpr std::string_view kWhiteSpaceAndLineEnds = " \t\r\n";
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";  // C isspace

// `s` without the bytes of `blanks` at its start, its end, or both ends.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view blanks) {
  const std::size_t first = s.find_first_not_of(blanks);
  return first == std::string_view::npos ? std::string_view() : s.substr(first);
}
constexpr std::string_view TrimRight(std::string_view s, std::string_view blanks) {
  const std::size_t last = s.find_last_not_of(blanks);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}
constexpr std::string_view Trim(std::string_view s, std::string_view blanks) {
  return TrimRight(TrimLeft(s, blanks), blanks);
}

}  // namespace inkfold::text

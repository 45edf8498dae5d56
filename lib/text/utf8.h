#pragma once
// UTF-8 decoding and encoding. Invalid input never fails: each byte that is
// not part of a well-formed sequence decodes on its own as U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

namespace inkfold::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Decoded {
  char32_t code_point;  // U+FFFD when !valid
  std::uint8_t length;  // bytes consumed, 1 to 4; 1 when !valid
  bool valid;
};

// Decodes the sequence at the start of `bytes`, which must not be empty.
// Overlong forms, surrogates, values above U+10FFFF and truncated sequences
// are invalid and consume exactly one byte.
inline Decoded DecodeUtf8(std::string_view bytes) {
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return {b0, 1, true};
  int need;
  char32_t cp, min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  if (bytes.size() <= static_cast<std::size_t>(need)) return {kReplacementCharacter, 1, false};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0) != 0x80) return {kReplacementCharacter, 1, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return {kReplacementCharacter, 1, false};
  }
  return {cp, static_cast<std::uint8_t>(need + 1), true};
}

// Appends the UTF-8 form of `cp`; values that are no scalar value append U+FFFD.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace inkfold::text

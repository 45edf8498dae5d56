#pragma once
// Unicode character properties, from ICU's character database. The
// functions used here read only the property tables compiled into ICU's
// common library, never its data file, so a program may link that library
// statically without the 30 MB of data.

#include <unicode/uchar.h>

namespace inkfold::text {

// General category L (Lu, Ll, Lt, Lm, Lo).
inline bool IsLetter(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_L_MASK) != 0;
}
// General category N (Nd, Nl, No).
inline bool IsNumber(char32_t cp) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}
// General category Nd.
inline bool IsDecimalDigit(char32_t cp) {
  return u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER;
}
// General category Lu.
inline bool IsUpper(char32_t cp) {
  return u_charType(static_cast<UChar32>(cp)) == U_UPPERCASE_LETTER;
}
// The White_Space property (PropList.txt): 25 code points, unchanged since
// Unicode 6.3 dropped U+180E. ICU's u_hasBinaryProperty would bring in its
// data loading (it serves every property) for this fixed set.
constexpr bool IsWhiteSpace(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  if (cp < 0x2000) return cp == 0x85 || cp == 0xA0 || cp == 0x1680;
  if (cp <= 0x200A) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
// The simple (one-to-one) lower-case mapping; the code point itself when it has none.
inline char32_t SimpleLower(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

}  // namespace inkfold::text

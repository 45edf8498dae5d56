#pragma once
// Unicode character properties, from ICU's character database.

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
// The White_Space property.
inline bool IsWhiteSpace(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
}
// The simple (one-to-one) lower-case mapping; the code point itself when it has none.
inline char32_t SimpleLower(char32_t cp) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

}  // namespace inkfold::text

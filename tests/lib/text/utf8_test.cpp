#include "lib/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "markdown/page_out/escape.h"

namespace inkfold {
namespace {

TEST(Utf8, DecodesAndRejects) {
  struct Case {
    std::string_view bytes;
    char32_t cp;
    int length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE4\xBD\xA0", 0x4F60, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xE4\xBD", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
  };
  for (const Case& c : cases) {
    const text::Decoded d = text::DecodeUtf8(c.bytes);
    EXPECT_EQ(d.code_point, c.cp);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.valid, c.valid);
  }
}

TEST(TextEscape, ReplacesExactlySixBytes) {
  std::string out;
  markdown::AppendCodeEscaped(out, std::string_view("a\0\"'&<>b\x01", 9));
  EXPECT_EQ(out, std::string("a\xEF\xBF\xBD&#34;&#39;&amp;&lt;&gt;b\x01"));
}

}  // namespace
}  // namespace inkfold

#include "lib/text/unicode.h"

namespace inkfold {
namespace {

TEST(Unicode, Properties) {
  EXPECT_TRUE(text::IsLetter(U'\u00fc'));
  EXPECT_TRUE(text::IsLetter(U'\u4f60'));
  EXPECT_TRUE(text::IsNumber(U'\u00b2'));
  EXPECT_FALSE(text::IsLetter(U'\u0301'));
  // White_Space: each end of its ranges, and the code points beside them.
  for (const std::uint32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028,
                                 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(text::IsWhiteSpace(cp)) << std::hex << cp;
  for (const std::uint32_t cp :
       {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,    0x9F,   0xA1,
        0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A,  0x202E, 0x2030,
        0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, 0x110000})
    EXPECT_FALSE(text::IsWhiteSpace(cp)) << std::hex << cp;
  EXPECT_EQ(text::SimpleLower(U'\u00dc'), U'\u00fc');
  EXPECT_EQ(text::SimpleLower(U'\u4f60'), U'\u4f60');
}

}  // namespace
}  // namespace inkfold

#include "lib/text/utf8.h"

#include <gtest/gtest.h>

#include "markdown/highlight/text_escape.h"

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
  highlight::AppendTextEscaped(out, std::string_view("a\0\"'&<>b\x01", 9));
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
  EXPECT_TRUE(text::IsWhiteSpace(U'\u3000'));
  EXPECT_FALSE(text::IsWhiteSpace(U'\u200b'));
  EXPECT_EQ(text::SimpleLower(U'\u00dc'), U'\u00fc');
  EXPECT_EQ(text::SimpleLower(U'\u4f60'), U'\u4f60');
}

}  // namespace
}  // namespace inkfold

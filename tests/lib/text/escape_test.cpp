#include "lib/text/escape.h"

#include <gtest/gtest.h>

#include "lib/text/ascii.h"
#include "lib/text/html_escape.h"
#include "lib/text/quote.h"

namespace inkfold::text {
namespace {

TEST(Escape, TablesReplaceOnlyTheirBytes) {
  struct Case {
    std::string_view in, html, quoted;
  };
  const Case kCases[] = {
      {"", "", "\"\""},
      {"plain", "plain", "\"plain\""},
      {"<a href=\"x\">&'</a>", "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;",
       "\"<a href=\\\"x\\\">&'</a>\""},
      {"tab\there\\", "tab\there\\", "\"tab\\there\\\\\""},
      {std::string_view("\0\x01\x1f\x7f\x80\xff", 6), std::string_view("\0\x01\x1f\x7f\x80\xff", 6),
       "\"\\x00\\x01\\x1f\\x7f\x80\xff\""},
      {"\a\b\f\n\r\v", "\a\b\f\n\r\v", "\"\\a\\b\\f\\n\\r\\v\""},
  };
  for (const Case& c : kCases) {
    std::string html = "kept:";
    AppendHtmlEscaped(html, c.in);
    EXPECT_EQ(html, "kept:" + std::string(c.html)) << c.in;
    EXPECT_EQ(Quoted(c.in), c.quoted) << c.in;
  }
  constexpr EscapeTable kTable = MakeEscapeTable({{'a', "[A]"}, {'\0', "0"}});
  std::string out;
  AppendEscaped(out, std::string_view("banana\0", 7), kTable);
  EXPECT_EQ(out, "b[A]n[A]n[A]0");
}

TEST(Ascii, HexCaseAndTrim) {
  EXPECT_EQ(HexValue('0'), 0);
  EXPECT_EQ(HexValue('9'), 9);
  EXPECT_EQ(HexValue('a'), 10);
  EXPECT_EQ(HexValue('F'), 15);
  for (char c : std::string_view("gG/:@`\0", 7)) EXPECT_EQ(HexValue(c), -1) << c;

  EXPECT_TRUE(EqualsIgnoreCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoreCase("chunked", "chunke"));
  EXPECT_FALSE(EqualsIgnoreCase("\xc4", "\xe4"));  // only ASCII letters fold
  EXPECT_TRUE(StartsWithIgnoreCase("Location: /x", "location:"));
  EXPECT_FALSE(StartsWithIgnoreCase("Loc", "location:"));
  EXPECT_EQ(LoweredAscii("MiXeD-9\xc4"), "mixed-9\xc4");

  std::string number = "n=";
  AppendDecimal(number, 0);
  AppendDecimal(number, 7, 3);
  AppendDecimal(number, 12345, 2);
  AppendDecimal(number, 18446744073709551615ull);
  EXPECT_EQ(number,
            "n=000712345"
            "18446744073709551615");

  // Each blank set trims only its own bytes.
  EXPECT_EQ(Trim(" \t x \t ", kOptionalWhiteSpace), "x");
  EXPECT_EQ(Trim("\r\n x\r\n", kOptionalWhiteSpace), "\r\n x\r\n");
  EXPECT_EQ(Trim("\r\n x\r\n", kWhiteSpaceAndLineEnds), "x");
  EXPECT_EQ(Trim("\v\f x\v\f", kWhiteSpaceAndLineEnds), "\v\f x\v\f");
  EXPECT_EQ(Trim("\v\f x\v\f", kCSpace), "x");
  EXPECT_EQ(Trim(" \t ", kCSpace), "");
  EXPECT_EQ(TrimLeft("  x  ", " "), "x  ");
  EXPECT_EQ(TrimRight("  x  ", " "), "  x");
}

}  // namespace
}  // namespace inkfold::text

/*
 * Pins down the markup of the generic highlighter. Snippets go through one helper that also
 * requires the result to be marked as highlighted, and the tables compare the markup in the
 * "[class|text]" form of Dump, where text outside brackets got no span. Long and generated inputs
 * are compared as raw markup instead. The last two tests check lookup tables: the escapes per byte
 * and the keyword set.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/text/unicode.h"
#include "lib/text/utf8.h"
#include "markdown/highlight/highlight.h"
#include "markdown/highlight/keywords.h"
#include "markdown/highlight/markup_reader.h"
#include "markdown/page_out/page_out.h"

namespace inkfold::highlight {
namespace {

using testing::Dump;

std::string generic(std::string_view code) {
  const Result r = HighlightGeneric(code);
  EXPECT_TRUE(r.highlighted) << code;
  return r.markup;
}

struct Case {
  std::string_view code, dump;
};

void expectDumps(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(Dump(generic(c.code)), c.dump) << "code: " << c.code;
}

TEST(GenericHighlighter, WritesExactMarkup) {
  EXPECT_EQ(
      generic("if (a < 10) return \"x\";\n"),
      "<span class=\"kwd\">if</span> <span class=\"pun\">(</span><span class=\"pln\">a</span> "
      "<span class=\"pun\">&lt;</span> <span class=\"dec\">10</span><span class=\"pun\">)</span> "
      "<span class=\"kwd\">return</span> <span class=\"str\">&#34;x&#34;</span>"
      "<span class=\"pun\">;</span>\n");
  EXPECT_EQ(generic(""), "");
}

// Digits are not checked against the prefix: "0b1012" stays one number although 2 is no binary
// digit. A second dot starts afresh, so "1..2" splits into "1." and ".2".
TEST(GenericHighlighter, Numbers) {
  expectDumps({
      {"0x1p4 1_000 0x1.8p+3", "[dec|0x1p4] [dec|1_000] [dec|0x1.8p+3]"},
      {"0b1012 0B1 0o19 0O7 0XfF_a", "[dec|0b1012] [dec|0B1] [dec|0o19] [dec|0O7] [dec|0XfF_a]"},
      {"007 1.5e-3 2E+ 3p", "[dec|007] [dec|1.5e-3] [dec|2E+] [dec|3p]"},
      {"1i 0xg", "[dec|1][pln|i] [dec|0x][pln|g]"},  // no imaginary suffix
      {"0xe+1", "[dec|0xe][pun|+][dec|1]"},          // "e" is a hex digit after "0x"
      {".5 x.5 1.foo 1..2", "[dec|.5] [pln|x][dec|.5] [dec|1.][pln|foo] [dec|1.][dec|.2]"},
      {"\xD9\xA3", "[pun|\xD9\xA3]"},  // a non-ASCII digit begins no number
  });
}

// A backslash does not carry a quoted literal over a line end: the literal closes with that
// newline, and the b on the next line is a plain name. Backquoted text does run across lines.
TEST(GenericHighlighter, Literals) {
  expectDumps({
      {"'a' '\\'' \"a\\\"b\" \"\\\\\"x",
       "[str|&#39;a&#39;] [str|&#39;\\&#39;&#39;] [str|&#34;a\\&#34;b&#34;] "
       "[str|&#34;\\\\&#34;][pln|x]"},
      {"'it\"s'", "[str|&#39;it&#34;s&#39;]"},
      {"`a\n'b`c", "[str|`a\n&#39;b`][pln|c]"},
      // Unterminated: the newline ends the literal and belongs to it.
      {"\"abc\nx", "[str|&#34;abc\n][pln|x]"},
      {"\"a\\\nb", "[str|&#34;a\\\n][pln|b]"},
      {"'ab", "[str|&#39;ab]"},
      {"`abc\n", "[str|`abc\n]"},
  });
}

TEST(GenericHighlighter, Comments) {
  expectDumps({
      {"// it's\nx", "[com|// it&#39;s]\n[pln|x]"},
      {"/* a\n*/b /*/ c", "[com|/* a\n*/][pln|b] [com|/*/ c]"},
      {"a/b", "[pln|a][pun|/][pln|b]"},
  });
}

// Keywords win over the capital-letter rule: True and BEGIN are kwd, while Begin is no keyword and
// becomes typ for its first letter. The rule reaches past ASCII, but a leading underscore keeps
// _Foo plain.
TEST(GenericHighlighter, Identifiers) {
  expectDumps({
      {"Foo True None foo_bar2", "[typ|Foo] [kwd|True] [kwd|None] [pln|foo_bar2]"},
      {"BEGIN Begin reinterpret_cast int128",
       "[kwd|BEGIN] [typ|Begin] [kwd|reinterpret_cast] [pln|int128]"},
      {"_Foo \xC3\x89lan \xC3\xA9lan", "[pln|_Foo] [typ|\xC3\x89lan] [pln|\xC3\xA9lan]"},
      {"\xE6\x97\xA5\xE6\x9C\xAC x\xD9\xA3", "[pln|\xE6\x97\xA5\xE6\x9C\xAC] [pln|x\xD9\xA3]"},
  });
}

// Operator characters stay apart, so "==" is two tokens. Some literals are written in two parts
// because a "b" right after a hex escape would be read as another hex digit.
TEST(GenericHighlighter, SingleCharacters) {
  expectDumps({
      {"==", "[pun|=][pun|=]"},
      {"<&>", "[pun|&lt;][pun|&amp;][pun|&gt;]"},
      {"a\xC2\xA0"
       "b\xE2\x80\xA8\xC2\x85",
       "[pln|a]\xC2\xA0[pln|b]\xE2\x80\xA8\xC2\x85"},
      {"\xEF\xBB\xBFx", "[pun|\xEF\xBB\xBF][pln|x]"},
      {std::string_view("\0", 1), "[pun|\xEF\xBF\xBD]"},
      // A malformed byte is a punctuation token of its own, copied as is.
      {"a\xFF"
       "b\xE4\xBD",
       "[pln|a][pun|\xFF][pln|b][pun|\xE4][pun|\xBD]"},
  });
}

TEST(GenericHighlighter, AsciiWhiteSpaceIsUnicodeWhiteSpace) {
  for (int c = 1; c < 0x80; ++c) {
    const std::string code(1, static_cast<char>(c));
    // A "<" in the code is escaped as &lt;, so one found in the markup comes from a span tag.
    const bool unclassed = generic(code).find('<') == std::string::npos;
    EXPECT_EQ(unclassed, text::IsWhiteSpace(static_cast<char32_t>(c))) << "byte " << c;
  }
}

TEST(GenericHighlighter, LongInputs) {
  const std::string body(1 << 20, 'x');
  EXPECT_EQ(generic("/*" + body), "<span class=\"com\">/*" + body + "</span>");
  EXPECT_EQ(generic("\"" + body), "<span class=\"str\">&#34;" + body + "</span>");
  EXPECT_EQ(generic(body), "<span class=\"pln\">" + body + "</span>");
  const std::string pluses(1'000'000, '+');
  std::string expected;
  for (std::size_t i = 0; i < pluses.size(); ++i) expected += "<span class=\"pun\">+</span>";
  EXPECT_EQ(generic(pluses), expected);
}

// Tokens on both sides of the length where the writer stops storing a token
// byte by byte, with every escaped byte inside, and enough of them to fill
// its buffer several times.
TEST(GenericHighlighter, EscapesInTokensOfEveryLength) {
  for (std::size_t length = 1; length < 80; ++length) {
    std::string token = "'";
    // Indexing the array keeps the NUL at index 5, where a C string would stop. None of the seven
    // characters is a single quote, backslash or newline, so the literal cannot end early. At
    // length 8 the token is the quote followed by <, &, >, ", NUL, b, a.
    for (std::size_t i = 1; i < length; ++i) token += "a<&>\"\0b"[i % 7];
    std::string escaped;
    for (char c : token) {
      const std::string_view e = markdown::kCodeEscapes[static_cast<unsigned char>(c)];
      escaped += e.empty() ? std::string(1, c) : std::string(e);
    }
    std::string code, expected;
    for (int copy = 0; copy < 40; ++copy) {
      // The closing quote is added here, so the literals are 2 to 80 bytes long.
      code += token + "'\n";
      expected += "<span class=\"str\">" + escaped + "&#39;</span>\n";
    }
    EXPECT_EQ(generic(code), expected) << "length " << length;
  }
}

// One table flags the bytes to escape and the other holds their replacements, so a change to
// either must be made in both.
TEST(SpanWriter, EscapedBytesAreThoseOfTheTextEscape) {
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(markdown::detail::kCodeEscaped[static_cast<std::size_t>(c)],
              !markdown::kCodeEscapes[c].empty())
        << "byte " << c;
  }
}

TEST(GenericKeywords, HoldsExactlyTheTableWithCase) {
  EXPECT_EQ(detail::GenericKeywords().size(), 173u);
  EXPECT_EQ(detail::GenericKeywordSetSize(), 173u);  // no word listed twice
  for (std::string_view word : detail::GenericKeywords())
    EXPECT_TRUE(detail::IsGenericKeyword(word)) << word;
  // Near misses: "reinterpret_casts" has one letter too many, and "IF" and "If" differ by case.
  for (std::string_view word : {"", "Begin", "IF", "If", "int128", "reinterpret_casts", "typeof_",
                                "en", "yields", "wantarra"}) {
    EXPECT_FALSE(detail::IsGenericKeyword(word)) << word;
  }
}

}  // namespace
}  // namespace inkfold::highlight

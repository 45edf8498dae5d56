/*
 * Pins down the markup of the Go highlighter, then the choice of highlighter by language name.
 * Most tests feed tables of snippets through one helper and compare the "[class|text]" dump, in
 * which unbracketed text got no span. Where the rules differ from the generic highlighter's, as
 * for line ends, number suffixes and malformed bytes, the tables fix the Go side. The last test
 * compares markup appended to a page's output with the markup returned as a string.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/highlight/highlight.h"
#include "markdown/highlight/markup_reader.h"

namespace inkfold::highlight {
namespace {

using testing::Dump;

std::string go(std::string_view code) {
  const Result r = HighlightGo(code);
  EXPECT_TRUE(r.highlighted) << code;
  return r.markup;
}

// The generic tests define a type and a helper of the same names; the unnamed namespace keeps the
// two apart when both are linked into one program.
struct Case {
  std::string_view code, dump;
};

void expectDumps(std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(Dump(go(c.code)), c.dump) << "code: " << c.code;
}

TEST(GoHighlighter, WritesExactMarkup) {
  EXPECT_EQ(go("x := 1 // one\n"),
            "<span class=\"n\">x</span> <span class=\"k\">:=</span> <span class=\"m\">1</span> "
            "<span class=\"c\">// one</span>\n");
  EXPECT_EQ(
      go("fmt.Println(\"hi\", nil)\n"),
      "<span class=\"n\">fmt</span><span class=\"n\">.</span><span class=\"n\">Println</span>"
      "<span class=\"n\">(</span><span class=\"s\">&#34;hi&#34;</span><span class=\"n\">,</span> "
      "<span class=\"o\">nil</span><span class=\"n\">)</span>\n");
  EXPECT_EQ(go(""), "");
}

// A number ends at the first character its form does not allow, and the rest is read afresh:
// "0x1p4" gives 0x1 and the name p4. The i suffix joins decimal forms such as "012i" but not
// "0xFFi". Digits after a leading 0 are not held to octal, so "089" is one token.
TEST(GoHighlighter, Numbers) {
  expectDumps({
      {"0x1p4", "[m|0x1][n|p4]"},  // no hexadecimal exponent
      {"0b1", "[m|0][n|b1]"},      // no binary, octal-letter or "_" forms
      {"0o17", "[m|0][n|o17]"},
      {"1_000", "[m|1][n|_000]"},
      {"0X", "[m|0X]"},  // a prefix without digits is still a number
      {"0xFFi", "[m|0xFF][n|i]"},
      {"0755 089", "[m|0755] [m|089]"},
      {"089.5 012i 0e1 09E", "[m|089.5] [m|012i] [m|0e1] [m|09E]"},
      {"1.5e-3i 1e+ 2E", "[m|1.5e-3i] [m|1e+] [m|2E]"},
      {"1. 1..2", "[m|1.] [m|1.][m|.2]"},
      {".5.5 x.5", "[m|.5][m|.5] [n|x][m|.5]"},
      {"\xD9\xA3", "[n|\xD9\xA3]"},  // a non-ASCII digit begins no number
  });
}

// Rune literals share class m with numbers. In the case with a backslash before the newline, the
// first literal stops after the backslash, b is a name, and the last quote opens a new literal
// that runs to the end.
TEST(GoHighlighter, RuneAndStringLiterals) {
  expectDumps({
      {"'a' '\\'' '\\x41'", "[m|&#39;a&#39;] [m|&#39;\\&#39;&#39;] [m|&#39;\\x41&#39;]"},
      {"\"a\\\"b\" \"\\\\\"x", "[s|&#34;a\\&#34;b&#34;] [s|&#34;\\\\&#34;][n|x]"},
      {"\"it's\"", "[s|&#34;it&#39;s&#34;]"},
      {"`a\n\"b`c", "[s|`a\n&#34;b`][n|c]"},
      // Unterminated: stop before the newline, or run to the end.
      {"\"abc\nx", "[s|&#34;abc]\n[n|x]"},
      {"'ab\n", "[m|&#39;ab]\n"},
      {"\"a\\\nb\"", "[s|&#34;a\\]\n[n|b][s|&#34;]"},
      {"\"ab", "[s|&#34;ab]"},
      {"`abc\n", "[s|`abc\n]"},
  });
}

TEST(GoHighlighter, Comments) {
  expectDumps({
      {"a // it's & <b>\nb", "[n|a] [c|// it&#39;s &amp; &lt;b&gt;]\n[n|b]"},
      {"x//c", "[n|x][c|//c]"},
      {"/* a\n*/x", "[c|/* a\n*/][n|x]"},
      {"/*/ x", "[c|/*/ x]"},
      {"a /* b\n", "[n|a] [c|/* b\n]"},
  });
}

// The longest operator wins: "&^=" is one token, not "&^" and "=". Two dots match no operator and
// become two n tokens, while "...." gives "..." and a single dot. In the dumps the first bar is
// the separator, so [k|||] shows the operator "||" and [k||] a single bar.
TEST(GoHighlighter, OperatorsAndPunctuation) {
  expectDumps({
      {"ch <-chan int", "[n|ch] [k|&lt;-][k|chan] [n|int]"},
      {"a&^=b&^c", "[n|a][k|&amp;^=][n|b][k|&amp;^][n|c]"},
      {"<<= >>= && || ++ -- == != <= >= := ...",
       "[k|&lt;&lt;=] [k|&gt;&gt;=] [k|&amp;&amp;] [k|||] [k|++] [k|--] [k|==] [k|!=] [k|&lt;=] "
       "[k|&gt;=] [k|:=] [k|...]"},
      {"+-*/%&|^<!> =", "[k|+][k|-][k|*][k|/][k|%][k|&amp;][k||][k|^][k|&lt;][k|!][k|&gt;] [k|=]"},
      {"+=-=*=/=%=|=^=", "[k|+=][k|-=][k|*=][k|/=][k|%=][k||=][k|^=]"},
      {".. ....", "[n|.][n|.] [k|...][n|.]"},
      {"()[]{},;.:", "[n|(][n|)][n|[][n|]][n|{][n|}][n|,][n|;][n|.][n|:]"},
      {"#$?\\~@", "[n|#][n|$][n|?][n|\\][n|~][n|@]"},
  });
}

// Class o goes to true, false, iota and nil, while int and len stay plain names; case matters, so
// Nil is a name too.
TEST(GoHighlighter, Identifiers) {
  expectDumps({
      {"true false iota nil", "[o|true] [o|false] [o|iota] [o|nil]"},
      {"int len Nil", "[n|int] [n|len] [n|Nil]"},
      {"func go fallthrough select", "[k|func] [k|go] [k|fallthrough] [k|select]"},
      {"_x1 h\xC3\xA9llo", "[n|_x1] [n|h\xC3\xA9llo]"},
      {"\xE6\x97\xA5\xE6\x9C\xAC := 1", "[n|\xE6\x97\xA5\xE6\x9C\xAC] [k|:=] [m|1]"},
      {"\xCE\xA9mega x\xD9\xA3", "[n|\xCE\xA9mega] [n|x\xD9\xA3]"},  // letters and Unicode digits
      {"x\xC2\xA0y", "[n|x][n|\xC2\xA0][n|y]"},  // a no-break space stands alone
  });
}

// Spaces, tabs, carriage returns and newlines get no span, but a form feed does. A byte order mark
// is gap text at the very start and a token elsewhere.
TEST(GoHighlighter, GapsAndOddCharacters) {
  expectDumps({
      {"\t a \r\n", "\t [n|a] \r\n"},
      {"return\n}\n", "[k|return]\n[n|}]\n"},  // automatic semicolons write nothing
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBF[n|x]"},  // a leading byte order mark is gap text
      {"x\xEF\xBB\xBF", "[n|x][n|\xEF\xBB\xBF]"},
      {"a\fb", "[n|a][n|\f][n|b]"},
      {std::string_view("a\0", 2), "[n|a][n|\xEF\xBF\xBD]"},
  });
}

// Outside literals and comments each malformed byte is replaced singly, so a three-byte sequence
// cut after two bytes gives two U+FFFD tokens.
TEST(GoHighlighter, MalformedBytesBecomeReplacementCharacters) {
  expectDumps({
      {"a\xFF"
       "b",
       "[n|a][n|\xEF\xBF\xBD][n|b]"},
      {"\xE4\xBD x", "[n|\xEF\xBF\xBD][n|\xEF\xBF\xBD] [n|x]"},
      {"x\xC3", "[n|x][n|\xEF\xBF\xBD]"},
      {"\xEF\xBB", "[n|\xEF\xBF\xBD][n|\xEF\xBF\xBD]"},
      // Inside a literal or comment the bytes are copied unchanged.
      {"\"\xFF\" //\xFF", "[s|&#34;\xFF&#34;] [c|//\xFF]"},
  });
}

TEST(GoHighlighter, LongUnterminatedFormsStayOneToken) {
  const std::string body(1 << 20, 'x');
  EXPECT_EQ(go("/*" + body), "<span class=\"c\">/*" + body + "</span>");
  EXPECT_EQ(go("`" + body), "<span class=\"s\">`" + body + "</span>");
  // Unlike the two forms above, this one ends at the newline, which stays outside the span.
  EXPECT_EQ(go("\"" + body + "\n"), "<span class=\"s\">&#34;" + body + "</span>\n");
  const std::string parens(1'000'000, '(');
  std::string expected;
  for (std::size_t i = 0; i < parens.size(); ++i) expected += "<span class=\"n\">(</span>";
  EXPECT_EQ(go(parens), expected);
}

TEST(HighlightCode, RoutesByExactLanguage) {
  const std::string_view code = "if True {}\n";
  const std::string as_go = HighlightGo(code).markup;
  const std::string as_generic = HighlightGeneric(code).markup;
  // If both highlighters wrote the same markup, the loops below could not tell which one had run.
  ASSERT_NE(as_go, as_generic);
  for (std::string_view language : {"go", "Go", "golang", "Go-unformatted"}) {
    const Result r = HighlightCode(code, language);
    EXPECT_TRUE(r.highlighted);
    EXPECT_EQ(r.markup, as_go) << language;
  }
  // Names match exactly, so a changed capital or a trailing space falls back to the generic
  // highlighter. Even "Diff" is treated as an unknown language.
  for (std::string_view language : {"", ".", "GO", "Golang", "go ", "rust", "Diff"}) {
    const Result r = HighlightCode(code, language);
    EXPECT_TRUE(r.highlighted);
    EXPECT_EQ(r.markup, as_generic) << language;
  }
}

// Highlighting into a page's output appends exactly the markup a Result
// holds, whatever the output already holds, for blocks that fill the
// writer's buffer many times over.
TEST(HighlightCode, AppendsTheSameMarkupAfterWhatIsThere) {
  std::string code;
  // The leading + and - make the same text a diff as well as code, and the quoted part needs
  // escaping. The 300 rounds come to 7,990 bytes.
  for (int i = 0; i < 300; ++i) code += "+\tx := \"<a & b>\" // " + std::to_string(i) + "\n-y\n";
  for (std::string_view language : {"go", "rust", "diff"}) {
    const Result r = HighlightCode(code, language);
    ASSERT_TRUE(r.highlighted);
    for (const std::string& before :
         {std::string(), std::string("<p>text</p>\n"), std::string(5000, 'z')}) {
      // A fresh output for each case, so that the final view holds just the earlier text and this
      // one block.
      markdown::Writing writing;
      markdown::PageOut out(writing);
      out.Markup(before);
      ASSERT_TRUE(AppendHighlighted(out, code, language)) << language;
      EXPECT_EQ(out.view(), before + r.markup) << language;
    }
  }
}

}  // namespace
}  // namespace inkfold::highlight

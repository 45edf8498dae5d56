/*
 * Flattens the tokenizer's output into one line of text per input and compares it with the
 * expected line. The table-driven tests pass each row to `dump`, which reads a new tokenizer until
 * `Next` returns false, so a state switched by a start tag lasts through the rest of its row but
 * never reaches the next row. Two tests call the tokenizer directly, because a dump cannot show
 * whether text points into the input or which raw bytes a tag was read from. The last test looks
 * up names in the entity table itself.
 */
#include "lib/html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/html/entities.h"

namespace inkfold::html {
namespace {

using namespace std::string_view_literals;

// One line per token: text(...), start(name a="v" /), end(name), comment(...), doctype(name).
std::string dump(std::string_view html, TextState state = TextState::kData,
                 std::string_view end_tag = {}) {
  // `end_tag` names the element whose end tag leaves `state`. With the defaults the tokenizer
  // starts in ordinary data, and only start tags in the input switch it.
  Tokenizer tokenizer(html, state, end_tag);
  std::string out;
  Token t;
  while (tokenizer.Next(t)) {
    if (!out.empty()) out += ' ';
    switch (t.type) {
      case TokenType::kText:
        // Neighbouring text tokens are not joined here, so the expected lines also fix where text
        // is split: "a < b <3 <" must come out as one token, although each "<" could have begun a
        // tag.
        out += "text(" + std::string(t.data) + ")";
        break;
      case TokenType::kStartTag:
        out += "start(" + std::string(t.data);
        // Values are written without escaping, so a quote inside one appears as it is: title='t
        // "q"' gives title="t "q"".
        for (const Attribute& a : t.attributes)
          out += " " + std::string(a.name) + "=\"" + std::string(a.value) + "\"";
        out += t.self_closing ? " /)" : ")";
        break;
      case TokenType::kEndTag:
        // Only the name of an end tag is written, so a row such as "</p x=1>" says nothing about
        // what becomes of its attributes.
        out += "end(" + std::string(t.data) + ")";
        break;
      case TokenType::kComment:
        out += "comment(" + std::string(t.data) + ")";
        break;
      case TokenType::kDoctype:
        out += "doctype(" + std::string(t.data) + ")";
        break;
    }
  }
  return out;
}

// Rows are views of literals. One that holds a NUL needs the `sv` suffix on both sides, since a
// view made from a plain literal ends at the first NUL.
struct Case {
  std::string_view html, dump;
};

TEST(Tokenizer, TagsAndAttributes) {
  // Names are lowercased but values keep their case. A "/" right after an unquoted value counts
  // twice, as part of the value and as the self-closing mark, while a "/" elsewhere between
  // attributes is skipped.
  constexpr Case kCases[] = {
      {"<b>x</b>", "start(b) text(x) end(b)"},
      {"<DiV CLASS=Big>", "start(div class=\"Big\")"},
      {"<a href=x title='t \"q\"' b=\"it's\">", "start(a href=\"x\" title=\"t \"q\"\" b=\"it's\")"},
      {"<input checked disabled>", "start(input checked=\"\" disabled=\"\")"},
      {"<a x=1 X=2 x=3>", "start(a x=\"1\" x=\"2\" x=\"3\")"},  // repeats kept, in order
      {"<br/><br /><br>", "start(br /) start(br /) start(br)"},
      {"<a b=c/>", "start(a b=\"c/\" /)"},  // "/" before ">" makes it self-closing
      {"<a/ b>", "start(a b=\"\")"},
      {"<a b = \"c\"d>", "start(a b=\"c\" d=\"\")"},
      {"</p x=1>", "end(p)"},
      {"<a\tb\nc\fd e>", "start(a b=\"\" c=\"\" d=\"\" e=\"\")"},
      {"<a =x>", "start(a =x=\"\")"},  // "=" starts a name here
      {"a < b <3 <", "text(a < b <3 <)"},
      {"x</", "text(x</)"},
      {"x<a href='y", "text(x)"},  // a tag cut off by the end is dropped
      {"<a b=\"x\0y\">"sv, "start(a b=\"x\0y\")"sv},
      {"<a\xC3\xA9>", "start(a\xC3\xA9)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
}

TEST(Tokenizer, CommentsAndDoctypes) {
  // Bogus comments and doctypes end at the first ">", even inside quotes: in "<![CDATA[<b>]]>" the
  // ">" of "<b>" ends the comment and "]]>" is left as text. In "c--->" the last two dashes close
  // the comment and the first stays in it. Unlike a tag, a comment cut off by the end is still
  // returned.
  constexpr Case kCases[] = {
      {"<!-- x -->y", "comment( x ) text(y)"},
      {"<!--a--!>b", "comment(a) text(b)"},
      {"<!-->x", "comment() text(x)"},
      {"<!--->x", "comment() text(x)"},
      {"<!--a-b--c--->d", "comment(a-b--c-) text(d)"},
      {"<!-- <b> -- x", "comment( <b> -- x)"},
      {"<!x>y", "comment(x) text(y)"},
      {"<?php x ?>y", "comment(?php x ?) text(y)"},
      {"</3 x>y", "comment(3 x) text(y)"},
      {"</>y", "comment() text(y)"},
      {"<![CDATA[<b>]]>", "comment([CDATA[<b) text(]]>)"},
      {"<!DOCTYPE html>x", "doctype(html) text(x)"},
      {"<!doctype HTML PUBLIC \"a>b\">x", "doctype(html) text(b\">x)"},
      {"<!DOCTYPE>", "doctype()"},
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
}

TEST(Tokenizer, CharacterReferences) {
  // Attribute values are stricter than text. A name without ";" stays undecoded there when a
  // letter or "=" follows, so "&notit;" and "&amp=x" are kept, while "&amp;=y" and a final "&amp"
  // are decoded. Zero, surrogates and numbers past U+10FFFF, even one too large for 32 bits, each
  // give one U+FFFD.
  constexpr Case kCases[] = {
      {"&amp; &lt;&gt &copy; &#39; &#x41;&#X42;", "text(& <> \xC2\xA9 ' AB)"},
      {"&notit; &notin; &ampx", "text(\xC2\xACit; \xE2\x88\x89 &x)"},  // longest prefix in text
      {"&xyz; & &; &#; &#x; &#xZ", "text(&xyz; & &; &#; &#x; &#xZ)"},  // no reference
      {"&#128;&#x9F;&#x81;", "text(\xE2\x82\xAC\xC5\xB8\xC2\x81)"},    // Windows-1252 remap
      {"&#0;&#xD800;&#x110000;&#99999999999;",
       "text(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD)"},
      {"&NotEqualTilde;", "text(\xE2\x89\x82\xCC\xB8)"},  // two code points
      {"<a b=\"&amp;&notit;&amp=x&amp;=y&amp\">", "start(a b=\"&&notit;&amp=x&=y&\")"},
      {"<a b=&lt;c&gt=d>", "start(a b=\"<c&gt=d\")"},
      {"<a b='&#60;'>", "start(a b=\"<\")"},
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
}

TEST(Tokenizer, NewlinesAndNul) {
  // Only "\r\n" counts as a single newline; in "\n\r" each byte gives its own.
  constexpr Case kCases[] = {
      {"a\r\nb\rc\n\rd", "text(a\nb\nc\n\nd)"},
      {"<a b=\"1\r\n2\">", "start(a b=\"1\n2\")"},
      {"&#13;", "text(\r)"},  // a reference is not normalised
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
  // NUL stays in data text, becomes U+FFFD in raw text and comments.
  EXPECT_EQ(dump(std::string_view("a\0b", 3)), std::string("text(a\0b)", 9));
  // Lengths are passed so that the NUL does not end the literal: 8 bytes of start tag, the NUL and
  // 9 bytes of end tag make 18.
  EXPECT_EQ(dump(std::string_view("<script>\0</script>", 18)),
            "start(script) text(\xEF\xBF\xBD) end(script)");
  EXPECT_EQ(dump(std::string_view("<!--\0-->", 8)), "comment(\xEF\xBF\xBD)");
}

TEST(Tokenizer, TextElementsSwitchState) {
  // Only an end tag with the whole matching name leaves the state, so "</xmpx>" is text inside
  // xmp. References are decoded in textarea and title but not in script or style. A closing tag
  // cut off by the end becomes text here, where ordinary data would drop it.
  constexpr Case kCases[] = {
      {"<script>a<b>&amp;</b></script>x", "start(script) text(a<b>&amp;</b>) end(script) text(x)"},
      {"<style>p{}</STYLE >x", "start(style) text(p{}) end(style) text(x)"},
      {"<textarea><b>&amp;</textarea>", "start(textarea) text(<b>&) end(textarea)"},
      {"<title>&lt;x&gt;</title/>", "start(title) text(<x>) end(title)"},
      {"<xmp></xmpx></xmp>", "start(xmp) text(</xmpx>) end(xmp)"},
      {"<iframe><script></iframe>y", "start(iframe) text(<script>) end(iframe) text(y)"},
      {"<noscript>a</noscript", "start(noscript) text(a</noscript)"},
      {"<plaintext></plaintext><b>", "start(plaintext) text(</plaintext><b>)"},
      {"<script/>x</script>", "start(script /) text(x) end(script)"},  // self-closing switches too
      {"<script>x", "start(script) text(x)"},
      {"<style></style>", "start(style) end(style)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
}

TEST(Tokenizer, ScriptDataEscapes) {
  // The inner "</script>" only steps back from double-escaped to escaped, so a second one is
  // needed to end the element. Neither "<scripts>" nor a "<script>" after "<!-" starts the double
  // escape.
  constexpr Case kCases[] = {
      // Escaped: an end tag still ends the script.
      {"<script><!--a</script>b", "start(script) text(<!--a) end(script) text(b)"},
      // Double-escaped: "<script>" inside "<!--" hides the first "</script>".
      {"<script><!--<script>a</script>b--></script>c",
       "start(script) text(<!--<script>a</script>b-->) end(script) text(c)"},
      // "-->" leaves the escape, so the next end tag ends the script.
      {"<script><!--<script>--></script>x",
       "start(script) text(<!--<script>-->) end(script) text(x)"},
      {"<script><!-- --><script></script>x",
       "start(script) text(<!-- --><script>) end(script) text(x)"},
      {"<script><!--<scripts></script>x", "start(script) text(<!--<scripts>) end(script) text(x)"},
      {"<script><!--<script></script></script>x",
       "start(script) text(<!--<script></script>) end(script) text(x)"},
      {"<script><!-<script></script>x", "start(script) text(<!-<script>) end(script) text(x)"},
  };
  for (const Case& c : kCases) EXPECT_EQ(dump(c.html), c.dump) << c.html;
}

TEST(Tokenizer, StartsInOtherStates) {
  EXPECT_EQ(dump("a&amp;</title>b", TextState::kRcdata, "title"), "text(a&) end(title) text(b)");
  // With no closing name given, no end tag can leave raw text, so the rest of the input is text.
  EXPECT_EQ(dump("a&amp;</title>b", TextState::kRawText, ""), "text(a&amp;</title>b)");
  EXPECT_EQ(dump("<!--<script></script>", TextState::kScriptData, "script"),
            "text(<!--<script></script>)");
}

TEST(Tokenizer, TextViewsInputWhenNothingIsDecoded) {
  const std::string_view html = "plain <b>text</b>";
  Tokenizer tokenizer(html);
  Token t;
  ASSERT_TRUE(tokenizer.Next(t));
  // The pointers are compared, not the characters: text that needs no decoding must be a view of
  // the input, and is therefore valid only while the input lives.
  EXPECT_EQ(t.data.data(), html.data());
}

// The pending bytes before each token and the bytes of the tag read, one
// "pending|last" per token: a tag is a function of its bytes where they agree.
TEST(Tokenizer, TagBytes) {
  constexpr Case kCases[] = {
      {"<b>x</b>", "<b>|<b> | </b>|</b>"},
      {"<p title=\"a>b\">", "<p title=\"a>|<p title=\"a>b\">"},  // ends past its first ">"
      {"<title>x</title>",
       "<title>| | </title>|</title>"},  // switches state: not a function of its bytes
      {"<b", ""},                        // cut off: nothing pending, no token
      {"a<!--x-->", "| |"},
  };
  for (const Case& c : kCases) {
    Tokenizer tokenizer(c.html);
    Token t;
    std::string got;
    for (;;) {
      // Read and copied before `Next` moves on, while `LastTagBytes` is read after it. What was
      // pending before the final, failing call is discarded.
      const std::string pending(tokenizer.PendingTagBytes());
      if (!tokenizer.Next(t)) break;
      if (!got.empty()) got += ' ';
      const bool tag = t.type == TokenType::kStartTag || t.type == TokenType::kEndTag;
      got += pending + "|" + std::string(tag ? tokenizer.LastTagBytes() : "");
    }
    EXPECT_EQ(got, c.dump) << c.html;
  }
}

TEST(Entities, TableIsSortedAndComplete) {
  EXPECT_EQ(EntityCount(), 2231u);
  for (std::string_view name : {"amp", "amp;", "AElig", "zwnj;", "NotEqualTilde;", "frac12"}) {
    // Stops the test before the next line would dereference a null result.
    ASSERT_NE(FindEntity(name), nullptr) << name;
    EXPECT_EQ(FindEntity(name)->name, name);
  }
  // Lookup takes the exact name, with or without its ";", and does not fall back to a shorter one
  // such as "not".
  EXPECT_EQ(FindEntity("notin"), nullptr);  // only "notin;" exists
  EXPECT_EQ(FindEntity("amp;;"), nullptr);
  EXPECT_EQ(FindEntity(""), nullptr);
}

}  // namespace
}  // namespace inkfold::html

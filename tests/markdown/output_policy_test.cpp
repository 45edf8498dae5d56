/*
 * Runs HTML fragments through SanitizeOutput and compares the result byte for byte with tables of
 * expected output. The tables share one helper, which also hands each result to CheckSanitized
 * with the same policy, so a wrong expectation can be caught as well as a wrong result. The tables
 * go from the walk over tags, through links, images and the renderers' own markup, to single
 * attribute values and escaping. The last test checks RE2 itself, because several value rows
 * depend on how its patterns treat line ends, white space and Unicode.
 */
#include "markdown/output_policy.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "markdown/sanitize_oracle.h"

namespace inkfold::markdown {
namespace {

using namespace std::string_view_literals;

// The views point at string literals. One that contains a NUL needs the sv suffix, or its length
// stops at the NUL.
struct Case {
  std::string_view input, output;
};

void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    const std::string out = SanitizeOutput(c.input);
    EXPECT_EQ(out, c.output) << c.input;
    // This check sees only the policy and the output, not the expected text, so it can object even
    // where the row matches.
    EXPECT_EQ(testing::CheckSanitized(OutputPolicy(), out), "") << c.input;
  }
}

// RE2 does not throw on a pattern it cannot compile; it only reports that it is not ok.
TEST(OutputPolicy, BuildsWithEveryPatternCompiled) { EXPECT_TRUE(OutputPolicy().ok()); }

// Dropped regions nest: in "<object><object></object>x</object>y" the first end tag closes only
// the inner object, so x is still lost and y is kept. A stray "</script>" closes nothing and
// leaves later text alone, while a "<script>" that is never closed drops everything to the end.
TEST(OutputPolicy, Walk) {
  // A tag outside the policy, such as kbd, goes but its text stays. An a or img left without
  // attributes goes too, and a removed "<a>" takes its end tag with it. The content of textarea is
  // raw text, so tags in it come out escaped.
  constexpr Case kCases[] = {
      {"<script>alert(1)</script>x", "x"},
      {"a<script>alert(1)", "a"},
      {"a</script>b<script>c</script>d", "abd"},
      {"<style>p{}</style><noscript>n</noscript><title>t</title>x", "x"},
      {"<object><object></object>x</object>y", "y"},
      {"<iframe><iframe></iframe>x</iframe>y", "xy"},  // the inner "<iframe>" is text of the outer
      {"<p onclick=\"x\">hi</p>", "<p>hi</p>"},
      {"<div style=\"color:red\">", "<div>"},
      {"<kbd>Ctrl</kbd>", "Ctrl"},
      {"<!-- note -->x<!DOCTYPE html>", "x"},
      {"<br /><br><hr/>", "<br/><br><hr/>"},
      {"<a>x</a>", "x"},
      {"<a><b>x</b></a>", "<b>x</b>"},
      {"<b>x</i></b>", "<b>x</i></b>"},  // nothing is repaired
      {"<p>x", "<p>x"},
      {"<textarea><b>x</b></textarea>", "&lt;b&gt;x&lt;/b&gt;"},
      {"<plaintext></plaintext><b>", "&lt;/plaintext&gt;&lt;b&gt;"},
      {"<script/>x</script>y", "xy"},  // self-closing tags never open a dropped region
      {"<span/>x", "<span/>x"},
      {"<img alt=\":\"/>x", "x"},
      {"", ""},
      {" \n\t\xE3\x80\x80 ", " \n\t\xE3\x80\x80 "},  // only white space: unchanged
  };
  expectCases(kCases);
}

// A tag met again is done as the first time only in the same state: inside
// a dropped region, after a removed start tag, in raw text, across CR.
TEST(OutputPolicy, RepeatedTagsFollowTheWalk) {
  // The same bytes can need different results. In "</a><a>x</a></a>" the first "</a>" is written,
  // the second is dropped with the removed "<a>", and the third is written again as nothing waits
  // for it. So a result remembered by the tag's text alone would be wrong.
  constexpr Case kCases[] = {
      {"<b>1</b><script><b>2</b></script><b>3</b>", "<b>1</b><b>3</b>"},
      {"<a>1</a><a>2</a></a>", "12</a>"},
      {"<a href=\"javascript:x\">1</a><a href=\"javascript:x\">2</a>", "12"},
      {"</a><a>x</a></a>", "</a>x</a>"},
      {"<object>o</object><b>b</b><object><b>c</b></object></object>", "<b>b</b>"},
      {"<b>1</b><textarea><b>2</b></textarea><b>3</b>", "<b>1</b>&lt;b&gt;2&lt;/b&gt;<b>3</b>"},
      {"<p title=\"a>b\">x</p><p title=\"a>b\">y</p>", "<p>x</p><p>y</p>"},
      {"<p\r\ntitle=x>1</p><p\ntitle=x>2</p>", "<p title=\"x\">1</p><p title=\"x\">2</p>"},
      {"<a href=\"/x\">1</a><a href=\"/x\">2</a>",
       "<a href=\"/x\" rel=\"nofollow\">1</a><a href=\"/x\" rel=\"nofollow\">2</a>"},
      {"<b>1</b><b", "<b>1</b>"},
  };
  expectCases(kCases);
}

// Two rules of the walk fixed: a void element neither opens a dropped
// region nor waits on the stack of removed tags for an end tag.
TEST(OutputPolicy, VoidElementsLoseNothingAfterThem) {
  // In "<a>x<img alt=\":\"></a>" both tags are removed, but only the a waits for an end tag. Were
  // img to wait as well, "</a>" would not meet its own start tag on top of the stack. A frameset
  // is not void and still drops its content.
  constexpr Case kCases[] = {
      {"<frame>after</p>", "after</p>"},
      {"<frame src=x><p>kept</p></frame>more", "<p>kept</p>more"},
      {"<frameset>x</frameset>y", "y"},
      {"<a>x<img alt=\":\"></a>", "x"},
      {"<p><a>x<input type=\"text\"></a></p>", "<p>x</p>"},
      {"<b><area alt=\":\">y</b>", "<b>y</b>"},
      {"<map>m<area><img></map>", "m"},
  };
  expectCases(kCases);
}

TEST(OutputPolicy, Links) {
  // Any href kept on a or area brings nofollow with it, relative links included. An a accepts no
  // rel but exactly "nofollow", so "noopener" is replaced; an area keeps its tokens and "next"
  // becomes "next nofollow". White space around a URL is trimmed, but a space inside refuses it.
  // Once href is refused, an a with nothing else loses its tags and only the text stays.
  constexpr Case kCases[] = {
      {"<a href=\"other.md\">x</a>", "<a href=\"other.md\" rel=\"nofollow\">x</a>"},
      {"<a href=\"mailto:a@b.example\">m</a>",
       "<a href=\"mailto:a@b.example\" rel=\"nofollow\">m</a>"},
      {"<a href=\"x\" rel=\"noopener\">y</a>", "<a href=\"x\" rel=\"nofollow\">y</a>"},
      {"<a rel=\"nofollow\" href=\"x\">y</a>", "<a rel=\"nofollow\" href=\"x\">y</a>"},
      {"<a href=\"#\">top</a><a href=\"\">top</a>", "toptop"},
      {"<a name=\"top\"></a>", "<a name=\"top\"></a>"},
      {"<a href=\"javascript:alert(1)\">t</a>", "t"},
      {"<a href=\"ftp://x/\">t</a>", "t"},
      {"<a href=\"HTTPS://Example.com/a b\">t</a>", "t"},
      {"<a href=\" http://x/ \">t</a>", "<a href=\"http://x/\" rel=\"nofollow\">t</a>"},
      {"<a href=\"&nbsp;/x&#x3000;\">t</a>",
       "<a href=\"/x\" rel=\"nofollow\">t</a>"},  // Unicode white space
      {"<a href=\"/?a=1&b=2\">q</a>", "<a href=\"/?a=1&amp;b=2\" rel=\"nofollow\">q</a>"},
      {"<a href=\"/caf\xC3\xA9#\xC3\xA9\">x</a>",
       "<a href=\"/caf%C3%A9#%C3%A9\" rel=\"nofollow\">x</a>"},
      {"<area href=\"x\" rel=\"next\">", "<area href=\"x\" rel=\"next nofollow\">"},
      {"<area href=\"x\" rel=\"a-nofollow\">", "<area href=\"x\" rel=\"a-nofollow\">"},
      {"<area href=\"x\" alt=\"a\">", "<area href=\"x\" alt=\"a\" rel=\"nofollow\">"},
      {"<q cite=\"javascript:x\">q</q>", "<q>q</q>"},
      {"<blockquote cite=\"http://x/\">q</blockquote>",
       "<blockquote cite=\"http://x/\">q</blockquote>"},
      {"<a href=\"data:image/png;base64,AAAA\">i</a>",
       "<a href=\"data:image/png;base64,AAAA\" rel=\"nofollow\">i</a>"},
      {"<a href=\"x\" target=\"_blank\" data-x=\"1\">t</a>",
       "<a href=\"x\" rel=\"nofollow\">t</a>"},
  };
  expectCases(kCases);
}

TEST(OutputPolicy, Images) {
  // The base64 data must be well formed: "AA==" and empty data pass, "AAA" lacks its padding and
  // fails. The media type is matched with case, so "IMAGE/png" fails. Rows with alt="a" show that
  // only src is removed; without an alt the whole tag goes. A refused alt likewise leaves src in
  // place.
  constexpr Case kCases[] = {
      {"<img src=\"data:image/png;base64,AAAA\">", "<img src=\"data:image/png;base64,AAAA\">"},
      {"<img src=\"data:image/gif;base64,\">", "<img src=\"data:image/gif;base64,\">"},
      {"<img src=\"data:image/webp;base64,AA==\">", "<img src=\"data:image/webp;base64,AA==\">"},
      {"<img src=\"data:image/svg+xml;base64,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AAAA?x\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AAAA#x\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AA AA\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png;base64,AAA\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:IMAGE/png;base64,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:image/png,AAAA\" alt=\"a\">", "<img alt=\"a\">"},
      {"<img src=\"data:text/html;base64,PHNjcmlwdD4=\">x", "x"},
      {"<img src=\"x.png\" alt=\"Figure 1: overview\">", "<img src=\"x.png\">"},
  };
  expectCases(kCases);
}

// The markup the heading, task-list and code-block hooks write.
TEST(OutputPolicy, HookMarkup) {
  // Headings and task boxes must come through unchanged. For a non-ASCII heading, name keeps its
  // raw bytes while href is percent-encoded. An empty heading name loses both name and "#", but
  // its other attributes keep the tag. One bad character, as in "highlight-x.y", costs the whole
  // class attribute, not just that token.
  constexpr Case kCases[] = {
      {"<h2><a name=\"getting-started\" class=\"anchor\" href=\"#getting-started\" "
       "rel=\"nofollow\" "
       "aria-hidden=\"true\"><span class=\"octicon octicon-link\"></span></a>Getting Started</h2>",
       "<h2><a name=\"getting-started\" class=\"anchor\" href=\"#getting-started\" "
       "rel=\"nofollow\" "
       "aria-hidden=\"true\"><span class=\"octicon octicon-link\"></span></a>Getting Started</h2>"},
      {"<a name=\"\" class=\"anchor\" href=\"#\" rel=\"nofollow\" aria-hidden=\"true\"></a>",
       "<a class=\"anchor\" rel=\"nofollow\" aria-hidden=\"true\"></a>"},
      {"<a name=\"\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7\x95\x8C\" "
       "href=\"#\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7"
       "\x95\x8C\" rel=\"nofollow\"></a>",
       "<a name=\"\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7\x95\x8C\" "
       "href=\"#%E4%BD%A0%E5%A5%BD-%E4%B8%96%E7%95%8C\" "
       "rel=\"nofollow\"></a>"},
      {"<li><input type=\"checkbox\" disabled=\"\"> a</li>",
       "<li><input type=\"checkbox\" disabled=\"\"> a</li>"},
      {"<input type=\"checkbox\" checked disabled>",
       "<input type=\"checkbox\" checked=\"\" disabled=\"\">"},
      {"<input type=\"checkbox\" checked=\"checked\">", "<input type=\"checkbox\">"},
      {"<input type=\"text\">x", "x"},
      {"<div class=\"highlight highlight-go\"><pre><span class=\"pl-k\">func</span></pre></div>",
       "<div class=\"highlight highlight-go\"><pre><span class=\"pl-k\">func</span></pre></div>"},
      {"<div class=\"highlight highlight-x.y\"><pre>x</pre></div>", "<div><pre>x</pre></div>"},
      {"<span class=\"a:b\">x</span>", "<span>x</span>"},
      {"<pre><code class=\"language-go\">x</code></pre>", "<pre><code>x</code></pre>"},
  };
  expectCases(kCases);
}

// One row per value rule: a value that passes and one that fails.
TEST(OutputPolicy, ValueRules) {
  // A refused value costs only its attribute: td, p and span stay bare, while meter, map, area and
  // input need at least one attribute and vanish, leaving the x after them. Rules see decoded
  // values, so "2&#10;" is tested as "2" and a line feed. Values that pass keep their letter case,
  // and unquoted ones gain quotes.
  constexpr Case kCases[] = {
      // token list
      {"<span class=\"a b_c-1 \xC3\xA9\xE6\x97\xA5 2\">",
       "<span class=\"a b_c-1 \xC3\xA9\xE6\x97\xA5 2\">"},
      {"<span class=\"\">", "<span>"},
      {"<span class=\"a&#11;b\">", "<span>"},  // \s is not the vertical tab
      // plain text
      {"<img src=x alt=\"It's (a) [b], ok! ./\\\">",
       "<img src=\"x\" alt=\"It&#39;s (a) [b], ok! ./\\\">"},
      {"<img src=x alt=\"\">", "<img src=\"x\" alt=\"\">"},
      {"<img src=x alt=\"a?\">", "<img src=\"x\">"},
      {"<img src=x alt=\"a#b\">", "<img src=\"x\">"},
      // integer; "$" does not match before a trailing line feed
      {"<td colspan=\"2\">", "<td colspan=\"2\">"},
      {"<td colspan=\"2&#10;\">", "<td>"},
      // number
      {"<meter value=\"-1.5e3\">", "<meter value=\"-1.5e3\">"},
      {"<meter value=\"1.\">x", "x"},
      // number or percent
      {"<td width=\"50%\">", "<td width=\"50%\">"},
      {"<td width=\"50px\">", "<td>"},
      // date-time; the "." before the fraction is any character
      {"<time datetime=\"2024-01-02T03:04:05.123Z+01:00\">",
       "<time datetime=\"2024-01-02T03:04:05.123Z+01:00\">"},
      {"<time datetime=\"2024-01-02 03:04x5\">", "<time datetime=\"2024-01-02 03:04x5\">"},
      {"<time datetime=\"2024-1-2\">", "<time>"},
      // direction (also global)
      {"<bdo dir=\"RTL\">", "<bdo dir=\"RTL\">"},
      {"<p dir=\"auto\">", "<p>"},
      // cell alignment, vertical alignment
      {"<td align=\"Center\" valign=\"top\">", "<td align=\"Center\" valign=\"top\">"},
      {"<td align=\"middle\" valign=\"center\">", "<td>"},
      // image alignment
      {"<img src=x align=\"absmiddle\">", "<img src=\"x\" align=\"absmiddle\">"},
      {"<img src=x align=\"center\">", "<img src=\"x\">"},
      // list type
      {"<ol type=\"I\"><li type=\"disc\" value=\"3\">",
       "<ol type=\"I\"><li type=\"disc\" value=\"3\">"},
      {"<ul type=\"x\">", "<ul>"},
      // language: two ASCII letters anywhere
      {"<p lang=\"9en9\">", "<p lang=\"9en9\">"},
      {"<p lang=\"x1y\">", "<p>"},
      // identifier: one allowed character anywhere
      {"<p id=\" !x\">", "<p id=\" !x\">"},
      {"<p id=\"!!\">", "<p>"},
      // map name
      {"<map name=\"m_1\">", "<map name=\"m_1\">"},
      {"<map name=\"m 1\">x", "x"},
      // coordinates, shape
      {"<area coords=\"1,2,3\" shape=\"RECT\">", "<area coords=\"1,2,3\" shape=\"RECT\">"},
      {"<area coords=\"1\" shape=\"oval\">x", "x"},
      // map reference
      {"<img src=x usemap=\"#Map\">", "<img src=\"x\" usemap=\"#Map\">"},
      {"<img src=x usemap=\"Map\">", "<img src=\"x\">"},
      // open flag
      {"<details open><details open=\"OPEN\">", "<details open=\"\"><details open=\"OPEN\">"},
      {"<details open=\"closed\">", "<details>"},
      // scope
      {"<th scope=\"xROWGROUPx\">", "<th scope=\"xROWGROUPx\">"},
      {"<th scope=\"cell\">", "<th>"},
      // any value
      {"<td nowrap=\"a: <b>\">", "<td nowrap=\"a: &lt;b&gt;\">"},
      // exactly nofollow, exactly true
      {"<a name=x rel=\"nofollow\" aria-hidden=\"true\">",
       "<a name=\"x\" rel=\"nofollow\" aria-hidden=\"true\">"},
      {"<a name=x rel=\"nofollow noopener\" aria-hidden=\"TRUE\">", "<a name=\"x\">"},
      // exactly checkbox, empty
      {"<input type=\"checkbox\" disabled=\"\">", "<input type=\"checkbox\" disabled=\"\">"},
      {"<input type=\"Checkbox\" disabled=\"x\">x", "x"},
      // progress, del/ins, table, tbody
      {"<progress value=\"1\" max=\"2\"><del cite=\"x\" datetime=\"2024\">",
       "<progress value=\"1\" max=\"2\"><del cite=\"x\" datetime=\"2024\">"},
      {"<table summary=\"s\" width=\"1\"><tbody align=\"left\" valign=\"bottom\">",
       "<table summary=\"s\" width=\"1\"><tbody align=\"left\" valign=\"bottom\">"},
      // no class outside a, div and span
      {"<p class=\"x\" title=\"t\">", "<p title=\"t\">"},
  };
  expectCases(kCases);
}

TEST(OutputPolicy, WritesSixEscapes) {
  // References are decoded and then written again, so "&quot;" comes out as "&#34;" and "&copy;"
  // as its UTF-8 bytes. A raw CR LF becomes a line feed, but a CR given as "&#13;" must stay a
  // reference: written raw, it would be read as a line end next time. NUL and invalid UTF-8 bytes
  // pass through.
  constexpr Case kCases[] = {
      {"it's \"x\"", "it&#39;s &#34;x&#34;"},
      {"a &amp; b &lt; c &gt; d & e", "a &amp; b &lt; c &gt; d &amp; e"},
      {"&copy; &#13; x\r\ny", "\xC2\xA9 &#13; x\ny"},
      {"<td nowrap=\"&#13;&amp;'&quot;\">", "<td nowrap=\"&#13;&amp;&#39;&#34;\">"},
      {"a\0b"sv, "a\0b"sv},
      {"\xFF\xC3\xA9", "\xFF\xC3\xA9"},
  };
  expectCases(kCases);
}

// The patterns keep RE2 semantics the rules rely on.
TEST(OutputPolicy, PatternSemantics) {
  // Some engines let "$" match before a final line feed; here that would admit a colspan of "2\n".
  EXPECT_FALSE(RE2::PartialMatch("1\n", R"(^[0-9]+$)"));
  EXPECT_TRUE(RE2::PartialMatch("\t\n\f\r ", R"(^\s+$)"));
  EXPECT_FALSE(RE2::PartialMatch("\v", R"(\s)"));
  EXPECT_TRUE(RE2::PartialMatch("\xC3\xA9\xE6\x97\xA5", R"(^\p{L}+$)"));
  // These are a superscript two and an Arabic-Indic three: \p{N} takes far more than the digits 0
  // to 9.
  EXPECT_TRUE(RE2::PartialMatch("\xC2\xB2\xD9\xA3", R"(^\p{N}+$)"));
  EXPECT_TRUE(RE2::PartialMatch("RtL", R"((?i)^(rtl|ltr)$)"));
}

}  // namespace
}  // namespace inkfold::markdown

// Highlighted blocks through the whole conversion: the output policy decodes
// the highlighters' references and writes them again, and keeps every span.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace inkfold::markdown {
namespace {

TEST(HighlightThroughMarkdown, Blocks) {
  struct Case {
    std::string_view doc, html;
  };
  const Case cases[] = {
      {"```go\ns := \"a<b\" // x\n```\n",
       "<div class=\"highlight highlight-go\"><pre><span class=\"n\">s</span> <span "
       "class=\"k\">:=</span> <span class=\"s\">&#34;a&lt;b&#34;</span> <span class=\"c\">// "
       "x</span>\n</pre></div>\n"},
      {"```\nint x = 'a'; // c & d\n```\n",
       "<pre><code><span class=\"kwd\">int</span> <span class=\"pln\">x</span> <span "
       "class=\"pun\">=</span> <span class=\"str\">&#39;a&#39;</span><span class=\"pun\">;</span> "
       "<span class=\"com\">// c &amp; d</span>\n</code></pre>\n"},
      {"```diff\n@@ -1 +1 @@\n-foo <bar>\n+foo <baz>\n```\n",
       "<div class=\"highlight highlight-diff\"><pre><span class=\"gu input-block\">@@ -1 +1 "
       "@@\n</span><span class=\"gd input-block\">-foo &lt;ba<span class=\"x\">r</span>&gt;\n"
       "</span><span class=\"gi input-block\">+foo &lt;ba<span class=\"x\">z</span>&gt;\n"
       "</span></pre></div>\n"},
      // A NUL byte reaches the page as U+FFFD.
      {std::string_view("```diff\n+a\0b\n```\n", 17),
       "<div class=\"highlight highlight-diff\"><pre><span class=\"gi input-block\"><span "
       "class=\"x\"><span class=\"gd input-block\"></span>+a\xEF\xBF\xBD"
       "b\n</span></span></pre></div>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Markdown(c.doc), c.html) << c.doc;
}

}  // namespace
}  // namespace inkfold::markdown

// The three hooks a page changes (heading anchors, task-list boxes, code-block
// wrappers), checked through the whole conversion so the output policy's
// effect is part of every expectation.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace inkfold::markdown {
namespace {

std::string anchorOpen(int level, std::string_view name, std::string_view href) {
  return "<h" + std::to_string(level) + "><a name=\"" + std::string(name) +
         "\" class=\"anchor\" href=\"" + std::string(href) +
         "\" rel=\"nofollow\" aria-hidden=\"true\"><span class=\"octicon "
         "octicon-link\"></span></a>";
}

// The anchor name of a lone heading "# <text>".
std::string nameOf(std::string_view heading) {
  const std::string html = Markdown("# " + std::string(heading) + "\n");
  const auto begin = html.find("name=\"");
  if (begin == std::string::npos) return "<no anchor: " + html + ">";
  const auto end = html.find('"', begin + 6);
  return html.substr(begin + 6, end - begin - 6);
}

TEST(HeadingAnchor, NameRule) {
  struct Case {
    std::string_view text, name;
  };
  const Case cases[] = {
      {"Getting Started", "getting-started"},
      {"Hello, World! 2019", "hello-world-2019"},
      {"  --Intro--", "intro"},
      {"Don't panic", "don-t-panic"},
      {"Version 2.0", "version-2-0"},
      {"Q&A: 5 tips", "q-a-5-tips"},
      {"API 2.0 (beta)", "api-2-0-beta"},
      {"snake_case_name", "snake-case-name"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C",
       "\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7\x95\x8C"},
      {"\xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9", "\xC3\xBCn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9"},
      {"x\xC2\xB2", "x\xC2\xB2"},
      {"The *main* `loop`", "the-main-loop"},
      {"Caf&eacute; menu", "caf\xC3\xA9-menu"},
      {"Price &pound; 5", "price-5"},
      {"e\xCC\x81x", "e-x"},
      {"a <!-- hidden --> b", "a-b"},
      {"see ![logo](x.png) here", "see-here"},
      {"[link text](http://example.com/p)", "link-text"},
      {"bad \xFF byte", "bad-byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(nameOf(c.text), c.name) << c.text;
}

TEST(HeadingAnchor, Markup) {
  // First block: the text follows the anchor directly.
  EXPECT_EQ(Markdown("## Getting Started\n"),
            anchorOpen(2, "getting-started", "#getting-started") + "Getting Started</h2>\n");
  // After another block the separating newline stands inside the heading.
  EXPECT_EQ(Markdown("Intro\n\n## Getting Started\n"),
            "<p>Intro</p>\n" + anchorOpen(2, "getting-started", "#getting-started") +
                "\nGetting Started</h2>\n");
  // Underlined headings get anchors too; equal texts give equal names.
  EXPECT_EQ(Markdown("Title\n=====\n\nTitle\n-----\n"),
            anchorOpen(1, "title", "#title") + "Title</h1>\n" + anchorOpen(2, "title", "#title") +
                "\nTitle</h2>\n");
  // A name of no letters is empty: the policy drops the empty name and the
  // self-link "#", and keeps the rest of the anchor.
  EXPECT_EQ(Markdown("# !!!\n"),
            "<h1><a class=\"anchor\" rel=\"nofollow\" aria-hidden=\"true\"><span "
            "class=\"octicon octicon-link\"></span></a>!!!</h1>\n");
  // A heading whose text is empty produces nothing at all.
  EXPECT_EQ(Markdown("# \n"), "");
}

TEST(TaskList, Markers) {
  const std::string open = "<input type=\"checkbox\" disabled=\"\">";
  const std::string done = "<input type=\"checkbox\" checked=\"\" disabled=\"\">";
  struct Case {
    std::string_view doc, html;
  };
  const std::string ul_open =
      "<ul>\n<li>" + open + " buy milk</li>\n<li>" + done + " pay rent</li>\n</ul>\n";
  EXPECT_EQ(Markdown("- [ ] buy milk\n- [x] pay rent\n"), ul_open);
  EXPECT_EQ(Markdown("1. [X] done\n"), "<ol>\n<li>" + done + " done</li>\n</ol>\n");
  EXPECT_EQ(Markdown("- [ ]  two spaces\n"), "<ul>\n<li>" + open + "  two spaces</li>\n</ul>\n");
  // A parenthesis after the box is text, not a link target.
  EXPECT_EQ(Markdown("- [x] (R) done\n- [ ] (2019) open\n"),
            "<ul>\n<li>" + done + " (R) done</li>\n<li>" + open + " (2019) open</li>\n</ul>\n");
  // Shapes that are no marker keep their brackets.
  const Case plain[] = {
      {"- [ ]\n", "<ul>\n<li>[ ]</li>\n</ul>\n"},
      {"- [ ]   \n", "<ul>\n<li>[ ]</li>\n</ul>\n"},
      {"- [x]done\n", "<ul>\n<li>[x]done</li>\n</ul>\n"},
      {"- [ x ] done\n", "<ul>\n<li>[ x ] done</li>\n</ul>\n"},
      {"- [-] done\n", "<ul>\n<li>[-] done</li>\n</ul>\n"},
      {"- see [x] here\n", "<ul>\n<li>see [x] here</li>\n</ul>\n"},
      {"- **[x]** done\n", "<ul>\n<li><strong>[x]</strong> done</li>\n</ul>\n"},
      {"- [x] a\n\n- [ ] b\n", "<ul>\n<li><p>[x] a</p></li>\n\n<li><p>[ ] b</p></li>\n</ul>\n"},
  };
  for (const Case& c : plain) EXPECT_EQ(Markdown(c.doc), c.html) << c.doc;
  // A reference named "x" turns the marker into a link.
  EXPECT_EQ(Markdown("- [x] done\n\n[x]: http://example.com/\n"),
            "<ul>\n<li><a href=\"http://example.com/\" rel=\"nofollow\">x</a> done</li>\n</ul>\n");
  // A box before a linked bracket text stays a box: the two bracket texts
  // are apart.
  EXPECT_EQ(Markdown("- [ ] [docs]\n- [x] [docs] done\n\n[docs]: /u\n"),
            "<ul>\n<li>" + open + " <a href=\"/u\" rel=\"nofollow\">docs</a></li>\n<li>" + done +
                " <a href=\"/u\" rel=\"nofollow\">docs</a> done</li>\n</ul>\n");
  // Nested items each get their own box.
  EXPECT_EQ(
      Markdown("- [ ] outer\n    - [x] inner\n"),
      "<ul>\n<li>" + open + " outer\n\n<ul>\n<li>" + done + " inner</li>\n</ul></li>\n</ul>\n");
}

TEST(CodeBlock, Wrappers) {
  struct Case {
    std::string_view doc, html;
  };
  const Case cases[] = {
      // No language word: plain wrapper, generic highlighter inside.
      {"    x\n", "<pre><code><span class=\"pln\">x</span>\n</code></pre>\n"},
      {"```.\nx\n```\n", "<pre><code><span class=\"pln\">x</span>\n</code></pre>\n"},
      {"```\n```\n", "<pre><code></code></pre>\n"},
      // Language words and the Go route.
      {"```go\nx\n```\n",
       "<div class=\"highlight highlight-go\"><pre><span class=\"n\">x</span>\n</pre></div>\n"},
      {"```.go extra\nx\n```\n",
       "<div class=\"highlight highlight-go\"><pre><span class=\"n\">x</span>\n</pre></div>\n"},
      {"```Go-unformatted\nx\n```\n",
       "<div class=\"highlight highlight-Go-unformatted\"><pre><span "
       "class=\"n\">x</span>\n</pre></div>\n"},
      {"```GO\nx\n```\n",
       "<div class=\"highlight highlight-GO\"><pre><span class=\"pln\">x</span>\n</pre></div>\n"},
      // Class values outside the token list are dropped by the policy.
      {"```..go\nx\n```\n", "<div><pre><span class=\"pln\">x</span>\n</pre></div>\n"},
      {"```c#\nx\n```\n", "<div><pre><span class=\"pln\">x</span>\n</pre></div>\n"},
      {"```a<b\nx\n```\n", "<div><pre><span class=\"pln\">x</span>\n</pre></div>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Markdown(c.doc), c.html) << c.doc;
  // Only blocks after other output get a separating newline.
  EXPECT_EQ(Markdown("p\n\n```\n```\n"), "<p>p</p>\n\n<pre><code></code></pre>\n");
}

}  // namespace
}  // namespace inkfold::markdown

namespace inkfold::markdown {
namespace {

TEST(HeadingAnchor, NonAsciiNameKeptAndLinkEncoded) {
  EXPECT_EQ(Markdown("# \xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C\n"),
            "<h1><a name=\"\xE4\xBD\xA0\xE5\xA5\xBD-\xE4\xB8\x96\xE7\x95\x8C\" class=\"anchor\" "
            "href=\"#%E4%BD%A0%E5%A5%BD-%E4%B8%96%E7%95%8C\" rel=\"nofollow\" aria-hidden=\"true\">"
            "<span class=\"octicon octicon-link\"></span></a>"
            "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C</h1>\n");
}

}  // namespace
}  // namespace inkfold::markdown

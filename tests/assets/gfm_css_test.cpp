// The stylesheet against the markup the system writes: every class it puts
// on the page has a rule with the right scope, and the behaviours pages rely
// on (hidden anchor icons, scrolling code blocks, diff colours) are there.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "assets/embedded_file.h"

namespace inkfold::assets {
namespace {

// Brings selectors and declaration blocks to one spelling so that they can be looked up and
// searched as plain text. Each run of spaces, tabs and line feeds becomes one space, and none is
// left at either end: "\n  color:\n red; " becomes "color: red;".
std::string collapseSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Selector -> the declarations of every rule that names it, in order.
// Comments are dropped; @media blocks are entered, their own name skipped.
std::map<std::string, std::string> parseRules(std::string_view css) {
  std::string text;
  for (std::size_t i = 0; i < css.size(); ++i) {
    if (css.compare(i, 2, "/*") == 0) {
      const std::size_t end = css.find("*/", i + 2);
      EXPECT_NE(end, std::string_view::npos) << "unterminated comment";
      // This is the closing slash; the loop's own increment then moves past it.
      i = end + 1;
    } else {
      text.push_back(css[i]);
    }
  }
  std::map<std::string, std::string> rules;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string::npos) break;
    std::string_view prelude = std::string_view(text).substr(pos, open - pos);
    // The closing brace of an @media block is still in front of the next selector, because only
    // the rules inside the block consume a brace of their own. It is stripped here along with the
    // white space.
    prelude.remove_prefix(std::min(prelude.find_first_not_of(" \n}"), prelude.size()));
    if (prelude.starts_with("@")) {
      // Only the opening brace is skipped, so the rules inside the block are parsed like the
      // others and merged with those outside it that have the same selector.
      pos = open + 1;
      continue;
    }
    const std::size_t close = text.find('}', open);
    EXPECT_NE(close, std::string::npos) << "unterminated rule";
    const std::string body =
        collapseSpaces(std::string_view(text).substr(open + 1, close - open - 1));
    std::size_t start = 0;
    // The last selector has no comma after it, so the end of the prelude serves as one; start then
    // becomes size + 1 and the loop ends. For "a, b" the keys are "a" and "b".
    while (start <= prelude.size()) {
      std::size_t comma = prelude.find(',', start);
      if (comma == std::string_view::npos) comma = prelude.size();
      // Appending keeps the declarations of a selector that appears in several rules; the result
      // doesn't tell which of them would win in a browser.
      rules[collapseSpaces(prelude.substr(start, comma - start))] += body;
      start = comma + 1;
    }
    pos = close + 1;
  }
  return rules;
}

class GfmCssTest : public ::testing::Test {
 protected:
  // Whether `selector` names the class `name` itself (not one it prefixes).
  static bool NamesClass(std::string_view selector, std::string_view name) {
    // Reads each class name whole, hyphens and underscores included, before comparing. In
    // ".markdown-body .octicon-link" the names are "markdown-body" and "octicon-link", so a search
    // for "octicon" finds nothing.
    for (std::size_t at = selector.find('.'); at != std::string_view::npos;
         at = selector.find('.', at + 1)) {
      std::size_t end = at + 1;
      while (end < selector.size() && (std::isalnum(static_cast<unsigned char>(selector[end])) ||
                                       selector[end] == '-' || selector[end] == '_')) {
        ++end;
      }
      if (selector.substr(at + 1, end - at - 1) == name) return true;
    }
    return false;
  }

  bool Has(const std::string& selector) const { return rules_.count(selector) != 0; }
  // An unknown selector gives an empty string, so looking for a declaration in it simply fails.
  std::string Declarations(const std::string& selector) const {
    const auto rule = rules_.find(selector);
    return rule == rules_.end() ? "" : rule->second;
  }

  const std::map<std::string, std::string> rules_ = parseRules(detail::kGfmCss.bytes);
};

TEST_F(GfmCssTest, IsPlainAsciiWithLineFeeds) {
  for (char c : detail::kGfmCss.bytes) {
    // Tabs and carriage returns fail here too. The byte is reported as a number because it may not
    // be printable.
    ASSERT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << static_cast<int>(c);
  }
  EXPECT_TRUE(detail::kGfmCss.bytes.ends_with("}\n"));
}

TEST_F(GfmCssTest, StylesEveryClassTheMarkupWrites) {
  // Page wrapper, heading anchors, code-block container.
  for (const char* s : {".markdown-body", ".markdown-body .anchor", ".markdown-body .octicon-link",
                        ".markdown-body .highlight", ".markdown-body .highlight pre"}) {
    EXPECT_TRUE(Has(s)) << s;
  }
  // Go and diff highlighter classes, scoped to the container.
  for (const char* c : {"s", "k", "c", "n", "o", "m", "gd", "gi", "gu", "gh"}) {
    EXPECT_TRUE(Has(std::string(".highlight .") + c)) << c;
  }
  EXPECT_TRUE(Has(".highlight .gd .x"));
  EXPECT_TRUE(Has(".highlight .gi .x"));
  // Generic highlighter classes, unscoped so a plain <pre><code> gets them.
  for (const char* c :
       {"str", "kwd", "com", "typ", "lit", "pun", "pln", "tag", "atn", "atv", "dec"}) {
    EXPECT_TRUE(Has(std::string(".") + c)) << c;
  }
  // Classes the markup writes that are meant to stay unstyled.
  for (const auto& [selector, body] : rules_) {
    for (const char* c : {"p", "htm", "input-block", "entry-content", "octicon"}) {
      EXPECT_FALSE(NamesClass(selector, c)) << selector;
    }
  }
}

TEST_F(GfmCssTest, Behaviours) {
  // The match is on text, so the declaration needs the stylesheet's spelling, with one space after
  // the colon. The semicolon makes the value complete: "margin-bottom: 0;" is not found in
  // "margin-bottom: 0.5em;".
  auto has = [&](const std::string& selector, std::string_view declaration) {
    return Declarations(selector).find(declaration) != std::string::npos;
  };
  EXPECT_TRUE(has(".markdown-body .anchor", "position: absolute;"));
  EXPECT_TRUE(has(".markdown-body .anchor", "margin-left: -30px;"));
  EXPECT_TRUE(has(".markdown-body .anchor:focus", "outline: none;"));
  EXPECT_TRUE(has(".markdown-body .octicon-link", "display: none;"));
  for (int level = 1; level <= 6; ++level) {
    const std::string h = ".markdown-body h" + std::to_string(level);
    EXPECT_TRUE(has(h, "position: relative;")) << h;
    EXPECT_TRUE(has(h + ":hover .anchor", "height: 1em;")) << h;
    EXPECT_TRUE(has(h + ":hover .anchor", "padding-left: 8px;")) << h;
    EXPECT_TRUE(has(h + ":hover .anchor", "text-decoration: none;")) << h;
    EXPECT_TRUE(has(h + ":hover .anchor .octicon-link", "display: inline-block;")) << h;
  }
  // The lookup goes by exact selector and knows no cascade, so the .highlight variant has to be
  // named in rules that carry these declarations, even if it would inherit the same look from the
  // plain one.
  for (const char* pre : {".markdown-body pre", ".markdown-body .highlight pre"}) {
    EXPECT_TRUE(has(pre, "padding: 16px;")) << pre;
    EXPECT_TRUE(has(pre, "overflow: auto;")) << pre;
    EXPECT_TRUE(has(pre, "white-space: pre;")) << pre;
    EXPECT_TRUE(has(pre, "background-color: #f7f7f7;")) << pre;
  }
  EXPECT_TRUE(has(".markdown-body .highlight pre", "margin-bottom: 0;"));
  EXPECT_TRUE(has(".markdown-body pre code", "background-color: transparent;"));
  EXPECT_TRUE(has(".markdown-body pre code::before", "content: normal;"));
  for (const char* diff : {".highlight .gd", ".highlight .gi"}) {
    EXPECT_TRUE(has(diff, "color: #000;")) << diff;
    EXPECT_TRUE(has(diff, "background-color:")) << diff;
  }
  // A missing .x rule would give an empty string and count as different here; that the rule exists
  // is checked in StylesEveryClassTheMarkupWrites.
  EXPECT_NE(Declarations(".highlight .gd .x"), Declarations(".highlight .gd"));
  EXPECT_NE(Declarations(".highlight .gi .x"), Declarations(".highlight .gi"));
}

}  // namespace
}  // namespace inkfold::assets

// The page's one writer: nothing reaches the page but the renderers' own
// tags, escaped text, sanitized author markup and the conversion's own
// content, and a hook that tries anything else fails loudly.

#include "markdown/page_out/page_out.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "lib/html/sanitizer.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/page_renderer.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace {

// There is no way to append bytes of one's own: no string-like member, no
// conversion to a string, and content only as Written, which only a PageOut
// makes.
template <typename T>
concept AppendsBytes = requires(T& out, std::string_view bytes) {
  out.append(bytes);
}
|| requires(T& out, std::string_view bytes) { out += bytes; }
|| requires(T& out) { out.push_back('x'); }
|| requires(T& out, std::string_view bytes) { out.Content(bytes); }
|| requires(T& out, std::string& s) { out.Content(s); };
static_assert(!AppendsBytes<PageOut>);
static_assert(!std::is_convertible_v<PageOut&, std::string&>);
static_assert(!std::is_constructible_v<Written, std::string_view>);
static_assert(!std::is_constructible_v<Written, const std::string&>);
static_assert(!std::is_constructible_v<Written, const char*>);

TEST(PageOutDeathTest, ATagOutsideTheTableStopsTheProcess) {
  Writing writing;
  PageOut out(writing);
  EXPECT_DEATH(out.Tag(static_cast<OwnTag>(kOwnTagCount)), "not one of the renderers' own tags");
  EXPECT_DEATH(
      {
        SpanWriter spans(out);
        spans.Span(static_cast<OwnTag>(255), true, "x");
      },
      "not one of the renderers' own tags");
}

TEST(PageOutDeathTest, ContentOfAnotherConversionStopsTheProcess) {
  Writing ours, theirs;
  PageOut out(ours), other(theirs);
  other.Markup("<script>alert(1)</script>");
  EXPECT_DEATH(out.Content(other.written()), "another conversion");
}

// A page hook that tries to put an attribute, a script and a tag of its own
// on the page: all it can do is hand them to the boundary as markup.
class HostileRenderer : public PageRenderer {
 public:
  using PageRenderer::PageRenderer;
  void HRule(PageOut& out) override {
    out.Markup("<hr onclick=\"alert(1)\">");
    out.Markup("<script>alert(2)</script>");
    out.Text("<img src=x onerror=alert(3)>");
    out.LineFeed();
  }
};

TEST(PageOut, AHookCanWriteOnlyWhatTheSanitizerKeeps) {
  constexpr std::string_view kDocument = "a\n\n---\n\nb\n";
  html::PieceSanitizer pieces(OutputPolicy(), &detail::OwnTrust().tags);
  Writing writing(pieces, &OutputLinkRules);
  HtmlRenderer base;
  HostileRenderer hostile(base);
  const std::string page = Parse(kDocument, hostile, writing);
  ASSERT_FALSE(writing.Failed());
  EXPECT_EQ(page, "<p>a</p>\n<hr>&lt;img src=x onerror=alert(3)&gt;\n\n<p>b</p>\n");
  // The same as sanitizing what the hook renders as it stands.
  HtmlRenderer plain_base;
  HostileRenderer plain(plain_base);
  EXPECT_EQ(page, html::Sanitize(OutputPolicy(), Parse(kDocument, plain)));
}

// The output policy keeps every form the renderers write without a walk,
// and a plain anchor, written without any check, is what sanitizing keeps.
TEST(LinkForms, HoldForTheOutputPolicy) {
  const LinkRules& rules = OutputLinkRules();
  EXPECT_TRUE(rules.anchors);
  EXPECT_TRUE(rules.plain_anchor_names);
  EXPECT_TRUE(rules.links);
  EXPECT_TRUE(rules.titled_links);
  EXPECT_TRUE(rules.images);
  EXPECT_TRUE(rules.classed_divs);
  EXPECT_TRUE(rules.escaped_values);
  for (const std::string_view name :
       {"a", "0", "-", "z-9", "a-very-long-heading-name-1234567890"}) {
    std::string anchor;
    AppendAnchorTag(anchor, name);
    EXPECT_EQ(html::Sanitize(OutputPolicy(), anchor), anchor) << name;
  }
}

TEST(OwnTags, AreOneTableOfDistinctWholeTags) {
  std::set<std::string_view> seen;
  for (const std::string_view tag : kOwnTags) {
    EXPECT_TRUE(seen.insert(tag).second) << tag;
    ASSERT_GE(tag.size(), 3u);
    EXPECT_EQ(tag.front(), '<') << tag;
    EXPECT_EQ(tag.back(), '>') << tag;
    EXPECT_EQ(tag.find('>'), tag.size() - 1) << tag;
  }
  // The trusted tags are built from exactly this table.
  EXPECT_EQ(OwnTags().data(), kOwnTags.data());
  EXPECT_EQ(detail::OwnTrust().tags.size(), kOwnTagCount);
}

}  // namespace
}  // namespace inkfold::markdown

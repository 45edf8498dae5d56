// Once the tables are built, the renderers write the sanitized page
// themselves and walk only markup that holds author text; from a block where
// that could differ from sanitizing the rendered fragment, the fragment is
// sanitized instead. Either way the page is the sanitized render.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/html/sanitizer.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"
#include "markdown/page_renderer.h"
#include "markdown/static_tables.h"

namespace inkfold::markdown {
namespace {

// Whether the renderers can write `document` sanitized by themselves.
bool writesItself(std::string_view document) {
  html::PieceSanitizer pieces(OutputPolicy(), &detail::OwnTrust().tags);
  Writing writing(pieces, &OutputLinkRules);
  HtmlRenderer base;
  PageRenderer page(base);
  Parse(document, page, writing);
  return !writing.Failed();
}

// Documents whose author HTML and references may change what the parser
// and the hooks read back of the output, each with whether the renderers
// write it themselves.
constexpr struct {
  std::string_view document;
  bool writes_itself;
} kCases[] = {
    {"# T\n\ntext *e* [l](http://x) &copy; `c` 'q' \"d\" a&b\n\n| a |\n|---|\n| <b>1</b> |\n",
     true},
    {"<!-- toc -->\n\n# T\n\n<div align=\"center\">\nx\n</div>\n", true},
    {"<script>x</script>\n\ntext\n", true},
    {"```c++ x\na<b\n```\n\n```go\ns := \"'\"\n```\n", true},
    // Author HTML that comes out empty, or ending in a line feed, last in a
    // list item: the item keeps the line feeds before it.
    {"- [a](#b)\n  <!-- /toc -->\n\nx\n", true},
    {"- a\n\n  <div>\n  <!-- c -->\n\n- b\n  <x-y>\n  <!-- c --><!-- d -->\n", true},
    {"- a\n  - b\n    <!-- c -->\n  <!-- d -->\n", true},
    // Links and anchors that the sanitizer writes as they are, or changes.
    {"[a](HTTPS://EXAMPLE.COM:443/a/../b) [b](http://x/%7e) [c](/rel?q=1) [d](#f) [e](x\"y)\n"
     "<https://x.y/z> <mail@x.y> www.x.y/a http://x.y/a&amp;b [t](/t \"title\")\n\n"
     "# 1 2 3\n\n# -\n\n# \xC3\x9C"
     "n\xC3\xAF"
     "code\n",
     true},
    // Author tags removed inside an element's content.
    {"- returns Option<T>\n- a <x-y>b</x-y> c\n\n> Vec<u8>\n", true},
    // Content left empty that nothing reads as empty.
    {"| a | b |\n|---|---|\n| <x-y> | [<x-y>](#l) |\n\n> <div>\n", true},
    // Content left empty, or beginning with a task box or not, where the
    // unsanitized content is not: the read-backs answer as for that.
    {"a **<x-y>**\n", true},
    {"- [<x>] not a box\n", true},
    {"*<!-- c -->* and **<!-- c -->**\n", true},
    {"- &#91; ] box?\n- [&#32;] box?\n", true},
    {"- <x-y>[x] no box\n- [x]<!-- c --> none\n- [ ] <x-y>a box\n", true},
    {"- a&#10;\n", true},
    {"- <x-y>\n  - b\n- <!-- c -->\n  1. d\n", true},
    {"*![i](javascript:alert(1))*\n", true},  // changed, but not emptied
    // A heading's name is made of the text of its unsanitized content.
    {"# a <listing>\nb\n===\n", true},
    {"# a <x-y>b</x-y> Option<T>\n", true},  // removed tags add no text
    // ... where a removed tag can decide whether the line feed after a
    // <pre> or <listing> start tag counts.
    {"# a <listing>&#10;b\n", false},
    {"# a<pre><x-y>&#10;b\n", false},
    // The walk would not rest.
    {"<div>\n<!--\n</div>\n\n# T\n", false},
    {"<textarea>\n\n*t*\n", false},
    {"[x](javascript:alert(1)) after\n", false},
};

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SanitizedWriting, PagesAreTheSanitizedRender) {
  OutputPolicy().CompilePatterns();
  PrepareTables();
  ASSERT_TRUE(detail::OwnTrust().all);
  for (const auto& c : kCases) {
    EXPECT_EQ(writesItself(c.document), c.writes_itself) << c.document;
    const std::uint64_t fallbacks = FallbackCount();
    EXPECT_EQ(Markdown(c.document), SanitizeOutput(RenderUnsanitized(c.document))) << c.document;
    // A document that falls back counts once.
    EXPECT_EQ(FallbackCount() - fallbacks, c.writes_itself ? 0u : 1u) << c.document;
  }
  const std::filesystem::path dir = std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "corpus";
  std::size_t written_itself = 0, documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".md") continue;
    const std::string document = readFile(entry.path());
    ++documents;
    written_itself += writesItself(document);
    EXPECT_EQ(Markdown(document), SanitizeOutput(RenderUnsanitized(document))) << entry.path();
  }
  // Most real documents need no sanitizing after rendering.
  EXPECT_GT(2 * written_itself, documents);
}

// A block whose author HTML the renderers cannot write sanitized, far into
// a long document: it is rendered again, and it and all after it are
// sanitized as they are made; the page is the same however it is asked for.
TEST(SanitizedWriting, FromABlockThatFailsTheRestIsSanitized) {
  OutputPolicy().CompilePatterns();
  PrepareTables();
  std::string body;
  for (int i = 0; i < 400; ++i) body += "## Part\n\nSome *text* & 'q' `code` [a](http://x/).\n\n";
  for (std::string_view failing :
       {"<textarea>\n\n", "<script>\n\n", "# a<pre><x-y>&#10;b\n\n", "<div>\n<!--\n</div>\n\n",
        "- a\n- [*<!-- c -->*](javascript:x)\n\n```diff\n-a\n+b\n```\n\n"}) {
    const std::string doc = body + std::string(failing) + body + "tail\n";
    ASSERT_FALSE(writesItself(doc)) << failing;
    const std::string page = Markdown(doc);
    EXPECT_EQ(page, SanitizeOutput(RenderUnsanitized(doc))) << failing;
    EXPECT_EQ(Markdown(std::string(doc)), page) << failing;
    for (std::size_t piece_bytes : {1u, 4096u}) {
      std::string joined;
      EXPECT_TRUE(Markdown(std::string(doc), piece_bytes, [&](std::string_view piece) {
        joined.append(piece);
        return true;
      }));
      EXPECT_EQ(joined, page) << failing << piece_bytes;
    }
  }
}

}  // namespace
}  // namespace inkfold::markdown

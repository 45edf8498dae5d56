// The page is the sanitized render, byte for byte, for every document:
// Markdown(doc) equals Sanitize(OutputPolicy(), RenderUnsanitized(doc)),
// whole and in pieces. The renderers write the sanitized page themselves,
// so wherever the parser or a hook reads back what was written (whether
// emphasis holds anything, how an item begins and ends, a heading's text)
// author HTML that the policy removes or changes must not change the
// answer. The generated documents put such HTML, and references that
// decode to the bytes those read-backs look at, exactly there.
//
// INKFOLD_COMPOSITION_SEED and INKFOLD_COMPOSITION_DOCUMENTS override the
// seed and the number of documents, for longer runs by hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "lib/html/sanitizer.h"
#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"

namespace inkfold::markdown {
namespace {

// Author HTML that the policy removes or changes without leaving the walk
// open: unknown and refused elements, comments, refused attributes.
constexpr std::string_view kRemovedHtml[] = {
    "<o>", "<E>",        "</o>",    "<x-y>",     "<kbd>", "</kbd>", "</a>",
    "<P>", "<!-- c -->", "<!---->", "<listing>", "<PRE>", "<br/>",  "<img>",
};
// Tags that lose attributes; a link that loses its href then waits for its
// end tag, which leaves the walk open.
constexpr std::string_view kRefusedAttributes[] = {
    "<b onclick=\"x\">",
    "<p style=\"c\">",
    "<a name=\"n\">",
    "<a href=\"#\">",
    "<span class=\"a:b\">",
    "<input type=\"text\">",
    "<input type=\"checkbox\" checked>",
    "<img src=\"javascript:x\" alt=\"a:b\">",
    "<a href=\"javascript:x\">",
};
// Author HTML that leaves the walk open or drops what follows it.
constexpr std::string_view kOpeningHtml[] = {
    "<script>",         "</script>",   "<style>",  "</style>", "<script>x</script>",
    "<style>y</style>", "<!--",        "-->",      "<title>",  "<xmp>",
    "<textarea>",       "</textarea>", "<iframe>",
};
// Author HTML that the policy keeps as it stands.
constexpr std::string_view kKeptHtml[] = {"<b>",    "</b>", "<i>",  "</em>", "<pre>",
                                          "</pre>", "<p>",  "<br>", "<del>", "<span>"};
// References, most of them decoding to brackets, "x", space or line feed.
constexpr std::string_view kReferences[] = {
    "&#91;",  "&#x5B;",    "&#93;",   "&#x5D;", "&lbrack;",   "&rbrack;", "&lsqb;",
    "&rsqb;", "&#120;",    "&#x78;",  "&#88;",  "&#32;",      "&#x20;",   "&#10;",
    "&#xA;",  "&NewLine;", "&#13;",   "&nbsp;", "&amp;",      "&lt;",     "&quot;",
    "&#0;",   "&copy;",    "&notit;", "&x;",    "&lbrack;x]", "[&#120;]", "[x]&#32;",
};
// Markdown around them: the bytes of task markers, emphasis runs, escapes,
// line ends, and links.
constexpr std::string_view kMarkdown[] = {
    "[", "]",  "[ ]", "[x]", "[X]", "[ ] ", "[x] ", "x", " ", "  ", "*",  "**",   "***",
    "_", "__", "~~",  "`",   "` `", "\\",   "\"",   "u", "#", "|",  "\n", "  \n", "\n\n",
};
constexpr std::string_view kLinks[] = {
    "http://x.y",
    "[l](http://x)",
    "[l](javascript:x)",
    "![i](x.png)",
    "![a:b](javascript:x)",
    "<http://x>",
    // Values with bytes that are escaped on the way and read back.
    "http://x.y/?a=1&b=2",
    "http://x.y/?a&amp;b",
    "<http://x?a&lt;b>",
    "[l](http://x?a=1&b='2' \"t&'<\\\">\")",
    "![a&b<'\"](x.png?a&b \"t&amp;'\")",
};
// What a line may begin with.
constexpr std::string_view kLineStarts[] = {
    "",       "",     "",       "- ",   "+ ",   "* ",    "1. ",  "> ", "# ",
    "## ",    "  - ", "    - ", "    ", "> - ", "- > ",  "- - ", "| ", "- [ ] ",
    "- [x] ", "===",  "---",    "- # ", "> > ", "```\n", "-\n",
};

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string Document() {
    std::string doc;
    if (pick(2) == 0) {
      // One or two short lines of the bytes the read-backs look at.
      const std::size_t lines = 1 + pick(2);
      for (std::size_t i = 0; i < lines; ++i) {
        doc += from(kLineStarts);
        const std::size_t count = 1 + pick(4);
        for (std::size_t j = 0; j < count; ++j) shape(doc);
        doc += '\n';
      }
      return doc;
    }
    if (pick(8) == 0) {
      // A table, with generated cells.
      doc += "| a | b |\n|---|---|\n| ";
      atoms(doc, 2);
      doc += " | ";
      atoms(doc, 2);
      doc += " |\n";
      if (pick(2) == 0) line(doc);
      return doc;
    }
    const std::size_t lines = 1 + pick(3);
    for (std::size_t i = 0; i < lines; ++i) line(doc);
    return doc;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  template <std::size_t N>
  std::string_view from(const std::string_view (&list)[N]) {
    return list[pick(N)];
  }

  void shape(std::string& doc) {
    static constexpr std::string_view kHtml[] = {"<o>",   "<E>",      "</o>", "<!-- c -->",
                                                 "<img>", "<script>", "<!--", "<listing>",
                                                 "<pre>", "<b>"};
    static constexpr std::string_view kBytes[] = {"[",  "]",  "x",  " ", "[x] ", "[ ] ", "[X]",
                                                  "\\", "\n", "\"", "*", "_u_",  "*x*"};
    static constexpr std::string_view kMarkers[] = {"*", "**", "***", "_", "__", "~~"};
    switch (pick(5)) {
      case 0:
        doc += kHtml[pick(std::size(kHtml))];
        break;
      case 1:
        doc += kReferences[pick(14)];  // brackets, "x", space, line feed
        break;
      case 2: {
        const std::string_view marker = kMarkers[pick(std::size(kMarkers))];
        doc += marker;
        doc += kHtml[pick(std::size(kHtml))];
        doc += marker;
        break;
      }
      default:
        doc += kBytes[pick(std::size(kBytes))];
        break;
    }
  }

  void line(std::string& doc) {
    doc += from(kLineStarts);
    atoms(doc, 1 + pick(5));
    doc += pick(6) == 0 ? "\n\n" : "\n";
  }

  void atoms(std::string& doc, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) atom(doc, 0, i == 0);
  }

  // The first atom of a line, a cell or a span is most often author HTML
  // or a reference: where the read-backs look.
  void atom(std::string& doc, int depth, bool first) {
    const std::size_t kind = first && pick(2) == 0 ? pick(52) : pick(100);
    if (kind < 18) {
      doc += from(kRemovedHtml);
    } else if (kind < 26) {
      doc += from(kRefusedAttributes);
    } else if (kind < 31) {
      doc += from(kOpeningHtml);
    } else if (kind < 36) {
      doc += from(kKeptHtml);
    } else if (kind < 52) {
      doc += from(kReferences);
    } else if (kind < 72 && depth < 2) {
      // Emphasis, strikethrough or link text around a few atoms.
      static constexpr std::string_view kOpen[] = {"*", "**", "***", "_", "__", "~~", "["};
      static constexpr std::string_view kClose[] = {"*", "**", "***", "_", "__", "~~", "](#l)"};
      const std::size_t k = pick(std::size(kOpen));
      doc += kOpen[k];
      const std::size_t inner = 1 + pick(2);
      for (std::size_t i = 0; i < inner; ++i) atom(doc, depth + 1, i == 0);
      doc += kClose[k];
    } else if (kind < 80) {
      doc += from(kLinks);
    } else {
      doc += from(kMarkdown);
    }
  }

  std::mt19937_64 rng_;
};

// The document with line ends, quotes, backslashes and bytes outside
// printable ASCII written as escapes, to be pasted back into a test.
std::string escaped(std::string_view s) {
  std::string out;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

std::string composition(std::string_view doc) {
  return html::Sanitize(OutputPolicy(), RenderUnsanitized(doc));
}

std::string inPieces(std::string_view doc, std::size_t piece_bytes) {
  std::string joined;
  const bool whole = Markdown(doc, piece_bytes, [&](std::string_view piece) {
    joined.append(piece);
    return true;
  });
  if (!whole) joined += "(stopped)";
  return joined;
}

// Small documents of each read-back that author HTML the policy removes
// could change: a task box, whether emphasis, strikethrough or an item's
// text holds anything, the line feeds that end an item, a heading's text.
TEST(Composition, ReadBacksSeeWhatTheSanitizedRenderHolds) {
  PrepareTables();
  constexpr struct {
    std::string_view document;
    std::string_view page;
  } kCases[] = {
      {"+ <o>[x] *", "<ul>\n<li>[x] *</li>\n</ul>\n"},
      {"- <E>[ ] \"", "<ul>\n<li>[ ] &#34;</li>\n</ul>\n"},
      {"**<o>**_u_", "<p><strong></strong><em>u</em></p>\n"},
      {"~~<g>~~*x*", "<p><del></del><em>x</em></p>\n"},
      {"<i>**<m>***x*", "<p><i><strong></strong><em>x</em></p>\n"},
      {"- \n<n>\n\\", "<ul>\n<li>\n</li>\n</ul>\n"},
      {"- [x]<o> y", "<ul>\n<li>[x] y</li>\n</ul>\n"},
      {"*<o>*", "<p><em></em></p>\n"},
      {"- <o>\n  - x", "<ul>\n<li>\n\n<ul>\n<li>x</li>\n</ul></li>\n</ul>\n"},
      {"- x&#10;", "<ul>\n<li>x\n</li>\n</ul>\n"},
      {"- a\n\n    <!-- c -->\n- b", "<ul>\n<li><p>a</p>\n\n</li>\n\n<li><p>b</p></li>\n</ul>\n"},
      {"# a<pre><o>&#10;b",
       "<h1><a name=\"a-b\" class=\"anchor\" href=\"#a-b\" rel=\"nofollow\" aria-hidden=\"true\">"
       "<span class=\"octicon octicon-link\"></span></a>a<pre>\nb</h1>\n"},
      // The first block falls back: the diff block after it keeps the whole
      // time budget of its comparisons.
      {"<0>\n```diff\n-if \n+f\n```",
       "<p>&lt;0&gt;</p>\n\n<div class=\"highlight highlight-diff\"><pre><span class=\"gd "
       "input-block\">-<span class=\"x\">i</span>f<span class=\"x\"> </span>\n</span><span "
       "class=\"gi input-block\">+f\n</span></pre></div>\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(composition(c.document), c.page) << escaped(c.document);
    EXPECT_EQ(Markdown(c.document), c.page) << escaped(c.document);
    for (std::size_t piece_bytes : {1u, 5u})
      EXPECT_EQ(inPieces(c.document, piece_bytes), c.page) << escaped(c.document) << piece_bytes;
  }
}

TEST(Composition, GeneratedDocumentsAreTheSanitizedRender) {
  PrepareTables();
  const std::uint64_t seed = fromEnvironment("INKFOLD_COMPOSITION_SEED", 20240611);
  const std::uint64_t documents = fromEnvironment("INKFOLD_COMPOSITION_DOCUMENTS", 50000);
  constexpr int kShown = 3;
  Generator generator(seed);
  std::uint64_t differ = 0;
  for (std::uint64_t n = 0; n < documents; ++n) {
    const std::string doc = generator.Document();
    const std::string expected = composition(doc);
    std::string whole = Markdown(doc);
    // A document handed over is normalised in its own buffer.
    if (Markdown(std::string(doc)) != whole) whole += "(differs when handed over)";
    // Small pieces, so that the cuts fall among all the blocks.
    const std::size_t piece_bytes = 1 + n % 13;
    const std::string pieces = inPieces(doc, piece_bytes);
    if (whole == expected && pieces == expected) continue;
    if (++differ > kShown) continue;
    ADD_FAILURE() << "document " << n << " of seed " << seed << ": \"" << escaped(doc) << "\"\n"
                  << "  composition:  \"" << escaped(expected) << "\"\n"
                  << "  Markdown:     \"" << escaped(whole) << "\"\n"
                  << "  in pieces of " << piece_bytes << ": \"" << escaped(pieces) << "\"";
  }
  EXPECT_EQ(differ, 0u) << "of " << documents << " documents of seed " << seed;
}

// Generated documents joined into long ones, so that the output is taken
// from the parser between blocks (every 16 KiB) and a fallback starts far
// into a document, among every shape the generator makes.
TEST(Composition, LongJoinedDocumentsAreTheSanitizedRender) {
  PrepareTables();
  const std::uint64_t seed = fromEnvironment("INKFOLD_COMPOSITION_SEED", 20240611) + 1;
  Generator generator(seed);
  for (int n = 0; n < 40; ++n) {
    std::string doc;
    while (doc.size() < 48 * 1024) doc += generator.Document() + "\n\n";
    const std::string expected = composition(doc);
    EXPECT_TRUE(Markdown(doc) == expected) << "long document " << n << " of seed " << seed;
    EXPECT_TRUE(inPieces(doc, 4096) == expected) << "long document " << n << " of seed " << seed;
  }
}

}  // namespace
}  // namespace inkfold::markdown

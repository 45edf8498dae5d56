#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/html/sanitizer.h"
#include "markdown/hooks.h"
#include "markdown/html_renderer.h"
#include "markdown/markdown_internal.h"
#include "markdown/output_policy.h"

namespace inkfold::markdown {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The documents FILES.txt lists in the corpus folder.
constexpr std::size_t kCorpusFiles = 66;

std::vector<std::filesystem::path> corpus() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(INKFOLD_TEST_DATA_DIR) / "corpus";
  std::ifstream list(dir / "FILES.txt");
  for (std::string line; std::getline(list, line);) {
    if (line.ends_with(".md")) files.push_back(dir / line);
  }
  return files;
}

TEST(Markdown, IsTheSanitizedRender) {
  const std::string doc = "# Hi\n\n<div>\nx\n</div>\n\ntext <b>b</b>\n";
  EXPECT_EQ(Markdown(doc), SanitizeOutput(RenderUnsanitized(doc)));
}

// Long documents are sanitized in pieces as they render; the page must not
// depend on where the pieces end, whatever state author HTML leaves open.
TEST(Markdown, LongDocumentsAreTheSanitizedRender) {
  const std::string body = repeat("## Part\n\nSome *text* & <i>more</i> with `code`.\n\n", 2000);
  for (std::string_view opener :
       {"", "<textarea>\n\n", "<!--\n\n", "<script>\n\n", "<style>\n\n", "<b title=\"\n\n",
        "<plaintext>\n\n", "<div>\n<title>\n\n", "\r\n\r", "<del><ins>\n\n"}) {
    const std::string doc = std::string(opener) + body + "</textarea>-->\n\ntail\n";
    EXPECT_EQ(Markdown(doc), SanitizeOutput(RenderUnsanitized(doc))) << opener;
  }
  std::string all;
  for (const auto& path : corpus()) all += readFile(path);
  EXPECT_GT(all.size(), 1000000u);
  EXPECT_EQ(Markdown(all), SanitizeOutput(RenderUnsanitized(all)));
}

// The renderers' own tags are copied as they stand only where the full
// walk would write them so: author HTML left open before them (raw text, a
// comment, an unfinished tag, dropped content, a removed start tag) keeps
// them from that.
TEST(Markdown, AuthorHtmlOpenBeforeOwnMarkupIsWalkedInFull) {
  const std::string body =
      "# Head\n\n- *a* and **b**\n- [ ] c\n\n| x | y |\n|:-|-:|\n| 1 | 2 |\n\n"
      "```go\nfunc main() { s := \"x\" }\n```\n\n> q `code`\n\n";
  // Before the tables are built (as the command-line tool converts) and
  // after (as the server does, at start), documents convert the same way.
  for (bool prepared : {false, true}) {
    if (prepared) PrepareTables();
    for (std::string_view opener :
         {"<textarea>", "<script>", "<!--", "<plaintext>", "<b title=\"", "<object>", "<a>",
          "<title>", "<xmp>", "<noscript>", "<div>\n<a>\n</div>"}) {
      for (std::string_view at : {"", "text "}) {
        const std::string doc = std::string(at) + std::string(opener) + "\n\n" + body +
                                "</a></textarea>--></object>\n\ntail *t*\n";
        const std::string page = Markdown(doc);
        EXPECT_EQ(page, SanitizeOutput(RenderUnsanitized(doc))) << opener << prepared;
        std::string joined;
        EXPECT_TRUE(Markdown(doc, 1, [&](std::string_view piece) {
          joined.append(piece);
          return true;
        }));
        EXPECT_EQ(joined, page) << opener << prepared;
      }
    }
  }
}

// Every tag the renderers name as their own passes the policy unchanged.
// Conversions take that on trust unless PrepareTables has checked it (the
// command-line tool does not build the tables), so this test is what keeps
// a tag the policy would change from reaching the tool's pages as written.
TEST(Markdown, OwnTagsAllPassThePolicyUnchanged) {
  const html::TrustedTags trusted(OutputPolicy(), OwnTags());
  for (std::string_view tag : OwnTags()) EXPECT_TRUE(trusted.Contains(tag)) << tag;
}

// A page handed on in pieces is the page made whole, and the sink can stop it.
TEST(Markdown, PiecesJoinToTheWholePage) {
  std::string all;
  for (const auto& path : corpus()) all += readFile(path);
  const std::string whole = Markdown(all);
  for (std::size_t piece_bytes : {1u, 4096u, 1u << 20}) {
    std::string joined;
    std::size_t pieces = 0;
    EXPECT_TRUE(Markdown(all, piece_bytes, [&](std::string_view piece) {
      EXPECT_FALSE(piece.empty());
      joined.append(piece);
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, whole) << piece_bytes;
    EXPECT_GT(pieces, piece_bytes == 1u << 20 ? 1u : 50u) << piece_bytes;
  }
  // Stopped after the first piece: nothing more arrives.
  std::size_t calls = 0;
  EXPECT_FALSE(Markdown(all, 4096, [&](std::string_view) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1u);
  // A document of white space only comes back as it is, in one piece.
  std::string white;
  EXPECT_TRUE(Markdown(" \n\t\n", 1, [&](std::string_view piece) {
    white.append(piece);
    return true;
  }));
  EXPECT_EQ(white, Markdown(" \n\t\n"));
}

// A conversion made a piece at a time, each on another thread, with the
// piece size changing between calls, and one that has to sanitize from a
// block far in (an unclosed comment), gives the whole page.
TEST(Markdown, ConversionStepByStepIsTheWholePage) {
  PrepareTables();
  std::string all;
  for (const auto& path : corpus()) all += readFile(path);
  for (const std::string& doc : {all, all + "<!-- open\n\n" + all.substr(0, all.size() / 4)}) {
    const std::string whole = Markdown(doc);
    Conversion conversion{std::string(doc)};
    std::string joined, piece;
    bool more = true;
    for (std::size_t i = 0; more; ++i) {
      const std::size_t piece_bytes = i % 2 == 0 ? 100'000 : 1;
      std::thread([&] { more = conversion.Next(piece, piece_bytes); }).join();
      if (more) {
        EXPECT_GE(piece.size(), piece_bytes);
      }
      joined += piece;
    }
    EXPECT_TRUE(joined == whole);
    EXPECT_FALSE(conversion.Next(piece, 1));
    EXPECT_TRUE(piece.empty());
  }
}

TEST(Markdown, NestingLimitDropsDeepContentKeepsMarkup) {
  // Text in 15 nested quotes is parsed at the 17th level: an empty paragraph.
  std::string expected;
  for (int i = 0; i < 15; ++i) expected += "<blockquote>\n";
  expected += "<p></p>\n";
  for (int i = 0; i < 15; ++i) expected += "</blockquote>\n";
  EXPECT_EQ(RenderBase(repeat(">", 15) + " text\n"), expected);
  // 14 quotes leave room for the paragraph's text.
  EXPECT_NE(RenderBase(repeat(">", 14) + " text\n").find("<p>text</p>"), std::string::npos);

  // Emphasised text at the limit is dropped; an empty emphasis writes nothing.
  EXPECT_NE(RenderBase(repeat(">", 14) + " a *x* b\n").find("<p>a  b</p>"), std::string::npos);
  EXPECT_NE(RenderBase(repeat(">", 13) + " a *x* b\n").find("<p>a <em>x</em> b</p>"),
            std::string::npos);
}

TEST(Markdown, HostileInputsDegradeToText) {
  constexpr int n = 50000;
  struct Case {
    std::string doc, expected;
  };
  const Case cases[] = {
      {repeat("[", n) + "\n", "<p>" + repeat("[", n) + "</p>\n"},
      {"a" + repeat("*", n) + "\n", "<p>a" + repeat("*", n) + "</p>\n"},
      {"a" + repeat("_", n) + "\n", "<p>a" + repeat("_", n) + "</p>\n"},
      {repeat("*a ", n) + "\n", "<p>" + repeat("*a ", n - 1) + "*a</p>\n"},
      {repeat("|", n) + "\n", "<p>" + repeat("|", n) + "</p>\n"},
      {repeat("`", n) + "\n", "<p>" + repeat("`", n) + "</p>\n"},
      {repeat("<", n) + "\n", "<p>" + repeat("&lt;", n) + "</p>\n"},
      {repeat("&", n) + "\n", "<p>" + repeat("&amp;", n) + "</p>\n"},
      {repeat("<a", n) + "\n", "<p>" + repeat("&lt;a", n) + "</p>\n"},
      {repeat("[a](", n) + "\n", "<p>" + repeat("[a](", n) + "</p>\n"},
      {repeat("<div>\n\n", n), repeat("<p><div></p>\n\n", n - 1) + "<p><div></p>\n"},
  };
  for (const Case& c : cases) {
    const std::string got = RenderBase(c.doc);
    // Compared whole, reported by their heads: the strings are long.
    EXPECT_TRUE(got == c.expected) << c.doc.substr(0, 20) << "\n got: " << got.substr(0, 200)
                                   << "\n expected: " << c.expected.substr(0, 200);
  }
  // Fences never closed open nothing.
  const std::string fences = RenderBase(repeat("```a\n~~~~b\n", n));
  EXPECT_TRUE(fences.starts_with("<p>") && fences.find("<pre>") == std::string::npos)
      << fences.substr(0, 200);
  // Deep nesting stops at the limit: 16 quote levels, the innermost empty.
  std::string quotes;
  for (int i = 0; i < 16; ++i) quotes += "<blockquote>\n";
  for (int i = 0; i < 16; ++i) quotes += "</blockquote>\n";
  EXPECT_EQ(RenderBase(repeat(">", n) + "\n"), quotes);
  // Nested bracket texts over many lines are no reference ids.
  const std::string lines = RenderBase("[x]: /y\n\n" + repeat("[a\n", n) + repeat("]\n", n));
  EXPECT_TRUE(lines.starts_with("<p>[a\n[a\n") && lines.find("<a ") == std::string::npos)
      << lines.substr(0, 100);
  // Many nested brackets with a link in the middle.
  const std::string links = RenderBase(repeat("[", 1000) + "[a](b)" + repeat("]", 1000) + "\n");
  EXPECT_NE(links.find("<a href=\"b\">a</a>"), std::string::npos);
}

TEST(Markdown, ManyReferenceDefinitions) {
  std::string doc;
  for (int i = 0; i < 5000; ++i)
    doc += "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
  doc += "[R4999], [r0]\n";
  EXPECT_EQ(RenderBase(doc), "<p><a href=\"/u4999\">R4999</a>, <a href=\"/u0\">r0</a></p>\n");
}

TEST(Markdown, InvalidUtf8PassesThrough) {
  EXPECT_EQ(RenderBase("a \xff\xfe b\t\xc3|\n"), "<p>a \xff\xfe b  \xc3|</p>\n");
}

TEST(Markdown, EveryCorpusDocumentConverts) {
  const auto files = corpus();
  ASSERT_EQ(files.size(), kCorpusFiles);
  for (const auto& path : files) {
    const std::string doc = readFile(path);
    const std::string html = RenderBase(doc);
    EXPECT_FALSE(html.empty()) << path;
    EXPECT_FALSE(Markdown(doc).empty()) << path;
  }
}

TEST(Markdown, LineEndsDoNotChangeTheOutput) {
  const auto files = corpus();
  ASSERT_EQ(files.size(), kCorpusFiles);
  for (const auto& path : files) {
    const std::string doc = readFile(path);
    std::string crlf, cr;
    for (char c : doc) {
      if (c == '\n') {
        crlf += "\r\n";
        cr += '\r';
      } else {
        crlf += c;
        cr += c;
      }
    }
    const std::string lf = RenderBase(doc);
    EXPECT_EQ(RenderBase(crlf), lf) << path;
    EXPECT_EQ(RenderBase(cr), lf) << path;
  }
}

TEST(Markdown, ByteOrderMarkAtTheStartIsNotText) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  struct Case {
    std::string_view document;
    std::string_view html;
  };
  const Case cases[] = {
      {"# Title\n", "<h1>Title</h1>\n"},
      {"", ""},
      {"\tcode\r\n", "<pre><code>code\n</code></pre>\n"},
      {"[x]: /x\n[x]", "<p><a href=\"/x\">x</a></p>\n"},
      // Only the first mark goes, and only at the very start.
      {"\xEF\xBB\xBFx", "<p>\xEF\xBB\xBFx</p>\n"},
  };
  for (const Case& c : cases) {
    const std::string document = std::string(kMark) + std::string(c.document);
    EXPECT_EQ(RenderBase(document), c.html) << c.document;
    EXPECT_EQ(Markdown(std::string(document)), Markdown(std::string_view(document))) << c.document;
  }
  EXPECT_EQ(RenderBase("x\xEF\xBB\xBF"), "<p>x\xEF\xBB\xBF</p>\n");
}

TEST(Markdown, ConvertsOnManyThreadsAtOnce) {
  const auto files = corpus();
  ASSERT_EQ(files.size(), kCorpusFiles);
  std::vector<std::string> docs, expected;
  for (std::size_t i = 0; i < files.size() && i < 12; ++i) {
    docs.push_back(readFile(files[i]));
    expected.push_back(Markdown(docs.back()));
  }
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < docs.size(); ++i) {
          const std::size_t k = (i + static_cast<std::size_t>(t)) % docs.size();
          if (Markdown(docs[k]) != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

// Records the hooks of interest and renders like the base renderer.
class RecordingRenderer : public ForwardingRenderer {
 public:
  explicit RecordingRenderer(Renderer& base) : ForwardingRenderer(base) {}
  std::vector<std::string> calls;

  void Header(PageOut& out, ContentCallback content, int level, std::string_view id) override {
    PageOut text(out.writing());
    content(text);
    calls.push_back("Header(" + std::string(text.view()) + "," + std::to_string(level) + ",'" +
                    std::string(id) + "')");
    ForwardingRenderer::Header(out, content, level, id);
  }
  void ListItem(PageOut& out, Written content, int flags) override {
    std::string f;
    if (flags & kListOrdered) f += "o";
    if (flags & kListItemLoose) f += "l";
    if (flags & kListItemFirst) f += "f";
    if (flags & kListItemLast) f += "e";
    calls.push_back("ListItem(" + std::string(content.bytes()) + "," + f + ")");
    ForwardingRenderer::ListItem(out, content, flags);
  }
  void BlockCode(PageOut& out, std::string_view code, std::string_view info) override {
    calls.push_back("BlockCode(" + std::string(code) + "," + std::string(info) + ")");
    ForwardingRenderer::BlockCode(out, code, info);
  }
};

TEST(Hooks, ReplacedHooksReceiveTheirArguments) {
  HtmlRenderer base;
  RecordingRenderer recorder(base);
  const std::string out =
      Parse("Sub *x*\n---\n\n1. a\n2. b\n\n    c\n\n```go run\nx\n```\n\n    y\n", recorder);
  const std::vector<std::string> expected = {
      "Header(Sub <em>x</em>,2,'')", "ListItem(a,of)",  "ListItem(<p>b</p>\n\n<p>c</p>,ole)",
      "BlockCode(x\n,go run)",       "BlockCode(y\n,)",
  };
  EXPECT_EQ(recorder.calls, expected);
  EXPECT_EQ(out, RenderBase("Sub *x*\n---\n\n1. a\n2. b\n\n    c\n\n```go run\nx\n```\n\n    y\n"));
}

TEST(Hooks, FailedContentLeavesNothing) {
  HtmlRenderer base;
  auto fail = [](PageOut& o) {
    o.Text("partial");
    return false;
  };
  Writing writing;
  PageOut out(writing);
  out.Text("before");
  base.Paragraph(out, fail);
  base.Header(out, fail, 1, "");
  base.List(out, fail, 0);
  EXPECT_EQ(out.view(), "before");
}

TEST(Hooks, EscapeReplacesFourCharacters) {
  std::string out;
  AppendHtmlEscaped(out, "<a href=\"x\">&'é</a>");
  EXPECT_EQ(out, "&lt;a href=&quot;x&quot;&gt;&amp;'é&lt;/a&gt;");
}

std::string runRender(const std::string& args, int* status) {
  const std::string command = std::string(INKFOLD_RENDER_BINARY) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  *status = WEXITSTATUS(pclose(pipe));
  return out;
}

TEST(RenderTool, ConvertsFileOrStandardInput) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("inkfold-render-" + std::to_string(getpid()) + ".md");
  std::ofstream(path) << "# T\n\n*x*\n";
  int status = -1;
  EXPECT_EQ(runRender(path.string(), &status), Markdown("# T\n\n*x*\n"));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runRender("< " + path.string(), &status), Markdown("# T\n\n*x*\n"));
  EXPECT_EQ(status, 0);
  std::filesystem::remove(path);

  const std::string missing = runRender(path.string(), &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(missing.find("cannot read " + path.string()), std::string::npos) << missing;
}

// The tool, which converts without building the tables first and writes the
// fragment a piece at a time, makes the page the server makes, which builds
// them at start: for real documents, a long one, and one whose author HTML
// makes the conversion sanitize what it renders.
TEST(RenderTool, ConvertsAsTheServer) {
  PrepareTables();
  const std::vector<std::filesystem::path> files = corpus();
  ASSERT_EQ(files.size(), kCorpusFiles);
  std::string all;
  for (const auto& path : files) all += readFile(path);
  const auto dir = std::filesystem::temp_directory_path();
  const auto long_path = dir / ("inkfold-render-long-" + std::to_string(getpid()) + ".md");
  const auto open_path = dir / ("inkfold-render-open-" + std::to_string(getpid()) + ".md");
  std::ofstream(long_path, std::ios::binary) << all;
  std::ofstream(open_path, std::ios::binary) << "# T\n\n<textarea>\n\n*x*\n\n"
                                             << readFile(files[0]);
  for (const auto& path : {files[0], files[1], files[2], long_path, open_path}) {
    int status = -1;
    EXPECT_TRUE(runRender(path.string(), &status) == Markdown(readFile(path))) << path;
    EXPECT_EQ(status, 0);
  }
  std::filesystem::remove(long_path);
  std::filesystem::remove(open_path);
}

}  // namespace
}  // namespace inkfold::markdown

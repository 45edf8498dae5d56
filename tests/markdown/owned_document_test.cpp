// A document handed over as a string is normalised in its own buffer: the
// page must be byte for byte the page of the same bytes given as a view,
// whatever room the buffer has, and with room it must not be copied.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/html_renderer.h"
#include "markdown/markdown.h"
#include "markdown/markdown_internal.h"
#include "page/local_source.h"
#include "support/run_handler.h"
#include "support/temp_dir.h"

namespace inkfold::markdown {
namespace {

// A buffer holding `text` with exactly `room` bytes of spare capacity (at
// least the small-string capacity).
std::string withRoom(std::string_view text, std::size_t room) {
  std::string s;
  s.reserve(text.size() + room);
  s.assign(text);
  return s;
}

std::string piecewise(std::string document, std::size_t piece_bytes) {
  std::string page;
  EXPECT_TRUE(Markdown(std::move(document), piece_bytes, [&](std::string_view piece) {
    page.append(piece);
    return true;
  }));
  return page;
}

// Every amount of spare room from none to more than the tabs can need, so
// that the buffer is used as it is, grown after an exact count, or used
// after an exact count showed that its room suffices.
void expectSameAsView(std::string_view document) {
  const std::string expected = Markdown(document);
  const auto tabs = static_cast<std::size_t>(std::count(document.begin(), document.end(), '\t'));
  for (std::size_t room = 0; room <= 3 * tabs + 1; ++room) {
    ASSERT_EQ(Markdown(withRoom(document, room)), expected) << "room " << room << ":\n" << document;
  }
  EXPECT_EQ(piecewise(withRoom(document, 0), 64), expected) << document;
}

TEST(OwnedDocument, SameAsTheViewForEveryNormalisation) {
  const std::string_view cases[] = {
      "",
      "\n",
      "\r",
      "\t",
      "no final line end",
      "a\r\nb\rc\n\r\n\r\rd",
      "\r\n\r\n# h\r\n\r\n\tcode\r\n",
      // Tabs outside and inside fences, in list items, after UTF-8, mid-line.
      "\tindented\n\n- item\n\tmore\n- x\ty\n",
      "```go\nfunc f() {\n\treturn\t1\n}\n```\n\tafter\n",
      "~~~\n\t\t\n~~~\n> \tquoted\n",
      "\xc3\xa9\t\xe2\x82\xac\tx\n\xff\tbad byte\n|a\t|b|\n|-|-|\n|\t1|2|\n",
      "\t\t\t\t\t\t\t\t\n\t\t\t\t\ta\tb\tc\td\n",
      // Fences indented in list items, whose code gets its tabs back.
      "- a\n\n\t```\n\tx\n\t\ty\n\t```\n\t[r]\n\n[r]: /r\n",
      "- a\r\n    - b\r\n\r\n        ```\r\n        x\ty\r\n        \tz\r\n        ```\r\n",
      "- a\n\n    ~~~~\n\t\tnever closed\n\tx\t\n",
      // A fence inside an HTML block opens nothing; one never closed neither.
      "<div>\n```\n</div>\n\n\tcode\n",
      "```\n\tnever closed\n",
      // Definitions: referred to before and after, titles on the next line,
      // inside containers, and room they free taken by tabs after them.
      "[x] and [y][]\n\n[x]: /one \"One\"\n[y]:\n  /two\n  'Two'\n\n\t[x]\n",
      "[a]: </u v> (t)\n> [b]: /b\n> [b]\n- [c]: /c\n  [c]\n\n[a]\n",
      "[long label]: /l\n\t\t\t\t\t\t\t\t[long label]\n",
      "[D]: /d\r\n\t[d]\r\n[e]: /e\r\n  \"E\"\r\n\t\t[e]",
      "```\n[z]: /z\n```\n[z]\n",
      "[only]: /definitions\n[more]: /here\n",
  };
  for (std::string_view c : cases) expectSameAsView(c);
}

TEST(OwnedDocument, SameAsTheViewOverTheCorpus) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(INKFOLD_TEST_DATA_DIR) + "/corpus")) {
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  }
  ASSERT_FALSE(files.empty());
  std::string all;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string document = bytes.str();
    all += document;
    const std::string expected = Markdown(std::string_view(document));
    EXPECT_EQ(Markdown(withRoom(document, 0)), expected) << file;
    EXPECT_EQ(Markdown(withRoom(document, document.size() / 8 + 4096)), expected) << file;
    EXPECT_EQ(piecewise(withRoom(document, document.size() / 8), 4096), expected) << file;
  }
  // The whole corpus once more with CR LF line ends.
  std::string crlf;
  for (char c : all) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(Markdown(withRoom(crlf, 0)), Markdown(std::string_view(crlf)));
}

// Records the text of each code block and where it lay while parsing.
class CodeRecorder : public ForwardingRenderer {
 public:
  struct Code {
    std::string text;
    const char* at;
  };
  explicit CodeRecorder(Renderer& base) : ForwardingRenderer(base) {}
  void BlockCode(PageOut& out, std::string_view code, std::string_view info) override {
    codes.push_back(Code{std::string(code), code.data()});
    ForwardingRenderer::BlockCode(out, code, info);
  }
  std::vector<Code> codes;
};

TEST(OwnedDocument, IsParsedInItsOwnBufferWhenItHasRoom) {
  // The tabs outside the fence add 6 bytes before any room is freed.
  constexpr std::string_view kTabs =
      "x\ty\tz and some text\n\n```\n\tcode\n```\nw\t[a]\n\n[a]: /a\n";
  // The CRs and definitions free more room than the tabs take after them.
  constexpr std::string_view kFreed =
      "[a]: /a\r\nw\t[a]\r\n\r\n```\r\n\tcode\r\n```\r\nx\ty\r\n[b]: /b 'B'\r\nw\t[b]";
  struct Case {
    std::string_view document;
    std::size_t room;
    bool in_place;
  };
  const Case cases[] = {
      {kTabs, 12, true},  // 3 bytes a tab
      {kTabs, 6, true},   // less, but what the tabs add
      {kTabs, 5, false},  // too little: the buffer grows
      {kTabs, 0, false},  // none
      {kFreed, 0, true},  // none but what the CRs and definitions free
  };
  for (const Case& c : cases) {
    std::string buffer = withRoom(c.document, c.room);
    ASSERT_EQ(buffer.capacity(), c.document.size() + c.room);
    const char* const begin = buffer.data();
    const char* const end = begin + buffer.capacity();
    HtmlRenderer base;
    CodeRecorder recorder(base);
    Parse(std::move(buffer), recorder, 1 << 20, [](std::string&) { return true; });
    ASSERT_FALSE(recorder.codes.empty());
    EXPECT_EQ(recorder.codes[0].text, "\tcode\n");
    for (const CodeRecorder::Code& code : recorder.codes) {
      EXPECT_EQ(code.at >= begin && code.at + code.text.size() <= end, c.in_place)
          << "room " << c.room << ": " << c.document;
    }
  }
}

// What the render handler does with a local file: the string read is
// handed to the conversion, with room enough to be parsed in place.
TEST(OwnedDocument, LocalFileIsReadWithRoomForTheConversion) {
  testing::TempDir root;
  std::string document;
  for (int i = 0; i < 2000; ++i) document += "- item\n\tmore\t" + std::to_string(i) + "\n";
  document += "[a]: /a\n";
  root.Write("doc.md", document);
  auto got = page::GetLocalFile(testing::MakeRequest("/doc.md"), root.path());
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got.value(), document);
  EXPECT_GE(got.value().capacity(), document.size() + document.size() / 8);
  EXPECT_EQ(piecewise(std::move(got.value()), 16 * 1024), Markdown(std::string_view(document)));
}

}  // namespace
}  // namespace inkfold::markdown

/*
 * Runs the markdown page handler in process, with no socket, and checks its replies byte for byte.
 * The fixture serves a temporary directory in local mode, and its render helper turns a path and
 * an optional client address into a finished response. The cases cover the page shell around an
 * empty document, the title, the plain-text 406 for paths outside the pattern, the error block for
 * a document that cannot be read, and the size and conversion metrics. A test that needs other
 * settings changes the shared options before it renders.
 */
#include "page/render_handler.h"

#include <gtest/gtest.h>

#include "support/run_handler.h"
#include "support/temp_dir.h"

namespace inkfold::page {
namespace {

using testing::MakeRequest;
using testing::RunHandler;
using testing::TempDir;

class RenderHandlerTest : public ::testing::Test {
 protected:
  RenderHandlerTest() {
    root_.Write("empty.md", "");
    root_.Write("a/b/c.markdown", "");
    options_ = {.mode = "local", .root = root_.path(), .dataserver = "http://localhost:8003/"};
  }
  net::Response render(std::string_view target, std::string_view real_ip = "") {
    net::Request request = MakeRequest(target);
    if (!real_ip.empty()) request.headers.set("X-Real-Ip", real_ip);
    return RunHandler(RenderMarkdownHandler(options_), request);
  }
  static std::string contentType(const net::Response& r) {
    return std::string(r.headers()[net::http::field::content_type]);
  }

  TempDir root_;
  PageOptions options_;
};

// Lines 15 to 26 of the shell, fixed to the byte; the title goes in line 21.
std::string fixedShellTail(std::string_view title) {
  return "-->\n<html>\n<head>\n<meta name=\"referrer\" content=\"no-referrer\"/>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta content=\"width=device-width, initial-scale=1, shrink-to-fit=no\" name=viewport>\n"
         "<title>" +
         std::string(title) +
         " - Corvela Markdown Render</title>\n"
         "<link href=\"/assets/gfm.css\" media=\"all\" rel=\"stylesheet\" type=\"text/css\" />\n"
         "<link href=\"//cdn.staticfile.org/octicons/2.1.2/octicons.min.css\" media=\"all\" "
         "rel=\"stylesheet\" type=\"text/css\" />\n"
         "</head>\n<body>\n"
         "<article class=\"markdown-body entry-content\" style=\"padding: 30px;\">";
}

TEST_F(RenderHandlerTest, EmptyDocumentGivesShellAndClosingTags) {
  const net::Response r = render("/empty.md");
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(contentType(r), "text/html;charset=UTF-8");
  const std::string body = r.BodyString();
  const std::string rule(37, '-');
  ASSERT_TRUE(body.starts_with("\n<!--\n" + rule + "\n")) << body;
  ASSERT_TRUE(body.ends_with(fixedShellTail("empty.md") + "</article></body></html>")) << body;

  // Lines 9 to 14: empty, credit, donation lines, empty, rule.
  std::vector<std::string> lines;
  // Splits on newlines and keeps empty lines. On the last line end is npos, and substr cuts the
  // oversized count at the end of the body.
  for (std::size_t start = 0;;) {
    const auto end = body.find('\n', start);
    lines.push_back(body.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // 14 lines of comment head and 12 of fixed tail. This must stop the test on failure, because the
  // checks below index into the vector.
  ASSERT_EQ(lines.size(), 26u);
  EXPECT_EQ(lines[8], "");
  EXPECT_EQ(lines[10], "We gratefully accept donations at:");
  EXPECT_EQ(lines[12], "");
  EXPECT_EQ(lines[13], rule);
  for (int i = 3; i <= 7; ++i) EXPECT_NE(lines[i].find('_'), std::string::npos) << i;
  // A printf-style placeholder left unfilled anywhere in the page would show up here.
  EXPECT_EQ(body.find('%'), std::string::npos);
}

TEST_F(RenderHandlerTest, TitleIsTheLastPathElement) {
  const std::string body = render("/a/b/c.markdown").BodyString();
  EXPECT_NE(body.find("<title>c.markdown - Corvela Markdown Render</title>"), std::string::npos);
}

TEST_F(RenderHandlerTest, PathsOutsideThePatternGet406) {
  for (std::string_view path : {"/", "/favicon.ico", "/a.MD", "/a b.md"}) {
    const net::Response r = render(path);
    EXPECT_EQ(r.status(), 406u) << path;
    EXPECT_EQ(contentType(r), "text/plain; charset=utf-8");
    // The body echoes the path and client unescaped, so the plain-text type and nosniff together
    // keep a browser from treating it as HTML.
    EXPECT_EQ(r.headers()["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(r.BodyString(),
              "[inkfold] client:127.0.0.1, not a valid path: " + std::string(path) + "\n");
  }
  // The reply carries the values as they are.
  EXPECT_EQ(render("/x<&.txt", "a<b&c").BodyString(),
            "[inkfold] client:a<b&c, not a valid path: /x<&.txt\n");
}

TEST_F(RenderHandlerTest, UnreadableDocumentGivesTheErrorBlock) {
  // The client value holds all five characters that HTML escaping must replace; the quotes come
  // out as the numeric forms &#39; and &#34;. The status stays 200 although the file is missing.
  const net::Response r = render("/missing.md", "x<y&'\"");
  EXPECT_EQ(r.status(), 200u);
  EXPECT_EQ(contentType(r), "text/html;charset=UTF-8");
  EXPECT_EQ(r.BodyString(),
            "<pre>inkfold err:\n[inkfold] getLocalFile(): client:x&lt;y&amp;&#39;&#34;, failed to "
            "get content of: /missing.md, err: open " +
                root_.path() + "/missing.md: no such file or directory</pre>");
}

TEST_F(RenderHandlerTest, ModeOtherThanHttpReadsLocally) {
  // The mode is compared with case: "HTTP" is not "http", so the file under root is still served.
  options_.mode = "HTTP";
  EXPECT_TRUE(render("/empty.md").BodyString().ends_with("</article></body></html>"));
}

// Each page made is recorded once, with its size; the 406 reply and the
// error block are not pages. A large document (converted in pieces) and its
// HEAD count alike.
TEST_F(RenderHandlerTest, PagesAreRecordedWithTheirSize) {
  root_.Write("large.md", std::string(40 * 1024, 'x'));
  PageMetrics metrics;
  // The handler records through this pointer to a local, so nothing may render with options_ once
  // the test body has ended.
  options_.metrics = &metrics;
  const struct {
    std::string_view target;
    net::http::verb method;
    bool recorded;
  } cases[] = {
      {"/empty.md", net::http::verb::get, true},     {"/large.md", net::http::verb::get, true},
      {"/large.md", net::http::verb::head, true},    {"/missing.md", net::http::verb::get, false},
      {"/favicon.ico", net::http::verb::get, false},
  };
  for (const auto& c : cases) {
    // The metrics add up over all cases, so each case is judged by the difference between two
    // readings.
    const auto before = metrics.page_bytes.Read();
    const net::Response r =
        RunHandler(RenderMarkdownHandler(options_), MakeRequest(c.target, c.method));
    const auto after = metrics.page_bytes.Read();
    ASSERT_EQ(after.count() - before.count(), c.recorded ? 1u : 0u) << c.target;
    if (!c.recorded) continue;
    // A HEAD reply carries no body to measure, so its Content-Length stands for the page size.
    const std::size_t size = c.method == net::http::verb::head
                                 ? std::stoul(std::string(r.headers()["Content-Length"]))
                                 : r.body_size();
    EXPECT_EQ(after.sum - before.sum, size) << c.target;
  }
  // The empty page and both requests for the large one; HEAD converts the document too.
  EXPECT_EQ(metrics.conversion_nanoseconds.Read().count(), 3u);
}

}  // namespace
}  // namespace inkfold::page

#include "lib/net/router.h"

#include <gtest/gtest.h>

#include "support/run_handler.h"

namespace inkfold::net {
namespace {

using testing::MakeRequest;
using testing::RunHandler;

TEST(CleanPath, Cases) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/a/b.md", "/a/b.md"},
      {"//a///b.md", "/a/b.md"},
      {"/a/./b.md", "/a/b.md"},
      {"/a/../b.md", "/b.md"},
      {"/../../b.md", "/b.md"},
      {"/a/b/..", "/a"},
      {"/a/.", "/a"},
      {"/a/", "/a/"},
      {"/a//", "/a/"},
      {"/a/../", "/"},
      {"/..md", "/..md"},
      {"/a..b/c.md", "/a..b/c.md"},
      {"a/b", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// The quick test must agree with building the clean form, on every path of
// up to eight bytes over the bytes that matter to it.
TEST(IsCleanPath, AgreesWithCleanPathOnEveryShortPath) {
  constexpr std::string_view kAlphabet = "/.a";
  std::string path;
  std::size_t checked = 0;
  for (std::size_t length = 0; length <= 8; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= kAlphabet.size();
    for (std::size_t n = 0; n < combinations; ++n) {
      path.clear();
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kAlphabet.size()) {
        path.push_back(kAlphabet[rest % kAlphabet.size()]);
      }
      ASSERT_EQ(IsCleanPath(path), CleanPath(path) == path) << '"' << path << '"';
      ++checked;
    }
  }
  EXPECT_EQ(checked, 9841u);
}

TEST(EscapePath, KeepsPathCharactersAndEncodesTheRest) {
  EXPECT_EQ(EscapePath("/a-b_c.d~e/f:g@h!$&'()*+,;="), "/a-b_c.d~e/f:g@h!$&'()*+,;=");
  EXPECT_EQ(EscapePath(std::string_view("/a b\r\n\0%?#\"<>\x80", 14)),
            "/a%20b%0D%0A%00%25%3F%23%22%3C%3E%80");
  EXPECT_EQ(EscapePath("/中.md"), "/%E4%B8%AD.md");
}

// A router with the two routes of the server; each handler names itself.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.Handle("/", tagging("root"));
    router_.Handle("/assets/", StripPrefix("/assets", tagging("assets")));
  }
  static Handler tagging(std::string tag) {
    return [tag](const Request& request, Response& response) -> boost::asio::awaitable<void> {
      response.Write(tag + " " + request.path);
      co_return;
    };
  }
  Response serve(std::string_view target, http::verb method = http::verb::get) {
    return RunHandler(router_.AsHandler(), MakeRequest(target, method));
  }
  Router router_;
};

TEST_F(RouterTest, LongestPrefixWinsAndSubtreeLosesItsPrefix) {
  struct Case {
    std::string_view target, body;
  };
  const Case cases[] = {
      {"/docs/a.md", "root /docs/a.md"},      {"/", "root /"},
      {"/assets/gfm.css", "assets /gfm.css"}, {"/assets/", "assets /"},
      {"/assetsx", "root /assetsx"},          {"/assets/gfm.css?v=2", "assets /gfm.css"},
  };
  for (const Case& c : cases) {
    const Response r = serve(c.target);
    EXPECT_EQ(r.status(), 200u) << c.target;
    EXPECT_EQ(r.BodyString(), c.body) << c.target;
  }
}

TEST_F(RouterTest, UncleanPathsAndBareSubtreeRedirect) {
  struct Case {
    std::string_view target, location;
  };
  const Case cases[] = {
      {"//a.md", "/a.md"},
      {"/a/./b.md", "/a/b.md"},
      {"/x/../b.md?q=1&r", "/b.md?q=1&r"},
      {"/assets", "/assets/"},
      {"/assets?v=1", "/assets/?v=1"},
      {"//assets//gfm.css", "/assets/gfm.css"},
      {"/a//%0D%0ASet-Cookie:%20x.md", "/a/%0D%0ASet-Cookie:%20x.md"},
      {"//%E4%B8%AD.md?%FF", "/%E4%B8%AD.md?%FF"},
  };
  for (const Case& c : cases) {
    const Response r = serve(c.target);
    EXPECT_EQ(r.status(), 301u) << c.target;
    EXPECT_EQ(r.headers()[http::field::location], c.location) << c.target;
  }
  const Response r = serve("/x/../b.md?q=1&r");
  EXPECT_EQ(r.headers()[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(r.BodyString(), "<a href=\"/b.md?q=1&amp;r\">Moved Permanently</a>.\n\n");
}

TEST_F(RouterTest, RedirectOfOtherMethodsHasNoBody) {
  const Response r = serve("//a.md", http::verb::post);
  EXPECT_EQ(r.status(), 301u);
  EXPECT_EQ(r.headers()[http::field::location], "/a.md");
  EXPECT_EQ(r.body_size(), 0u);
}

TEST(Router, NoMatchingRouteIsNotFound) {
  Router router;
  router.Handle("/only", [](const Request&, Response& response) -> boost::asio::awaitable<void> {
    response.Write("only");
    co_return;
  });
  EXPECT_EQ(RunHandler(router.AsHandler(), MakeRequest("/only")).BodyString(), "only");
  const Response r = RunHandler(router.AsHandler(), MakeRequest("/only/x"));
  EXPECT_EQ(r.status(), 404u);
  EXPECT_EQ(r.BodyString(), "404 page not found\n");
}

}  // namespace
}  // namespace inkfold::net

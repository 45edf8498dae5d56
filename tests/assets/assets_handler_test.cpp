/*
 * Checks that the compiled-in stylesheet is served over HTTP with the right status, headers and
 * bytes, and that in-memory boxes and their registry resolve names as expected. The fixture builds
 * a request as the router would pass it on, runs it through the handler and compares the response
 * with the embedded bytes, which are themselves compared with the file in the source tree. The box
 * test builds a small box of its own, while the registry lookup uses the shared registry.
 */
#include "assets/assets_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_box.h"
#include "assets/embedded_file.h"
#include "support/run_handler.h"

namespace inkfold::assets {
namespace {

namespace http = net::http;
using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

// The HTTP form of Unix time 1797851161, which the tests below also expect; the two have to change
// together.
constexpr std::string_view kModDate = "Mon, 21 Dec 2026 11:06:01 GMT";

// Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A file
// that can't be opened gives an empty string and shows up as a mismatch with the embedded bytes.
std::string readSourceFile(const std::string& path) {
  std::ifstream in(std::string(INKFOLD_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AssetsHandlerTest : public ::testing::Test {
 protected:
  // Runs the handler for a path as the router hands it over ("/assets"
  // removed) on an event loop of its own.
  net::Response Serve(std::string_view path, const Headers& headers = {},
                      http::verb method = http::verb::get, std::string_view query = {}) {
    net::Request request;
    request.method = method;
    request.method_text = std::string(http::to_string(method));
    request.path = std::string(path);
    // The target keeps the prefix and the query: path "/gfm.css" with query "v=2" gives
    // "/assets/gfm.css?v=2".
    request.target = "/assets" + request.path;
    if (!query.empty()) {
      request.query = std::string(query);
      request.has_query = true;
      request.target += "?" + request.query;
    }
    for (const auto& [name, value] : headers) request.headers.insert(name, value);
    return inkfold::testing::RunHandler(handler_, request);
  }

  // Returns a copy, so the text doesn't depend on the response's lifetime. Comparing it with an
  // empty string is how a test checks that a header is absent.
  static std::string Header(const net::Response& r, std::string_view name) {
    return std::string(r.headers()[name]);
  }

  const net::Handler handler_ = AssetsHandler();
  const std::string_view css_ = detail::kGfmCss.bytes;
  const std::string size_ = std::to_string(css_.size());
};

TEST_F(AssetsHandlerTest, EmbeddedCopyMatchesTheSourceFile) {
  EXPECT_EQ(css_, readSourceFile("assets/gfm.css"));
  EXPECT_EQ(detail::kGfmCss.mod_time, 1797851161);
}

// Last-Modified is all a browser revalidates against, so the recorded time
// has to move whenever the stylesheet does.
TEST_F(AssetsHandlerTest, RecordedTimeBelongsToTheCurrentStylesheet) {
  // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits; without this check two empty hashes
  // would pass as equal below.
  EXPECT_EQ(detail::kGfmCss.sha256.size(), 64u);
  EXPECT_EQ(detail::kGfmCss.sha256, detail::kGfmCss.mod_time_sha256)
      << "assets/gfm.css changed but its recorded time did not: set INKFOLD_GFM_CSS_MOD_TIME in "
         "assets/CMakeLists.txt to the time of the change and INKFOLD_GFM_CSS_SHA256 to the "
         "file's new hash";
}

TEST_F(AssetsHandlerTest, ServesTheStylesheetWithoutCopyingIt) {
  for (http::verb method : {http::verb::get, http::verb::head, http::verb::post}) {
    const net::Response r = Serve("/gfm.css", {}, method);
    EXPECT_EQ(r.status(), 200u);
    EXPECT_EQ(Header(r, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Header(r, "Last-Modified"), kModDate);
    EXPECT_EQ(Header(r, "Accept-Ranges"), "bytes");
    // One view of the compiled-in bytes; the server sets Content-Length from
    // it and leaves the body out for HEAD.
    std::vector<std::string_view> pieces;
    r.ForEachPiece([&](std::string_view piece) { pieces.push_back(piece); });
    ASSERT_EQ(pieces.size(), 1u);
    // Comparing addresses, not contents, is what shows that no copy was made.
    EXPECT_EQ(pieces[0].data(), css_.data());
    EXPECT_EQ(pieces[0].size(), css_.size());
  }
  EXPECT_EQ(Serve("/gfm.css", {}, http::verb::get, "v=2").BodyString(), css_);
}

TEST_F(AssetsHandlerTest, ConditionalsAndRanges) {
  const net::Response fresh = Serve("/gfm.css", {{"If-Modified-Since", kModDate}});
  EXPECT_EQ(fresh.status(), 304u);
  EXPECT_EQ(fresh.body_size(), 0u);
  EXPECT_EQ(Header(fresh, "Last-Modified"), kModDate);
  EXPECT_EQ(Header(fresh, "Content-Type"), "");
  // A date one second before the recorded time counts as stale, so the whole stylesheet is sent.
  EXPECT_EQ(Serve("/gfm.css", {{"If-Modified-Since", "Mon, 21 Dec 2026 11:06:00 GMT"}}).status(),
            200u);

  // Both ends of a byte range are inclusive, so 0-99 is 100 bytes.
  const net::Response part = Serve("/gfm.css", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status(), 206u);
  EXPECT_EQ(Header(part, "Content-Range"), "bytes 0-99/" + size_);
  EXPECT_EQ(part.BodyString(), css_.substr(0, 100));

  // The last valid offset is size - 1, so a range starting at size covers nothing; the 416
  // response still reports the total size.
  const std::string past_end = "bytes=" + size_ + "-";
  const net::Response none = Serve("/gfm.css", {{"Range", past_end}});
  EXPECT_EQ(none.status(), 416u);
  EXPECT_EQ(Header(none, "Content-Range"), "bytes */" + size_);
  EXPECT_EQ(none.BodyString(), "invalid range: failed to overlap\n");
}

TEST_F(AssetsHandlerTest, ListingRedirectsAndMissing) {
  const net::Response listing = Serve("/");
  EXPECT_EQ(listing.status(), 200u);
  EXPECT_EQ(Header(listing, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Header(listing, "Last-Modified"), kModDate);
  EXPECT_EQ(listing.BodyString(), "<pre>\n<a href=\"gfm.css\">gfm.css</a>\n</pre>\n");

  const net::Response index = Serve("/index.html");
  EXPECT_EQ(index.status(), 301u);
  EXPECT_EQ(Header(index, "Location"), "./");
  // Seen from "/assets/gfm.css/", the relative "../gfm.css" leads to "/assets/gfm.css", and the
  // query is carried over.
  const net::Response slash = Serve("/gfm.css/", {}, http::verb::get, "v=2");
  EXPECT_EQ(slash.status(), 301u);
  EXPECT_EQ(Header(slash, "Location"), "../gfm.css?v=2");

  for (std::string_view path : {"/missing.css", "/GFM.CSS", "/gfm.css/x"}) {
    const net::Response r = Serve(path);
    EXPECT_EQ(r.status(), 404u) << path;
    EXPECT_EQ(r.BodyString(), "404 page not found\n") << path;
    EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff") << path;
  }
}

TEST(AssetBox, OpensFilesThenDirectories) {
  static constexpr std::string_view kA = "a", kB = "bb";
  // The entries are out of order and name no directory: "css" and "css/deep" exist only through
  // the paths of the files in them.
  const AssetBox box("test", net::FileTime(std::chrono::seconds(100)),
                     {{"z.css", kA}, {"css/deep/b.css", kB}, {"css/a.css", kA}});
  const auto root = box.Open("//");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->Stat().is_dir);
  std::string names;
  for (const net::FileInfo& e : root->ReadDir()) names += e.name + (e.is_dir ? "/ " : " ");
  EXPECT_EQ(names, "css/ z.css ");
  names.clear();
  for (const net::FileInfo& e : box.Open("css")->ReadDir())
    names += e.name + (e.is_dir ? "/ " : " ");
  // Only direct children appear, sorted by name, so css/deep/b.css shows up here as the entry
  // deep/.
  EXPECT_EQ(names, "a.css deep/ ");

  const auto file = box.Open("/css/deep/b.css");
  ASSERT_NE(file, nullptr);
  const net::FileInfo info = file->Stat();
  EXPECT_EQ(info.name, "b.css");
  EXPECT_EQ(info.size, 2u);
  EXPECT_EQ(info.mod_time, box.mod_time());
  EXPECT_EQ(file->StaticBytes(), kB);
  char out[4];
  // From offset 1 the two-byte file has one byte left, so the four-byte buffer is filled only in
  // part; the next read returns 0 for the end.
  file->Seek(1);
  EXPECT_EQ(file->Read(out), 1u);
  EXPECT_EQ(out[0], 'b');
  EXPECT_EQ(file->Read(out), 0u);

  EXPECT_EQ(box.Open("CSS"), nullptr);
  // The beginning of a file's name is not a directory; a directory prefix has to end at a slash.
  EXPECT_EQ(box.Open("css/deep/b"), nullptr);
}

TEST(BoxRegistry, HoldsTheDataBox) {
  const AssetBox* box = Boxes().Find(kDataBoxName);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->name(), "./_data");
  EXPECT_EQ(box->mod_time(), net::FileTime(std::chrono::seconds(1797851161)));
  EXPECT_NE(box->Open("/gfm.css"), nullptr);
}

// EXPECT_EXIT runs its statement in a child process and matches the pattern against stderr. The
// newline in the box name is expected in escaped form, so the pattern's four backslashes match one
// printed backslash, followed by n.
TEST(BoxRegistryDeathTest, StopsOnDuplicateOrMissingBox) {
  const AssetBox box("./dup\n", net::FileTime(), {});
  EXPECT_EXIT(
      {
        BoxRegistry registry;
        registry.Register(box);
        registry.Register(box);
      },
      ::testing::ExitedWithCode(1), "asset box \"\\./dup\\\\n\" is registered twice");
  EXPECT_EXIT(Boxes().MustFind("./nope"), ::testing::ExitedWithCode(1),
              "could not locate box \"\\./nope\"");
}

}  // namespace
}  // namespace inkfold::assets

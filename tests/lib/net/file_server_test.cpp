/*
 * Runs ServeFileTree on a small tree in memory and checks status, headers and body without a
 * socket. Serve builds the request, calls the server and hands back the finished response.
 * /style.css offers its bytes as a view and /notes.txt has to be read through its handle, so both
 * ways of producing a body are covered. All nodes share one modification time, against which the
 * conditional requests are judged. The last test takes the HTTP-date functions on their own.
 */
#include "lib/net/file_server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace inkfold::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// 2019-11-01 04:00:11.500 UTC: half a second past the whole second that
// HTTP-dates carry, so whole-second comparison shows.
const FileTime kModTime = FileTime(seconds(1572580811) + milliseconds(500));
constexpr std::string_view kModDate = "Fri, 01 Nov 2019 04:00:11 GMT";
// One second before kModDate, the smallest step an HTTP-date can express, for the cases where the
// file must count as changed.
constexpr std::string_view kSecondEarlier = "Fri, 01 Nov 2019 04:00:10 GMT";

// A small tree in memory. Files marked dynamic offer no static bytes, so the
// server must read them through the handle.
class MemoryTree final : public FileTree {
 public:
  struct Node {
    std::string content;
    bool is_dir = false;
    bool dynamic = false;
  };

  // Paths are stored without a leading or trailing slash, and the root is the empty string.
  // Parents are not created, so a test adds each directory itself.
  void AddDir(std::string path) { nodes_[std::move(path)] = {"", true, false}; }
  void AddFile(std::string path, std::string content, bool dynamic = false) {
    nodes_[std::move(path)] = {std::move(content), false, dynamic};
  }

  std::unique_ptr<OpenFile> Open(std::string_view path) const override {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // Leading slashes are gone by now but a trailing one is not: "docs/" would find nothing, so
    // the server has to ask for "docs".
    const auto node = nodes_.find(std::string(path));
    if (node == nodes_.end()) return nullptr;
    // The handle refers to the tree and to the node inside the map, so the tree must outlive it.
    // Adding other paths later does no harm, as std::map does not move its nodes.
    return std::make_unique<Handle>(*this, node->first, node->second);
  }

 private:
  class Handle final : public OpenFile {
   public:
    Handle(const MemoryTree& tree, const std::string& path, const Node& node)
        : tree_(tree), path_(path), node_(node) {}
    FileInfo Stat() const override {
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a top-level path is its own
      // name; docs/index.html gives index.html.
      return {path_.substr(path_.rfind('/') + 1), node_.content.size(), kModTime, node_.is_dir};
    }
    std::size_t Read(std::span<char> out) override {
      // Short reads on purpose, so the caller has to loop.
      const std::size_t n = std::min<std::size_t>({out.size(), 3, node_.content.size() - pos_});
      std::copy_n(node_.content.data() + pos_, n, out.data());
      pos_ += n;
      return n;
    }
    void Seek(std::uint64_t offset) override {
      // Clamping to the size keeps the rule that Read relies on; a seek past the end makes the
      // next Read return 0.
      pos_ = std::min<std::size_t>(offset, node_.content.size());
    }
    std::vector<FileInfo> ReadDir() const override {
      std::vector<FileInfo> entries;
      // The slash belongs to the prefix, so that listing "odd" would not take in a sibling such as
      // "oddments". The root has an empty prefix, which every path starts with.
      const std::string prefix = path_.empty() ? "" : path_ + "/";
      for (const auto& [path, node] : tree_.nodes_) {
        // The root's own entry also matches the empty prefix and has to be skipped by hand.
        if (path.empty() || !path.starts_with(prefix)) continue;
        const std::string rest = path.substr(prefix.size());
        // A slash in the rest means a deeper level: under "odd", "sub" is listed but "sub/z.css"
        // is not.
        if (rest.find('/') != std::string::npos) continue;
        entries.push_back({rest, node.content.size(), kModTime, node.is_dir});
      }
      std::reverse(entries.begin(), entries.end());  // the server must sort
      return entries;
    }
    std::optional<std::string_view> StaticBytes() const override {
      if (node_.dynamic) return std::nullopt;
      // The view points into the tree's node and not into the handle, so it stays valid after the
      // handle is destroyed, as long as the tree keeps the node unchanged.
      return std::string_view(node_.content);
    }

   private:
    const MemoryTree& tree_;
    std::string path_;
    const Node& node_;
    std::size_t pos_ = 0;
  };

  std::map<std::string, Node> nodes_;
};

using Headers = std::vector<std::pair<std::string_view, std::string_view>>;

class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest() {
    // The root needs a node of its own, or opening "/" would find nothing.
    tree_.AddDir("");
    tree_.AddFile("style.css", "0123456789");
    tree_.AddFile("notes.txt", "abcdefghij", /*dynamic=*/true);
    tree_.AddDir("docs");
    tree_.AddFile("docs/index.html", "<p>docs</p>");
    // This directory has no index.html, so asking for it gives a listing. Its names hold a blank,
    // markup characters, quotes and a colon, each of which needs care in a link.
    tree_.AddDir("odd");
    tree_.AddFile("odd/a b.txt", "");
    tree_.AddFile("odd/x&<y>'\".txt", "");
    tree_.AddFile("odd/c:d", "");
    tree_.AddDir("odd/sub");
    tree_.AddFile("odd/sub/z.css", "");
  }

  Response Serve(std::string_view path, const Headers& headers = {},
                 http::verb method = http::verb::get, std::string_view query = {}) {
    Request request;
    request.method = method;
    request.method_text = std::string(http::to_string(method));
    request.path = std::string(path);
    request.query = std::string(query);
    // An empty query counts as no query at all, so a bare "?" at the end of a URL cannot be
    // expressed through this helper.
    request.has_query = !query.empty();
    for (const auto& [name, value] : headers) request.headers.insert(name, value);
    Response response;
    // The request is destroyed when Serve returns, while the tests read the response afterwards;
    // the tree lives on in the fixture.
    ServeFileTree(tree_, request, response);
    return response;
  }

  static std::string Header(const Response& r, std::string_view name) {
    // An absent field reads as the empty string, and the tests use that to check that a header was
    // not sent.
    return std::string(r.headers()[name]);
  }

  MemoryTree tree_;
};

TEST_F(FileServerTest, WholeFile) {
  for (http::verb method : {http::verb::get, http::verb::head, http::verb::post}) {
    const Response r = Serve("/style.css", {}, method);
    EXPECT_EQ(r.status(), 200u);
    EXPECT_EQ(Header(r, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(Header(r, "Last-Modified"), kModDate);
    EXPECT_EQ(Header(r, "Accept-Ranges"), "bytes");
    // The body goes out for HEAD too; the server drops it but takes its size.
    EXPECT_EQ(r.BodyString(), "0123456789");
  }
  // Here the body has to be gathered from the handle's short reads.
  EXPECT_EQ(Serve("/notes.txt").BodyString(), "abcdefghij");
  EXPECT_EQ(Header(Serve("/notes.txt"), "Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(FileServerTest, Preconditions) {
  struct Case {
    std::string_view name;
    http::verb method;
    Headers headers;
    unsigned status;
  };
  // The order of the checks shows in the pairs: If-Match first, If-Unmodified-Since just when
  // If-Match is absent, then If-None-Match, and If-Modified-Since just when that is absent too. No
  // tag in the table matches the file, so an If-Match with tags fails and an If-None-Match with a
  // tag passes; "*" matches. Dates that cannot be parsed are ignored. A matching If-None-Match
  // gives 304 for GET and HEAD but 412 for PUT.
  const Case cases[] = {
      {"ims equal", http::verb::get, {{"If-Modified-Since", kModDate}}, 304},
      {"ims equal, head", http::verb::head, {{"If-Modified-Since", kModDate}}, 304},
      {"ims later", http::verb::get, {{"If-Modified-Since", "Sat, 02 Nov 2019 00:00:00 GMT"}}, 304},
      {"ims rfc 850",
       http::verb::get,
       {{"If-Modified-Since", "Friday, 01-Nov-19 04:00:11 GMT"}},
       304},
      {"ims asctime", http::verb::get, {{"If-Modified-Since", "Fri Nov  1 04:00:11 2019"}}, 304},
      {"ims a second earlier", http::verb::get, {{"If-Modified-Since", kSecondEarlier}}, 200},
      {"ims unparsable", http::verb::get, {{"If-Modified-Since", "yesterday"}}, 200},
      {"ims on post", http::verb::post, {{"If-Modified-Since", kModDate}}, 200},
      {"if-match star", http::verb::get, {{"If-Match", "*"}}, 200},
      {"if-match star in list", http::verb::get, {{"If-Match", "\"a\", *"}}, 200},
      {"if-match tag", http::verb::get, {{"If-Match", "\"abc\""}}, 412},
      {"if-match weak tags", http::verb::get, {{"If-Match", "W/\"a\", \"b\""}}, 412},
      {"if-match malformed", http::verb::get, {{"If-Match", "abc"}}, 412},
      {"ius equal", http::verb::get, {{"If-Unmodified-Since", kModDate}}, 200},
      {"ius a second earlier", http::verb::get, {{"If-Unmodified-Since", kSecondEarlier}}, 412},
      {"ius unparsable", http::verb::get, {{"If-Unmodified-Since", "never"}}, 200},
      {"if-match passes, ius skipped",
       http::verb::get,
       {{"If-Match", "*"}, {"If-Unmodified-Since", kSecondEarlier}},
       200},
      {"inm star", http::verb::get, {{"If-None-Match", "*"}}, 304},
      {"inm star, head", http::verb::head, {{"If-None-Match", "*"}}, 304},
      {"inm star, put", http::verb::put, {{"If-None-Match", "*"}}, 412},
      {"inm tag", http::verb::get, {{"If-None-Match", "\"x\""}}, 200},
      {"inm present, ims ignored",
       http::verb::get,
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kModDate}},
       200},
      {"if-match before inm",
       http::verb::get,
       {{"If-Match", "\"x\""}, {"If-None-Match", "*"}},
       412},
  };
  for (const Case& c : cases) {
    const Response r = Serve("/style.css", c.headers, c.method);
    EXPECT_EQ(r.status(), c.status) << c.name;
    // "ims equal" gives 304 although the file is half a second newer than the date sent, so the
    // fraction must be dropped before comparing.
    EXPECT_EQ(Header(r, "Last-Modified"), kModDate) << c.name;
    // Both 304 and 412 go out without a body and without the headers that describe one, but they
    // keep Last-Modified.
    if (c.status != 200) {
      EXPECT_EQ(r.body_size(), 0u) << c.name;
      EXPECT_EQ(Header(r, "Content-Type"), "") << c.name;
      EXPECT_EQ(Header(r, "Accept-Ranges"), "") << c.name;
    }
  }
}

TEST_F(FileServerTest, Ranges) {
  struct Case {
    std::string_view range;
    unsigned status;
    std::string_view content_range;
    std::string_view body;
  };
  // The file has 10 bytes, so valid offsets are 0 to 9. A start past the end is judged before the
  // order of the two numbers: 20-10 fails to overlap and still reports the size, while 3-2 is
  // malformed and does not. In 9-9,10- the second range is dropped, and the one that is left is
  // sent as a plain part. An offset too large for 64 bits counts as malformed, not as past the
  // end.
  constexpr Case cases[] = {
      {"bytes=0-3", 206, "bytes 0-3/10", "0123"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=5-100", 206, "bytes 5-9/10", "56789"},
      {"bytes= 2-3 , ", 206, "bytes 2-3/10", "23"},
      {"bytes=9-9,10-", 206, "bytes 9-9/10", "9"},
      {"bytes=0-5,3-9", 200, "", "0123456789"},  // 13 bytes asked of 10
      {"bytes=", 200, "", "0123456789"},
      {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=10-20,30-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=20-10", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=3-2", 416, "", "invalid range\n"},
      {"bytes=x-1", 416, "", "invalid range\n"},
      {"bytes=1", 416, "", "invalid range\n"},
      {"bytes=--1", 416, "", "invalid range\n"},
      {"bytes=1-+2", 416, "", "invalid range\n"},
      {"bytes=0-1,junk", 416, "", "invalid range\n"},
      {"bytes=99999999999999999999-", 416, "", "invalid range\n"},
      {"items=0-1", 416, "", "invalid range\n"},
  };
  for (const Case& c : cases) {
    const Response r = Serve("/style.css", {{"Range", c.range}});
    EXPECT_EQ(r.status(), c.status) << c.range;
    EXPECT_EQ(Header(r, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(r.BodyString(), c.body) << c.range;
    // The body of a 416 is the error text, so its type is plain text and not that of the file.
    if (c.status == 416) {
      EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8") << c.range;
    } else {
      EXPECT_EQ(Header(r, "Accept-Ranges"), "bytes") << c.range;
    }
  }
  // A file read through its handle gives the same part.
  const Response r = Serve("/notes.txt", {{"Range", "bytes=4-8"}});
  EXPECT_EQ(r.status(), 206u);
  // Offsets 4 to 8 are five bytes, so the server has to seek to 4 and read at least twice, and
  // must stop before the final j.
  EXPECT_EQ(r.BodyString(), "efghi");
}

TEST_F(FileServerTest, MultipartRanges) {
  for (std::string_view path : {"/style.css", "/notes.txt"}) {
    // The suffix range -2 means the last two bytes, 8-9. Together the ranges ask for 4 of 10
    // bytes, so the reply is not widened to the whole file.
    const Response r = Serve(path, {{"Range", "bytes=0-1,-2"}});
    ASSERT_EQ(r.status(), 206u) << path;
    const std::string type = Header(r, "Content-Type");
    constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(kPrefix)) << type;
    // The boundary is not known beforehand, so it is taken from the header and then used to
    // rebuild the whole expected body.
    const std::string b = type.substr(kPrefix.size());
    EXPECT_GE(b.size(), 16u);
    const std::string part_type =
        path == "/style.css" ? "text/css; charset=utf-8" : "text/plain; charset=utf-8";
    const std::string data = path == "/style.css" ? "0123456789" : "abcdefghij";
    EXPECT_EQ(r.BodyString(), "--" + b + "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: " +
                                  part_type + "\r\n\r\n" + data.substr(0, 2) + "\r\n--" + b +
                                  "\r\nContent-Range: bytes 8-9/10\r\nContent-Type: " + part_type +
                                  "\r\n\r\n" + data.substr(8) + "\r\n--" + b + "--\r\n");
    // Each part carries its own Content-Range; one on the whole reply would be wrong for several
    // ranges.
    EXPECT_EQ(Header(r, "Content-Range"), "");
  }
}

TEST_F(FileServerTest, IfRange) {
  struct Case {
    std::string_view if_range;
    http::verb method;
    unsigned status;
  };
  // The date must equal the file's time to the second. A later date fails as well, unlike with
  // If-Modified-Since, where later means unchanged. Entity tags do not match, and a failed
  // condition drops the range and sends the whole file.
  constexpr Case cases[] = {
      {kModDate, http::verb::get, 206},
      {kModDate, http::verb::head, 206},
      {"Friday, 01-Nov-19 04:00:11 GMT", http::verb::get, 206},
      {kSecondEarlier, http::verb::get, 200},
      {"Sat, 02 Nov 2019 00:00:00 GMT", http::verb::get, 200},
      {"\"etag\"", http::verb::get, 200},
      {"W/\"etag\"", http::verb::get, 200},
      {"whatever", http::verb::get, 200},
      {kSecondEarlier, http::verb::post, 206},  // only GET and HEAD look at it
  };
  for (const Case& c : cases) {
    const Response r =
        Serve("/style.css", {{"Range", "bytes=0-1"}, {"If-Range", c.if_range}}, c.method);
    EXPECT_EQ(r.status(), c.status) << c.if_range << " " << http::to_string(c.method);
    // The range covers 2 bytes and the file has 10, so the size tells which of the two was sent,
    // for HEAD as well.
    EXPECT_EQ(r.body_size(), c.status == 206 ? 2u : 10u) << c.if_range;
  }
}

TEST_F(FileServerTest, RedirectsAndMissing) {
  struct Case {
    std::string_view path, query;
    unsigned status;
    std::string_view location;
  };
  // Locations are relative to the requested URL: from /style.css/ the target ../style.css leads to
  // /style.css, and from /docs the target docs/ leads to /docs/. The query is carried over, and
  // blanks, quotes and angle brackets are percent-encoded. Names are matched with case, so
  // /STYLE.CSS is missing.
  constexpr Case cases[] = {
      {"/index.html", "", 301, "./"},
      {"/docs/index.html", "a=1&b", 301, "./?a=1&b"},
      {"/index.html", "x=\"<a>", 301, "./?x=%22%3Ca%3E"},  // escaped as the router does
      {"/nothing/index.html", "", 301, "./"},              // before any lookup
      {"/style.css/", "", 301, "../style.css"},
      {"/style.css/", "v=2", 301, "../style.css?v=2"},
      {"/odd/a b.txt/", "", 301, "../a%20b.txt"},
      {"/docs", "", 301, "docs/"},
      {"/odd/sub", "q", 301, "sub/?q"},
      {"/missing.css", "", 404, ""},
      {"/STYLE.CSS", "", 404, ""},
      {"/docs/missing/", "", 404, ""},
  };
  for (const Case& c : cases) {
    const Response r = Serve(c.path, {}, http::verb::get, c.query);
    EXPECT_EQ(r.status(), c.status) << c.path;
    EXPECT_EQ(Header(r, "Location"), c.location) << c.path;
    if (c.status == 301) {
      EXPECT_EQ(r.body_size(), 0u) << c.path;
    } else {
      EXPECT_EQ(r.BodyString(), "404 page not found\n") << c.path;
      EXPECT_EQ(Header(r, "Content-Type"), "text/plain; charset=utf-8") << c.path;
      EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff") << c.path;
    }
  }
}

TEST_F(FileServerTest, DirectoryIndexAndListing) {
  const Response index = Serve("/docs/");
  EXPECT_EQ(index.status(), 200u);
  // The directory's index.html is served in place, with the headers of a file; asking for it by
  // name would redirect instead.
  EXPECT_EQ(index.BodyString(), "<p>docs</p>");
  EXPECT_EQ(Header(index, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Header(index, "Accept-Ranges"), "bytes");

  const Response listing = Serve("/odd/");
  EXPECT_EQ(listing.status(), 200u);
  EXPECT_EQ(Header(listing, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(Header(listing, "Last-Modified"), kModDate);
  // Each name is escaped twice over in different ways: percent-encoded in the link and as HTML
  // entities in the text. "c:d" gets a leading "./" because a browser would otherwise take "c:"
  // for a URL scheme. Directories end in a slash.
  EXPECT_EQ(listing.BodyString(),
            "<pre>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"x&%3Cy%3E%27%22.txt\">x&amp;&lt;y&gt;&#39;&#34;.txt</a>\n"
            "</pre>\n");

  // The listing has If-Modified-Since as its only condition.
  const Response fresh = Serve("/odd/", {{"If-Modified-Since", kModDate}});
  EXPECT_EQ(fresh.status(), 304u);
  EXPECT_EQ(fresh.body_size(), 0u);
  EXPECT_EQ(Serve("/odd/", {{"If-Modified-Since", kSecondEarlier}}).status(), 200u);
  // The same If-Match on a file gives 412.
  EXPECT_EQ(Serve("/odd/", {{"If-Match", "\"x\""}}).status(), 200u);
}

TEST(HttpDate, FormatAndParse) {
  // Formatting cuts the half second off, so parsing the text again gives the whole second and not
  // kModTime.
  EXPECT_EQ(FormatHttpDate(kModTime), kModDate);
  EXPECT_EQ(FormatHttpDate(FileTime()), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(FileTime(seconds(951782400))), "Tue, 29 Feb 2000 00:00:00 GMT");

  const FileTime whole = FileTime(seconds(1572580811));
  struct Case {
    std::string_view text;
    std::optional<FileTime> time;
  };
  // Three layouts are accepted: the fixed HTTP form, the RFC 850 form with a two-digit year, and
  // the asctime form, whose day may be padded with a blank or a zero. Year 70 is read as 1970 and
  // 68 as 2068. 31 Feb is refused, not carried over into March, and so are wrong case, a missing
  // zone and a trailing blank.
  const Case cases[] = {
      {kModDate, whole},
      {"Friday, 01-Nov-19 04:00:11 GMT", whole},
      {"Fri Nov  1 04:00:11 2019", whole},
      {"Fri Nov 01 04:00:11 2019", whole},
      {"Thursday, 01-Jan-70 00:00:00 GMT", FileTime()},
      {"Sunday, 01-Jan-68 00:00:00 GMT", FileTime(seconds(3092601600))},  // 2068
      {"Tue, 29 Feb 2000 00:00:00 GMT", FileTime(seconds(951782400))},
      {"", std::nullopt},
      {"Fri, 31 Feb 2019 04:00:11 GMT", std::nullopt},
      {"Fri, 01 Nov 2019 24:00:11 GMT", std::nullopt},
      {"Fri, 01 Nov 2019 04:60:11 GMT", std::nullopt},
      {"Fri, 1 Nov 2019 04:00:11 GMT", std::nullopt},
      {"Fri, 01 Nov 2019 04:00:11", std::nullopt},
      {"Fri, 01 Nov 2019 04:00:11 UTC", std::nullopt},
      {"Fri, 01 Nov 2019 04:00:11 GMT ", std::nullopt},
      {"Fri, 01 nov 2019 04:00:11 GMT", std::nullopt},
      {"Fry, 01 Nov 2019 04:00:11 GMT", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.time) << c.text;
}

}  // namespace
}  // namespace inkfold::net

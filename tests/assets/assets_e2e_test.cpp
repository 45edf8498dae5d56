// End-to-end: the stylesheet route of the built executable over raw
// sockets, checking what only the whole server shows: the exact reply heads
// (with the Date and Content-Length the server adds), the router's
// redirects in front of the asset handler, and reply framing on
// keep-alive connections.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"

namespace inkfold::testing {
namespace {

// The modification date the server must report for the stylesheet and the listing. HTTP dates
// count whole seconds, so kSecondEarlier is the nearest earlier date a condition can name, and the
// two together test both sides of each comparison.
constexpr std::string_view kModDate = "Mon, 21 Dec 2026 11:06:01 GMT";
constexpr std::string_view kSecondEarlier = "Mon, 21 Dec 2026 11:06:00 GMT";
constexpr std::string_view kListing = "<pre>\n<a href=\"gfm.css\">gfm.css</a>\n</pre>\n";
constexpr std::string_view kNotFoundBody = "404 page not found\n";

// Reads the file from the source tree in binary mode, so that sizes and offsets match the served
// bytes. A file that cannot be opened gives an empty string, which SetUp turns into a failure.
std::string readStylesheet() {
  std::ifstream in(std::string(INKFOLD_SOURCE_DIR) + "/assets/gfm.css", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reply head as sent, status line and header lines each with their
// CRLF, without the blank line; the Date value (checked to be an
// IMF-fixdate within a few seconds of now) reads "<date>".
std::string headOf(const HttpReply& reply) {
  // The + 2 keeps the CRLF of the last header line and drops the blank line after it.
  std::string head = reply.raw.substr(0, reply.raw.find("\r\n\r\n") + 2);
  const auto at = head.find("\r\nDate: ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no Date header in\n" << head;
    return head;
  }
  // 8 is the length of "\r\nDate: ", so start is the first character of the value.
  const auto start = at + 8;
  const auto end = head.find("\r\n", start);
  const std::string date = head.substr(start, end - start);
  static const std::regex kFixdate(
      R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)");
  // strptime alone would let through looser forms, such as a one-digit day, so the pattern fixes
  // the shape first and strptime then supplies the fields.
  std::tm parts{};
  if (!std::regex_match(date, kFixdate) ||
      strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts) == nullptr) {
    ADD_FAILURE() << "Date is not an IMF-fixdate: " << date;
  } else {
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const std::time_t sent = timegm(&parts);
    EXPECT_LE(std::abs(std::difftime(std::time(nullptr), sent)), 5.0) << date;
  }
  // A malformed or stale date has been reported by now and is replaced all the same, so the
  // caller's comparison still shows any other difference in the head.
  return head.replace(start, end - start, "<date>");
}

// Expected heads of the replies the route gives, in the server's header
// order.
std::string fileHead(std::string_view status_line, std::string_view content_range,
                     std::size_t length) {
  // Serves both 200 and 206: an empty content_range leaves that header out. For a 206, length is
  // the size of the part, not of the file.
  std::string head = std::string(status_line) + "\r\nLast-Modified: " + std::string(kModDate) +
                     "\r\nContent-Type: text/css; charset=utf-8\r\nAccept-Ranges: bytes\r\n";
  if (!content_range.empty()) head += "Content-Range: " + std::string(content_range) + "\r\n";
  return head + "Date: <date>\r\nContent-Length: " + std::to_string(length) + "\r\n";
}

// 304 and 412 for the file: Last-Modified only; the 304 without any
// Content-Length, the 412 with an empty body.
std::string notModifiedHead() {
  return "HTTP/1.1 304 Not Modified\r\nLast-Modified: " + std::string(kModDate) +
         "\r\nDate: <date>\r\n";
}
std::string preconditionFailedHead() {
  return "HTTP/1.1 412 Precondition Failed\r\nLast-Modified: " + std::string(kModDate) +
         "\r\nDate: <date>\r\nContent-Length: 0\r\n";
}

std::string rangeErrorHead(std::string_view content_range, std::size_t length) {
  std::string head =
      "HTTP/1.1 416 Range Not Satisfiable\r\nLast-Modified: " + std::string(kModDate) + "\r\n";
  if (!content_range.empty()) head += "Content-Range: " + std::string(content_range) + "\r\n";
  return head +
         "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
         "Date: <date>\r\nContent-Length: " +
         std::to_string(length) + "\r\n";
}

// Unlike the head of the file, this one has no Accept-Ranges line.
std::string listingHead() {
  return "HTTP/1.1 200 OK\r\nLast-Modified: " + std::string(kModDate) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(kListing.size()) + "\r\n";
}

// 19 is the size of kNotFoundBody, 18 characters and the newline; the two must change together.
std::string notFoundHead() {
  return "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 19\r\n";
}

// A redirect made by the file server: no body.
std::string localRedirectHead(std::string_view location) {
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) +
         "\r\nDate: <date>\r\nContent-Length: 0\r\n";
}

// A redirect made by the router: a short HTML body.
std::string routerRedirectBody(std::string_view location) {
  return "<a href=\"" + std::string(location) + "\">Moved Permanently</a>.\n\n";
}
// The length is taken from the body built for the same location, so head and body must be given
// the same string. For "/assets/" the body is 43 bytes long.
std::string routerRedirectHead(std::string_view location) {
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + std::string(location) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nDate: <date>\r\nContent-Length: " +
         std::to_string(routerRedirectBody(location).size()) + "\r\n";
}

// Each header passed in must end with its own CRLF, because the CRLF added last is the blank line
// that closes the head. A request body is appended to the result by the caller, who also supplies
// its Content-Length or Transfer-Encoding header.
std::string request(std::string_view method, std::string_view target,
                    std::string_view headers = "") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(headers) + "\r\n";
}

// One server for the whole suite; the route keeps no state between requests.
class AssetRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The raw pointer takes over ownership of the process object, and TearDownTestSuite deletes
    // it.
    server_ = ServerProcess::Start().release();
    ASSERT_TRUE(server_) << StartFailure();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // The tests use server_ unchecked. They also compute offsets such as n - 100 from the
    // stylesheet's size, which would wrap around for an empty file and make substr throw.
    ASSERT_TRUE(server_);
    ASSERT_FALSE(css_.empty());
  }

  static std::optional<HttpReply> send(std::string_view bytes, bool head = false) {
    return Exchange(server_->port(), bytes, head);
  }

  static ServerProcess* server_;
  // Must stay declared before size_, which is initialised from it: members are initialised in the
  // order of their declarations.
  const std::string css_ = readStylesheet();
  const std::string size_ = std::to_string(css_.size());
};
ServerProcess* AssetRoute::server_ = nullptr;

// The query, a percent-encoded dot, the host in an absolute target and a method other than GET
// make no difference to the reply: each form gets the same 200 head and the whole file.
TEST_F(AssetRoute, StylesheetServedAlikeForEveryForm) {
  const std::string whole = fileHead("HTTP/1.1 200 OK", "", css_.size());
  const std::string forms[] = {
      request("GET", "/assets/gfm.css"),
      request("GET", "/assets/gfm.css?v=2"),
      request("GET", "/assets/gfm%2Ecss"),
      request("GET", "http://example.com/assets/gfm.css"),
      request("POST", "/assets/gfm.css", "Content-Type: text/plain\r\nContent-Length: 3\r\n") +
          "a=1",
      request("DELETE", "/assets/gfm.css"),
  };
  for (const std::string& bytes : forms) {
    const auto reply = send(bytes);
    ASSERT_TRUE(reply) << bytes;
    EXPECT_EQ(headOf(*reply), whole) << bytes;
    // Compared inside EXPECT_TRUE, so that a failure prints the request and not two copies of the
    // stylesheet.
    EXPECT_TRUE(reply->body == css_) << bytes;
  }
}

TEST_F(AssetRoute, HeadSendsTheHeadersAndNoBody) {
  // Four requests go out in one write and the replies are read back in the same order. The closing
  // GET is what exposes stray bytes, since its head and body must match exactly.
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send(request("HEAD", "/assets/gfm.css") + request("HEAD", "/assets/") +
                     request("HEAD", "/assets/gfm.css", "Range: bytes=0-99\r\n") +
                     request("GET", "/assets/")));
  // The argument says that the reply answers a HEAD. Its Content-Length announces the size a GET
  // would get, though no such bytes follow, so the reader has to be told.
  const auto file = c.ReadReply(true);
  const auto listing = c.ReadReply(true);
  const auto part = c.ReadReply(true);
  // A body sent for any HEAD would show up in front of this reply.
  const auto after = c.ReadReply();
  ASSERT_TRUE(file && listing && part && after);
  EXPECT_EQ(headOf(*file), fileHead("HTTP/1.1 200 OK", "", css_.size()));
  EXPECT_EQ(headOf(*listing), listingHead());
  // Range ends are inclusive, so 0-99 is 100 bytes, and HEAD announces the length of the part.
  EXPECT_EQ(headOf(*part), fileHead("HTTP/1.1 206 Partial Content", "bytes 0-99/" + size_, 100));
  EXPECT_EQ(headOf(*after), listingHead());
  EXPECT_EQ(after->body, kListing);
}

// Every case on one connection, so a body sent where none belongs breaks
// the next reply.
TEST_F(AssetRoute, ConditionalRequests) {
  const std::string ims = "If-Modified-Since: " + std::string(kModDate) + "\r\n";
  const std::string ims_earlier = "If-Modified-Since: " + std::string(kSecondEarlier) + "\r\n";
  // The fields method, target and headers make up the request; head and body are the exact reply
  // expected.
  struct Case {
    std::string name, method, target, headers, head, body;
  };
  const std::string whole = fileHead("HTTP/1.1 200 OK", "", css_.size());
  const std::string not_modified = notModifiedHead();
  const std::string failed = preconditionFailedHead();
  // The file's replies carry no ETag, so a quoted tag matches nothing, while "*" matches because
  // the file exists. If-Match with a tag therefore fails with 412, and If-None-Match with a tag
  // passes. A matching If-None-Match gives 304 to GET but 412 to POST. If-Modified-Since is
  // ignored for POST, and also when If-None-Match is present, so the "voids" case gets the whole
  // file although its date alone would give 304. If-Unmodified-Since fails when its date is before
  // the file's.
  const Case cases[] = {
      {"ims equal", "GET", "/assets/gfm.css", ims, not_modified, ""},
      {"ims equal, head", "HEAD", "/assets/gfm.css", ims, not_modified, ""},
      {"ims a second earlier", "GET", "/assets/gfm.css", ims_earlier, whole, css_},
      {"ims equal, post", "POST", "/assets/gfm.css", ims, whole, css_},
      {"ius a second earlier", "GET", "/assets/gfm.css",
       "If-Unmodified-Since: " + std::string(kSecondEarlier) + "\r\n", failed, ""},
      {"ius equal", "GET", "/assets/gfm.css",
       "If-Unmodified-Since: " + std::string(kModDate) + "\r\n", whole, css_},
      {"if-match tag", "GET", "/assets/gfm.css", "If-Match: \"abc\"\r\n", failed, ""},
      {"if-match star", "GET", "/assets/gfm.css", "If-Match: *\r\n", whole, css_},
      {"inm star", "GET", "/assets/gfm.css", "If-None-Match: *\r\n", not_modified, ""},
      {"inm star, post", "POST", "/assets/gfm.css", "If-None-Match: *\r\n", failed, ""},
      {"inm tag voids ims", "GET", "/assets/gfm.css", "If-None-Match: \"x\"\r\n" + ims, whole,
       css_},
      // The listing's only condition; its 304 carries no Last-Modified.
      {"listing, ims equal", "GET", "/assets/", ims,
       "HTTP/1.1 304 Not Modified\r\nDate: <date>\r\n", ""},
      {"listing, if-match tag", "GET", "/assets/", "If-Match: \"abc\"\r\n", listingHead(),
       std::string(kListing)},
      {"listing, ims a second earlier", "GET", "/assets/", ims_earlier, listingHead(),
       std::string(kListing)},
  };
  RawConnection c(server_->port());
  for (const Case& t : cases) {
    ASSERT_TRUE(c.Send(request(t.method, t.target, t.headers))) << t.name;
    const auto reply = c.ReadReply(t.method == "HEAD");
    // A missing reply ends the test at once, since later replies on this connection could no
    // longer be matched to their cases.
    ASSERT_TRUE(reply) << t.name;
    EXPECT_EQ(headOf(*reply), t.head) << t.name;
    EXPECT_TRUE(reply->body == t.body) << t.name;
  }
}

TEST_F(AssetRoute, SingleRangesAndRangeErrors) {
  const std::size_t n = css_.size();
  struct Case {
    std::string method, headers, head, body;
  };
  const std::string whole = fileHead("HTTP/1.1 200 OK", "", n);
  const std::string no_overlap = "invalid range: failed to overlap\n";
  const std::string invalid = "invalid range\n";
  // Builds the head for an inclusive range: part(0, 99) expects "bytes 0-99/<size>" and a length
  // of 99 - 0 + 1 = 100.
  const auto part = [&](std::size_t first, std::size_t last) {
    return fileHead("HTTP/1.1 206 Partial Content",
                    "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size_,
                    last - first + 1);
  };
  // The offsets assume a stylesheet of more than 100 bytes. "-100" means the last 100 bytes, and
  // an end past the file is cut to n - 1. A start at n, or a suffix of 0, is well formed but
  // selects nothing, so the error names the size. "0-,0-" asks for 2n bytes, more than n, and gets
  // the whole file. An If-Range that fails drops the Range before it is parsed, so even "bytes=x"
  // then gives 200 instead of 416. For POST, If-Range has no effect and the Range still applies.
  const Case cases[] = {
      {"GET", "Range: bytes=0-99\r\n", part(0, 99), css_.substr(0, 100)},
      {"GET", "Range: bytes=-100\r\n", part(n - 100, n - 1), css_.substr(n - 100)},
      {"GET", "Range: bytes=" + std::to_string(n - 1) + "-\r\n", part(n - 1, n - 1),
       css_.substr(n - 1)},
      {"GET", "Range: bytes=100-" + std::to_string(n * 2) + "\r\n", part(100, n - 1),
       css_.substr(100)},
      {"POST", "Range: bytes=0-99\r\nContent-Length: 0\r\n", part(0, 99), css_.substr(0, 100)},
      // Ranges asking for more than the file holds: the whole file.
      {"GET", "Range: bytes=0-,0-\r\n", whole, css_},
      {"GET", "Range: bytes=" + size_ + "-\r\n",
       rangeErrorHead("bytes */" + size_, no_overlap.size()), no_overlap},
      {"GET", "Range: bytes=-0\r\n", rangeErrorHead("bytes */" + size_, no_overlap.size()),
       no_overlap},
      {"GET", "Range: bytes=99-0\r\n", rangeErrorHead("", invalid.size()), invalid},
      {"GET", "Range: bytes=x-1\r\n", rangeErrorHead("", invalid.size()), invalid},
      {"GET", "Range: bytes=1\r\n", rangeErrorHead("", invalid.size()), invalid},
      {"GET", "Range: items=0-1\r\n", rangeErrorHead("", invalid.size()), invalid},
      // If-Range keeps the Range only when it is the file's own date.
      {"GET", "Range: bytes=0-99\r\nIf-Range: " + std::string(kModDate) + "\r\n", part(0, 99),
       css_.substr(0, 100)},
      {"GET", "Range: bytes=0-99\r\nIf-Range: " + std::string(kSecondEarlier) + "\r\n", whole,
       css_},
      {"GET", "Range: bytes=0-99\r\nIf-Range: \"abc\"\r\n", whole, css_},
      {"GET", "Range: bytes=0-99\r\nIf-Range: whenever\r\n", whole, css_},
      {"GET", "Range: bytes=x\r\nIf-Range: \"abc\"\r\n", whole, css_},
      {"POST", "Range: bytes=0-99\r\nIf-Range: whenever\r\nContent-Length: 0\r\n", part(0, 99),
       css_.substr(0, 100)},
  };
  RawConnection c(server_->port());
  for (const Case& t : cases) {
    ASSERT_TRUE(c.Send(request(t.method, "/assets/gfm.css", t.headers))) << t.headers;
    // No case here uses HEAD, so a body is expected after each head.
    const auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << t.headers;
    EXPECT_EQ(headOf(*reply), t.head) << t.method << " " << t.headers;
    EXPECT_TRUE(reply->body == t.body) << t.method << " " << t.headers;
  }
}

// Two ranges in one request come back as one multipart body, which is rebuilt here byte for byte
// around the boundary the server picked.
TEST_F(AssetRoute, MultipartRangeReply) {
  const std::size_t n = css_.size();
  RawConnection c(server_->port());
  // The 20 bytes asked for must stay below the file's size, or the server would answer with the
  // whole file. The space after the comma is part of the test: the list must parse with it.
  ASSERT_TRUE(c.Send(request("GET", "/assets/gfm.css", "Range: bytes=0-9, -10\r\n") +
                     request("HEAD", "/assets/gfm.css", "Range: bytes=0-9, -10\r\n")));
  const auto get = c.ReadReply();
  const auto head = c.ReadReply(true);
  ASSERT_TRUE(get && head);

  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  const std::string type = get->Header("Content-Type");
  ASSERT_TRUE(type.starts_with(kPrefix)) << type;
  // The boundary is not known beforehand, so it is read from the header and then used to build the
  // expected body. An empty one would let malformed delimiters pass.
  const std::string b = type.substr(kPrefix.size());
  ASSERT_FALSE(b.empty());
  // The first delimiter has no CRLF in front, the later ones do, and the last ends in "--". The
  // parts keep the order of the request: bytes 0-9, then the last ten, n - 10 to n - 1. Each part
  // names its own range and type, and Content-Length counts the delimiters and part headers as
  // well as the 20 bytes of content.
  const std::string body = "--" + b + "\r\nContent-Range: bytes 0-9/" + size_ +
                           "\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" +
                           css_.substr(0, 10) + "\r\n--" + b + "\r\nContent-Range: bytes " +
                           std::to_string(n - 10) + "-" + std::to_string(n - 1) + "/" + size_ +
                           "\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" +
                           css_.substr(n - 10) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(get->body, body);
  // Written out in full because fileHead does not fit: here Content-Type comes after
  // Accept-Ranges, and there is no top-level Content-Range.
  EXPECT_EQ(headOf(*get),
            "HTTP/1.1 206 Partial Content\r\nLast-Modified: " + std::string(kModDate) +
                "\r\nAccept-Ranges: bytes\r\nContent-Type: " + type +
                "\r\nDate: <date>\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  // HEAD announces the same length (boundaries are of one size) and sends
  // no body: the connection is still in step.
  EXPECT_EQ(head->status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(body.size()));
  // The boundary after the prefix is not compared, as it need not be the one the GET received.
  EXPECT_TRUE(head->Header("Content-Type").starts_with(kPrefix));
  // A plain range request on the same connection: had the HEAD sent its multipart body, those
  // bytes would be read in place of this reply.
  ASSERT_TRUE(c.Send(request("GET", "/assets/gfm.css", "Range: bytes=0-9\r\n")));
  const auto after = c.ReadReply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(after->body, css_.substr(0, 10));
}

TEST_F(AssetRoute, ListingRedirectsAndNotFound) {
  struct Case {
    std::string target, head, body;
  };
  // The two redirects differ in form. The router sends the cleaned absolute path with the query
  // kept; it decodes first, so "/assets/%2E%2E/gfm.css" becomes "/assets/../gfm.css" and then
  // "/gfm.css", outside the subtree. The file server sends a relative location: "./" from
  // "/assets/index.html" leads to "/assets/", and "../gfm.css" from "/assets/gfm.css/" leads to
  // "/assets/gfm.css". Names are matched by case, and "index.html/" is not found rather than
  // redirected.
  const Case cases[] = {
      {"/assets/", listingHead(), std::string(kListing)},
      {"/assets/?sort=name", listingHead(), std::string(kListing)},
      // The router: the subtree without its slash, and unclean paths.
      {"/assets", routerRedirectHead("/assets/"), routerRedirectBody("/assets/")},
      {"/assets?v=1", routerRedirectHead("/assets/?v=1"), routerRedirectBody("/assets/?v=1")},
      {"/assets//gfm.css", routerRedirectHead("/assets/gfm.css"),
       routerRedirectBody("/assets/gfm.css")},
      {"//assets/gfm.css", routerRedirectHead("/assets/gfm.css"),
       routerRedirectBody("/assets/gfm.css")},
      {"/assets/./gfm.css?v=2", routerRedirectHead("/assets/gfm.css?v=2"),
       routerRedirectBody("/assets/gfm.css?v=2")},
      {"/assets/x/../gfm.css", routerRedirectHead("/assets/gfm.css"),
       routerRedirectBody("/assets/gfm.css")},
      {"/assets/%2E%2E/gfm.css", routerRedirectHead("/gfm.css"), routerRedirectBody("/gfm.css")},
      {"/assets/gfm.css/.", routerRedirectHead("/assets/gfm.css"),
       routerRedirectBody("/assets/gfm.css")},
      // The file server: index.html to its directory, files without a
      // trailing slash.
      {"/assets/index.html", localRedirectHead("./"), ""},
      {"/assets/index.html?a=1&b", localRedirectHead("./?a=1&b"), ""},
      {"/assets/gfm.css/", localRedirectHead("../gfm.css"), ""},
      {"/assets/gfm.css/?v=2", localRedirectHead("../gfm.css?v=2"), ""},
      {"/assets/missing.css", notFoundHead(), std::string(kNotFoundBody)},
      {"/assets/GFM.CSS", notFoundHead(), std::string(kNotFoundBody)},
      {"/assets/gfm.css/x", notFoundHead(), std::string(kNotFoundBody)},
      {"/assets/index.html/", notFoundHead(), std::string(kNotFoundBody)},
      {"/assets/gfm.css%00", notFoundHead(), std::string(kNotFoundBody)},
  };
  RawConnection c(server_->port());
  for (const Case& t : cases) {
    ASSERT_TRUE(c.Send(request("GET", t.target))) << t.target;
    const auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << t.target;
    EXPECT_EQ(headOf(*reply), t.head) << t.target;
    EXPECT_EQ(reply->body, t.body) << t.target;
  }
}

// Checks framing over a long run of mixed replies: each body must end exactly where the next
// status line begins, whether or not the status allows a body.
TEST_F(AssetRoute, KeepAliveAcrossPipelinedAssetRequests) {
  struct Step {
    std::string bytes;
    // Passed to ReadReply, so it must be true for the HEAD step, whose reply announces n bytes but
    // has a body_size of 0.
    bool head;
    int status;
    std::size_t body_size;
  };
  const std::size_t n = css_.size();
  // The sizes are those of the bodies received: 10-19 is 10 bytes, and 33 is the length of
  // "invalid range: failed to overlap\n". The chunked POST sends a body the route has no use for;
  // the server must still read it through the final "0" chunk, or the leftover bytes would be
  // taken for the start of the next request.
  const Step steps[] = {
      {request("GET", "/assets/gfm.css"), false, 200, n},
      {request("HEAD", "/assets/gfm.css"), true, 200, 0},
      {request("GET", "/assets/gfm.css", "Range: bytes=10-19\r\n"), false, 206, 10},
      {request("GET", "/assets/gfm.css", "If-Modified-Since: " + std::string(kModDate) + "\r\n"),
       false, 304, 0},
      {request("GET", "/assets/"), false, 200, kListing.size()},
      {request("GET", "/assets/missing.css"), false, 404, kNotFoundBody.size()},
      {request("GET", "/assets/index.html"), false, 301, 0},
      {request("POST", "/assets/gfm.css", "Transfer-Encoding: chunked\r\n") +
           "3\r\na=1\r\n0\r\n\r\n",
       false, 200, n},
      {request("GET", "/assets/gfm.css", "Range: bytes=" + size_ + "-\r\n"), false, 416, 33},
      {request("GET", "/assets/gfm.css?v=3"), false, 200, n},
  };
  std::string all;
  for (const Step& s : steps) all += s.bytes;
  RawConnection c(server_->port());
  // The whole batch is sent before any reply is read, so the server has to keep the later requests
  // buffered and answer in order.
  ASSERT_TRUE(c.Send(all));
  for (const Step& s : steps) {
    const auto reply = c.ReadReply(s.head);
    ASSERT_TRUE(reply) << s.bytes;
    EXPECT_EQ(reply->status(), s.status) << s.bytes;
    EXPECT_EQ(reply->body.size(), s.body_size) << s.bytes;
    // Connections persist by default in HTTP/1.1, so the replies need no Connection header; the
    // 404 and 416 must not announce a close either.
    EXPECT_FALSE(reply->HasHeader("Connection")) << s.bytes;
  }
  // Still open; a request asking to close is answered, then the server
  // closes.
  ASSERT_TRUE(c.Send(request("GET", "/assets/gfm.css", "Connection: close\r\n")));
  const auto last = c.ReadReply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status(), 200);
  EXPECT_TRUE(last->body == css_);
  EXPECT_EQ(last->Header("Connection"), "close");
  // Checked after the reply has been read in full, so the close is seen to follow the complete
  // body.
  EXPECT_TRUE(c.PeerClosed());
}

}  // namespace
}  // namespace inkfold::testing

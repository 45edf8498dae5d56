/*
 * Sends raw bytes to a running HttpServer and checks the replies byte by byte where it matters,
 * then checks listen errors and target parsing without any connection. The fixture's server runs a
 * handler that echoes the parsed request, so a reply body shows how the server understood what it
 * was sent. Replies on one connection are read in the order of their requests, which lets a later
 * request prove that an earlier one left no stray bytes behind. The thread test starts its own
 * server with two loops and a handler that reports thread ids.
 */
#include "lib/net/http_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lib/net/http_date.h"
#include "lib/net/http_wire.h"
#include "lib/net/workers.h"
#include "support/raw_client.h"
#include "support/test_http_server.h"

namespace inkfold::net {
namespace {

using testing::HttpReply;
using testing::RawConnection;

// Echoes what the server made of the request; a few paths ask for special
// replies.
boost::asio::awaitable<void> echo(const Request& request, Response& response) {
  // Neither status allows a body. One is written all the same, so that the test can see the server
  // leave it out.
  if (request.path == "/status/204" || request.path == "/status/304") {
    response.SetStatus(request.path == "/status/204" ? 204 : 304);
    response.Write("must not be sent");
    co_return;
  }
  if (request.path == "/throw") throw std::runtime_error("boom");
  // The echo below contains the method, so its length would be one byte more for HEAD than for
  // GET. This fixed text lets the two lengths be compared.
  if (request.path == "/fixed") {
    response.Write("the same for every method");
    co_return;
  }
  // Written out as it is, the CR LF would end X-Value and start a Set-Cookie header of its own.
  // There is no return here, so the normal echo follows.
  if (request.path == "/inject") response.headers().set("X-Value", "a\r\nSet-Cookie: x");
  response.headers().set(http::field::content_type, "text/plain");
  // The "?" after the query tells an empty query from a missing one: "/p?" gives "query=?" and
  // "/p" gives "query=".
  response.Write(request.method_text + " path=" + request.path + " query=" + request.query +
                 (request.has_query ? "?" : "") + " peer=" + request.remote_address +
                 " x=" + std::string(request.headers["X-Test"]));
}

class HttpServerTest : public ::testing::Test {
 protected:
  std::optional<HttpReply> exchange(std::string_view bytes, bool head = false) {
    return testing::Exchange(server_.port(), bytes, head);
  }
  // GoogleTest builds a new fixture for each test, so no test inherits connections or a broken
  // server from another.
  testing::TestHttpServer server_{echo};
};

TEST_F(HttpServerTest, FillsRequestAndAddsDateAndLength) {
  // The path is percent-decoded and the query is not: "/a%20b/%25" becomes "/a b/%" while "x=%41"
  // stays as sent. The lower-case x-test also checks that the handler's lookup of X-Test ignores
  // case.
  auto reply = exchange("GET /a%20b/%25?x=%41 HTTP/1.1\r\nHost: h\r\nx-test: v\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(
      std::regex_match(reply->Header("Date"),
                       std::regex(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
      << reply->Header("Date");
  EXPECT_EQ(reply->Header("Content-Length"), std::to_string(reply->body.size()));
  EXPECT_TRUE(std::regex_match(
      reply->body, std::regex(R"(GET path=/a b/% query=x=%41\? peer=127\.0\.0\.1:\d+ x=v)")))
      << reply->body;

  reply = exchange("GET http://example.com/p?q HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(reply);
  // These 18 characters end at "query=", so they show that the scheme and host were taken off the
  // path.
  EXPECT_EQ(reply->body.substr(0, 18), "GET path=/p query=");
}

TEST_F(HttpServerTest, HeadHasTheHeadersOfGetAndNoBody) {
  RawConnection c(server_.port());
  ASSERT_TRUE(
      c.Send("GET /fixed HTTP/1.1\r\nHost: h\r\n\r\nHEAD /fixed HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto get = c.ReadReply();
  // The reader must be told that this answers a HEAD, because the Content-Length it carries has no
  // body behind it.
  auto head = c.ReadReply(true);
  ASSERT_TRUE(get && head);
  EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head->Header("Content-Length"), get->Header("Content-Length"));
  // Nothing follows the HEAD reply's headers: the next reply starts at once.
  ASSERT_TRUE(c.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto next = c.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body.substr(0, 14), "GET path=/next");
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawConnection c(server_.port());
  // All four requests go out in one send, two of them with bodies. If the server took one byte too
  // many or too few of "hello" or of the chunked "abc", the next request line would be garbled.
  ASSERT_TRUE(
      c.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
             "POST /2 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
             "PUT /3 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
             "GET /4 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  for (std::string_view expected :
       {"GET path=/1 ", "POST path=/2 ", "PUT path=/3 ", "GET path=/4 "}) {
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << expected;
    EXPECT_EQ(reply->body.substr(0, expected.size()), expected);
    // Only the last request asks for a close, and the connection must stay open until it has been
    // answered.
    if (expected == "GET path=/4 ") {
      EXPECT_EQ(reply->Header("Connection"), "close");
    }
  }
  EXPECT_TRUE(c.PeerClosed());
}

TEST_F(HttpServerTest, Http10ClosesUnlessAskedToKeepAlive) {
  RawConnection once(server_.port());
  ASSERT_TRUE(once.Send("GET /a HTTP/1.0\r\n\r\n"));
  auto reply = once.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_TRUE(once.PeerClosed());

  RawConnection kept(server_.port());
  ASSERT_TRUE(kept.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  reply = kept.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Connection"), "keep-alive");
  // This request does not ask to keep the connection; getting an answer is enough to show that the
  // previous reply left it open.
  ASSERT_TRUE(kept.Send("GET /b HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(kept.ReadReply());
}

TEST_F(HttpServerTest, ExpectContinueGetsInterimReplyThenTheAnswer) {
  RawConnection c(server_.port());
  // The body is held back until the interim reply has arrived, so the server has to answer on the
  // headers alone.
  ASSERT_TRUE(
      c.Send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  auto interim = c.ReadReply();
  ASSERT_TRUE(interim);
  // Comparing the raw bytes also rules out a Date or Content-Length in the interim reply.
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send("abc"));
  auto reply = c.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.substr(0, 13), "POST path=/up");
}

TEST_F(HttpServerTest, MalformedRequestsGet400AndClose) {
  // Among the faults are a header line without a colon, a space in a field name, a bad percent
  // escape, a target that is neither a path nor a URL, a length with a letter in it and an unknown
  // protocol name.
  const std::string_view cases[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET relative HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 12x\r\n\r\n",
      "GET / HTTX/1.1\r\n\r\n",
  };
  for (std::string_view bytes : cases) {
    // Each case needs its own connection, because a 400 ends the one it was sent on.
    RawConnection c(server_.port());
    ASSERT_TRUE(c.Send(bytes));
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << bytes;
    EXPECT_EQ(reply->status_line, "HTTP/1.1 400 Bad Request") << bytes;
    EXPECT_EQ(reply->Header("Connection"), "close") << bytes;
    // The echo handler would have begun with the method, so this text shows that the server
    // answered by itself.
    EXPECT_EQ(reply->body, "400 Bad Request\n");
    EXPECT_TRUE(c.PeerClosed()) << bytes;
  }
}

TEST_F(HttpServerTest, OptionsAsteriskIsAnsweredWithoutTheHandler) {
  RawConnection c(server_.port());
  ASSERT_TRUE(c.Send("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\nGET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto options = c.ReadReply();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(options->Header("Content-Length"), "0");
  // The echo handler would have written "OPTIONS path=*", so an empty body means that it did not
  // run.
  EXPECT_EQ(options->body, "");
  auto next = c.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body.substr(0, 14), "GET path=/next");
}

// Header sections of `fields` fields of `size` bytes each.
std::string withFields(int fields, std::size_t size) {
  std::string bytes = "GET /h HTTP/1.1\r\nHost: h\r\n";
  for (int i = 0; i < fields; ++i) {
    // The size covers the value alone; the name, separator and line end add 12 or 13 bytes for the
    // counts used here.
    bytes += "X-Fill-" + std::to_string(i) + ": " + std::string(size, 'b') + "\r\n";
  }
  return bytes + "\r\n";
}

// The limit is 1,048,576 bytes. 34 fields of 30,000 make 1,020,000, and their names add less than
// 500, so they fit; 36 fields make 1,080,000 and do not. The single field of 100,000 is far below
// the total and is refused for its own length.
TEST_F(HttpServerTest, HeadersBeyondOneMebibyteGet431) {
  // Just under the limit in all is served.
  auto reply = exchange(withFields(34, 30000));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  // Over it, in all or in one field too long to keep, is refused.
  for (const std::string& bytes : {withFields(36, 30000), withFields(1, 100000)}) {
    RawConnection c(server_.port());
    // The result is not checked, since the server may refuse and close before it has read
    // everything.
    c.Send(bytes);
    reply = c.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_TRUE(c.PeerClosed());
  }
}

TEST_F(HttpServerTest, NoBodyOrLengthWhereTheStatusForbidsThem) {
  RawConnection c(server_.port());
  ASSERT_TRUE(
      c.Send("GET /status/204 HTTP/1.1\r\nHost: h\r\n\r\nGET /status/304 HTTP/1.1\r\nHost: "
             "h\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n"));
  // A body sent with either status would stand in front of the next reply on this connection, so
  // reading all three in turn also shows that none was sent.
  for (int status : {204, 304}) {
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), status);
    EXPECT_FALSE(reply->HasHeader("Content-Length"));
    EXPECT_TRUE(reply->HasHeader("Date"));
  }
  auto last = c.ReadReply();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->body.substr(0, 11), "GET path=/x");
}

TEST_F(HttpServerTest, HeaderValuesCannotSplitTheReply) {
  auto reply = exchange("GET /inject HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(reply);
  // The CR and the LF each become a space, hence the two spaces.
  EXPECT_EQ(reply->Header("X-Value"), "a  Set-Cookie: x");
  EXPECT_FALSE(reply->HasHeader("Set-Cookie"));
}

TEST_F(HttpServerTest, FailingHandlerGets500AndOtherConnectionsCarryOn) {
  RawConnection c(server_.port());
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto reply = c.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 500);
  EXPECT_TRUE(c.PeerClosed());
  // Uses a new connection, as the one with the failed request has been closed.
  EXPECT_TRUE(exchange("GET /fine HTTP/1.1\r\nHost: h\r\n\r\n"));
}

TEST_F(HttpServerTest, ClientsThatVanishMidRequestCostNothing) {
  for (std::string_view partial :
       {"GET /a HTTP/1.1\r\nHost", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc",
        ""}) {
    // The client goes out of scope at the end of each pass, leaving the server with half a header
    // line, with 3 of 10 body bytes, or with nothing at all.
    RawConnection c(server_.port());
    c.Send(partial);
  }
  EXPECT_TRUE(exchange("GET /after HTTP/1.1\r\nHost: h\r\n\r\n"));
}

TEST_F(HttpServerTest, AcceptingSurvivesRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtime opens pipes of its own to check memory and
  // reports false errors when no descriptor is left.
  GTEST_SKIP() << "not under sanitizers";
#endif
  // The limit holds for the whole process, including the server running in it, so it has to be put
  // back before the final request.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Few descriptors left: clients and the server's accepted sockets share them.
  rlimit low = saved;
  // dup returns the lowest free descriptor, which marks where new ones begin. If that is 12, the
  // limit becomes 52 and at most the 40 descriptors from 12 to 51 can be opened. Only the soft
  // limit is lowered, because raising it again needs no privilege.
  low.rlim_cur = static_cast<rlim_t>(dup(0));
  close(static_cast<int>(low.rlim_cur));
  low.rlim_cur += 40;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<RawConnection> hogs;
  // 200 is well beyond the 40 descriptors left, so the loop is expected to end at the break, when
  // a client can no longer connect.
  for (int i = 0; i < 200; ++i) {
    RawConnection c(server_.port());
    if (!c.connected()) break;
    hogs.push_back(std::move(c));
  }
  // Connections wait in the backlog while accepting fails for want of a
  // descriptor; nothing signals that, so give the loop a moment to hit it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hogs.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // Nothing tells the server that descriptors are free again, so an answer here means that it went
  // back to accepting by itself.
  auto reply = exchange("GET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
}

// Answers with the thread the request ran on; "/work" hands work to the
// workers on the way and says so when it came back on another thread.
boost::asio::awaitable<void> whichThread(const Request& request, Response& response) {
  const auto before = std::this_thread::get_id();
  // Even empty work makes the trip to the workers and back, which is the part under test.
  if (request.path == "/work") co_await RunOnWorkers([] {});
  std::ostringstream text;
  // The id is streamed because std::to_string does not take a thread id.
  text << before;
  if (std::this_thread::get_id() != before) text << " resumed elsewhere";
  response.Write(text.str());
}

TEST(HttpServerLoops, ConnectionsSpreadOverTheLoopsAndStayOnTheirs) {
  testing::TestHttpServer server(whichThread, 2);
  RawConnection first(server.port());
  RawConnection second(server.port());
  // Failures come back as text because ASSERT macros return void and cannot be used in a lambda
  // that returns a string.
  auto threadOf = [](RawConnection& c, std::string_view path) -> std::string {
    if (!c.Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n")) return "gone";
    auto reply = c.ReadReply();
    return reply ? reply->body : "no reply";
  };
  const std::string one = threadOf(first, "/a");
  const std::string two = threadOf(second, "/a");
  // This also fails if both connections broke in the same way, since their failure texts would be
  // equal.
  EXPECT_NE(one, two) << "both connections went to one loop";
  for (int i = 0; i < 3; ++i) {
    // Equality asks for two things at once: the same thread as before, and no " resumed elsewhere"
    // at the end.
    EXPECT_EQ(threadOf(first, "/work"), one);
    EXPECT_EQ(threadOf(second, "/work"), two);
  }
}

TEST(HttpServerListen, FailuresNameTheAddressAndCause) {
  auto first = HttpServer::Listen("127.0.0.1:0", echo);
  ASSERT_TRUE(first.ok());
  // Port 0 let the system choose a free port. The first server still holds it, so binding it again
  // must fail.
  const std::string busy = "127.0.0.1:" + std::to_string(first.value()->port());
  auto second = HttpServer::Listen(busy, echo);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "listen tcp " + busy + ": bind: address already in use");

  struct Case {
    std::string_view address, message;
  };
  // Each message repeats the address as given and then names the part at fault, such as 99999,
  // which is above the highest port, 65535.
  const Case cases[] = {
      {"127.0.0.1", "listen tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"1:2:3", "listen tcp 1:2:3: address 1:2:3: too many colons in address"},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      {"127.0.0.1:nosuchservice",
       "listen tcp 127.0.0.1:nosuchservice: lookup tcp/nosuchservice: unknown port"},
  };
  for (const Case& c : cases) {
    auto r = HttpServer::Listen(c.address, echo);
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // An empty host listens on all interfaces; an empty address on port 80.
  auto all = HttpServer::Listen(":0", echo);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Port 80 may be taken or need privileges, so both outcomes are accepted. Even the failure shows
  // that the empty address was read as ":80".
  auto port80 = HttpServer::Listen("", echo);
  if (port80.ok()) {
    EXPECT_EQ(port80.value()->port(), 80);
  } else {
    EXPECT_TRUE(port80.error().message().starts_with("listen tcp :80: bind: "))
        << port80.error().message();
  }
}

TEST(HttpWire, ParseTargetSplitsAndDecodes) {
  struct Case {
    std::string_view target;
    bool ok;
    std::string_view path, query;
    bool has_query;
  };
  // Only the first "?" splits, so "/x?a=1?b" has the query "a=1?b". The scheme may be in capitals,
  // and a URL without a slash after the host leaves the path empty. "%2" is cut short and "%g0" is
  // not hexadecimal, so both are refused.
  const Case cases[] = {
      {"/a/b.md", true, "/a/b.md", "", false},
      {"/a%2Fb%0a.md?", true, "/a/b\n.md", "", true},
      {"/x?a=1?b", true, "/x", "a=1?b", true},
      {"/%E4%B8%AD.md", true, "/中.md", "", false},
      {"HTTP://h:80", true, "", "", false},
      {"http://h?q", true, "", "q", true},
      {"*", true, "*", "", false},
      {"/bad%2", false, "", "", false},
      {"/bad%g0", false, "", "", false},
      {"nothing", false, "", "", false},
  };
  for (const Case& c : cases) {
    // A new Request for each case keeps values from the previous one out of the comparison.
    Request r;
    EXPECT_EQ(detail::ParseTarget(c.target, r), c.ok) << c.target;
    // After a refusal the fields are not compared, so the table's empty strings there promise
    // nothing about them.
    if (!c.ok) continue;
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.query, c.query) << c.target;
    EXPECT_EQ(r.has_query, c.has_query) << c.target;
  }
  // AppendHttpDate adds to what the string already holds, so it starts empty for the whole text to
  // be compared.
  std::string date;
  AppendHttpDate(date, std::time_t{1572580811});
  EXPECT_EQ(date, "Fri, 01 Nov 2019 04:00:11 GMT");
}

}  // namespace
}  // namespace inkfold::net

#include "lib/net/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "support/data_server.h"

namespace inkfold::net {
namespace {

namespace asio = boost::asio;
using testing::DataReply;
using testing::DataServer;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunToEnd;
using testing::SeenRequest;
using ::testing::StartsWith;

Result<HttpReply> fetch(HttpClient& client, std::string url) {
  return RunToEnd(client.Get(std::move(url)));
}

// Goes through the shared client, so successive calls can reuse its connections. Tests that need
// options or a fresh state make an HttpClient of their own.
Result<HttpReply> fetch(std::string url) { return fetch(SharedHttpClient(), std::move(url)); }

std::string errorText(const Result<HttpReply>& r) {
  return r.ok() ? "(no error)" : r.error().message();
}

// "/r/N" redirects to "/r/N-1" by a relative Location; "/r/0" is the page.
DataReply redirectChain(const SeenRequest& r) {
  if (r.target == "/r/0") return DataReply().Body("end");
  if (r.target.rfind("/r/", 0) == 0) {
    // Skips the three characters of "/r/": "/r/10" gives 10 and leads on to "/r/9".
    const int n = std::atoi(r.target.c_str() + 3);
    return DataReply()
        .Status(n % 2 ? 302u : 301u)
        .Header("Location", "/r/" + std::to_string(n - 1));
  }
  // These two point at schemes the client must refuse, and the refusal has to come after a
  // redirect it did accept.
  if (r.target == "/to-ftp") return DataReply().Status(302).Header("Location", "ftp://127.0.0.1/x");
  if (r.target == "/to-file")
    return DataReply().Status(307).Header("Location", "file:///etc/passwd");
  return DataReply().Status(404);
}

TEST(HttpClient, SendsOnlyItsIdentificationAndGzip) {
  DataServer server([](const SeenRequest&) { return DataReply().Body("doc"); });
  const Result<HttpReply> r = fetch(server.Base() + "/a.md");
  ASSERT_TRUE(r.ok()) << errorText(r);
  EXPECT_EQ(r.value().status, 200u);
  EXPECT_EQ(r.value().body, "doc");
  const SeenRequest seen = server.Requests().at(0);
  std::set<std::string> names;
  for (const auto& header : seen.headers) names.insert(header.first);
  // The whole set is compared, so a header that libcurl adds by itself, such as Accept, would fail
  // the test.
  EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept-encoding"}));
  EXPECT_EQ(seen.Header("accept-encoding"), "gzip");
  EXPECT_THAT(seen.Header("user-agent"), StartsWith("inkfold"));
}

TEST(HttpClient, UnpacksGzipReplies) {
  // The page packs down to very little, and its different last line shows that unpacking ran to
  // the end.
  const std::string doc(20000, 'x');
  DataServer server([&](const SeenRequest&) { return DataReply().Body(doc + "# end\n").Gzip(); });
  const Result<HttpReply> r = fetch(server.Base() + "/a.md");
  ASSERT_TRUE(r.ok()) << errorText(r);
  EXPECT_EQ(r.value().body, doc + "# end\n");
}

// Bodies far larger than what one write of libcurl brings arrive whole and
// in order, whether their size is known ahead or not (packed).
TEST(HttpClient, LargeBodiesArriveWhole) {
  std::string doc;
  // Counting numbers make each stretch of the text different, so a lost, repeated or swapped piece
  // cannot go unnoticed.
  for (int i = 0; doc.size() < 300000; ++i) doc += std::to_string(i) + (i % 7 ? " " : "\n");
  for (const bool gzip : {false, true}) {
    DataServer server([&](const SeenRequest&) {
      DataReply reply = DataReply().Body(doc);
      return gzip ? reply.Gzip() : reply;
    });
    const Result<HttpReply> r = fetch(server.Base() + "/a.md");
    ASSERT_TRUE(r.ok()) << errorText(r);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing 300000 bytes twice.
    EXPECT_TRUE(r.value().body == doc) << "gzip " << gzip << ", " << r.value().body.size();
  }
}

TEST(HttpClient, ReusesConnections) {
  DataServer server([](const SeenRequest&) { return DataReply().Body("doc"); });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fetch(server.Base() + "/a.md").ok());
  EXPECT_EQ(server.Requests().size(), 3u);
  // The fetches run one after another, so the connection must outlive the fetch that opened it.
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpClient, FollowsTenRedirectsAndStopsAtTheEleventh) {
  DataServer server(redirectChain);
  const Result<HttpReply> ten = fetch(server.Base() + "/r/10");
  ASSERT_TRUE(ten.ok()) << errorText(ten);
  EXPECT_EQ(ten.value().body, "end");
  // Ten redirects plus the page itself make eleven requests.
  EXPECT_EQ(server.Requests().size(), 11u);

  const Result<HttpReply> eleven = fetch(server.Base() + "/r/11");
  // From /r/11 the tenth redirect arrives at /r/1, whose answer is the eleventh. The message names
  // its target /r/0, not the URL first asked for.
  EXPECT_EQ(errorText(eleven), "Get " + server.Base() + "/r/0: stopped after 10 redirects");
  // The redirect bodies were short, so the whole chain used one connection.
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpClient, FollowsHttpOnly) {
  DataServer server(redirectChain);
  // The message names the refused target, so the reader sees where the redirect led.
  EXPECT_EQ(errorText(fetch(server.Base() + "/to-ftp")),
            "Get ftp://127.0.0.1/x: unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(errorText(fetch(server.Base() + "/to-file")),
            "Get file:///etc/passwd: unsupported protocol scheme \"file\"");
}

TEST(HttpClient, FailedExchangesNameTheUrl) {
  const std::string closed = "127.0.0.1:" + std::to_string(testing::ClosedPort());
  struct Case {
    std::string url, prefix;
  };
  // A password is replaced by *** while the user name stays. In "localhost:8003/x.md" the text
  // before the colon is taken for the scheme, and "/x.md" has an empty one. A prefix that ends in
  // a blank marks a row whose cause is not spelled out here.
  const Case cases[] = {
      {"http://" + closed + "/x.md", "Get http://" + closed + "/x.md: "},
      {"http://reader:secret@" + closed + "/x.md", "Get http://reader:***@" + closed + "/x.md: "},
      {"ftp://127.0.0.1/x.md", "Get ftp://127.0.0.1/x.md: unsupported protocol scheme \"ftp\""},
      {"localhost:8003/x.md", "Get localhost:8003/x.md: unsupported protocol scheme \"localhost\""},
      {"/x.md", "Get /x.md: unsupported protocol scheme \"\""},
      {"http:///x.md", "Get http:///x.md: "},
  };
  for (const Case& c : cases) {
    const Result<HttpReply> r = fetch(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    if (c.prefix.back() == ' ') {  // the cause is libcurl's
      EXPECT_THAT(r.error().message(), StartsWith(c.prefix));
      EXPECT_GT(r.error().message().size(), c.prefix.size()) << "no cause: " << c.url;
    } else {
      EXPECT_EQ(r.error().message(), c.prefix);
    }
    EXPECT_THAT(r.error().message(), Not(HasSubstr("secret")));
  }
}

TEST(HttpClient, LeavesBodiesOfOtherRepliesUnread) {
  // Each of these would hang if the client waited for the body.
  DataServer server([](const SeenRequest& r) {
    if (r.target == "/404") return DataReply().Status(404).Body("missing").HeadOnly();
    if (r.target == "/500") return DataReply().Status(500).Body("oops").HeadOnly();
    if (r.target == "/300") return DataReply().Status(300).Body("x").HeadOnly();
    return DataReply().Status(204);
  });
  // Statuses like these are results and not errors: the fetch succeeds, the body stays empty and
  // no body error is set.
  for (const unsigned status : {404u, 500u, 300u, 204u}) {
    const Result<HttpReply> r = fetch(server.Base() + "/" + std::to_string(status));
    ASSERT_TRUE(r.ok()) << errorText(r);
    EXPECT_EQ(r.value().status, status);
    EXPECT_EQ(r.value().body, "");
    EXPECT_FALSE(r.value().body_error);
  }
}

TEST(HttpClient, ReportsABodyThatBreaksOff) {
  DataServer server([](const SeenRequest&) { return DataReply().Body("partial").Truncate(); });
  const Result<HttpReply> r = fetch(server.Base() + "/a.md");
  // Status and headers had arrived, so the fetch itself succeeds. The part of the body that came
  // is dropped, so a caller must look at body_error before taking the empty body for an empty
  // page.
  ASSERT_TRUE(r.ok()) << errorText(r);
  EXPECT_EQ(r.value().status, 200u);
  EXPECT_EQ(r.value().body, "");
  ASSERT_TRUE(r.value().body_error);
  EXPECT_FALSE(r.value().body_error->message().empty());
}

TEST(HttpClient, BadOrConflictingContentLengthFailsAtOnce) {
  // The server adds the true length (29) after the test's own fields and
  // keeps the connection open, so a client that believed another length
  // would wait for ever.
  const std::string body(29, 'x');
  DataServer server([&](const SeenRequest& r) {
    DataReply reply = DataReply().Body(body);
    if (r.target == "/conflict") reply.Header("Content-Length", "79");
    if (r.target == "/list") reply.Header("Content-Length", "29, 79");
    if (r.target == "/invalid") reply.Header("Content-Length", "2x9");
    // Lengths are compared as numbers, so 029 and 29 agree with each other and with the true 29.
    if (r.target == "/same") reply.Header("Content-Length", "029, 29");
    // The body of a 404 is normally left unread, yet a conflicting length still makes the whole
    // fetch fail.
    if (r.target == "/404") reply.Status(404).Header("Content-Length", "79");
    return reply;
  });
  struct Case {
    std::string_view target, cause;
  };
  const Case cases[] = {
      {"/conflict", "malformed HTTP reply: conflicting Content-Length values"},
      {"/list", "malformed HTTP reply: conflicting Content-Length values"},
      {"/invalid", "malformed HTTP reply: invalid Content-Length"},
      {"/404", "malformed HTTP reply: conflicting Content-Length values"},
  };
  for (const Case& c : cases) {
    const std::string url = server.Base() + std::string(c.target);
    const Result<HttpReply> r = fetch(url);
    EXPECT_EQ(errorText(r), "Get " + url + ": " + std::string(c.cause));
  }
  // The same length repeated is one length.
  const Result<HttpReply> same = fetch(server.Base() + "/same");
  ASSERT_TRUE(same.ok()) << errorText(same);
  EXPECT_EQ(same.value().body, body);
}

TEST(HttpClient, CancelledFetchEndsAtOnce) {
  testing::SilentServer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/a.md";
  HttpClient client;
  // Fired before the fetch starts, and while it waits for a reply.
  auto early = std::make_shared<CancelSignal>();
  early->Fire();
  // A signal that has already fired must be noticed too, or this fetch would wait on a server that
  // does not answer.
  EXPECT_EQ(errorText(RunToEnd(client.Get(url, early))),
            "Get " + url + ": canceled: the client closed its connection");

  auto late = std::make_shared<CancelSignal>();
  asio::io_context ioc{1};
  // The result is filled in by the coroutine, and stays empty if the fetch never ends.
  std::optional<Result<HttpReply>> result;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { result.emplace(co_await client.Get(url, late)); },
      asio::detached);
  // Nothing runs before ioc.run(), so the 50 ms give the fetch time to connect and start waiting.
  // run() returns once both the coroutine and the timer are done.
  asio::steady_timer timer(ioc, std::chrono::milliseconds(50));
  timer.async_wait([&](const boost::system::error_code&) { late->Fire(); });
  ioc.run();
  ASSERT_TRUE(result);
  EXPECT_EQ(errorText(*result), "Get " + url + ": canceled: the client closed its connection");
}

// The descriptors this process has open.
int openDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A fetch cancelled before its connection stands: libcurl closes such a
// socket without the close callback, and the lane, with the fetch and the
// socket gone, goes too, so the loop has nothing left open.
TEST(HttpClient, FetchCancelledWhileConnectingLeavesNothingOpen) {
  // A listener whose queue is full and that never accepts: a connect to it
  // waits for an answer to its SYN.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), size);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.md";

  HttpClient client;
  asio::io_context loop{1};
  RunFetchesOnLoop(loop);
  { asio::ip::tcp::socket warm_up(loop); }  // the loop's reactor is made once
  const int before = openDescriptors();
  auto gone = std::make_shared<CancelSignal>();
  std::optional<Result<HttpReply>> result;
  asio::co_spawn(
      loop, [&]() -> asio::awaitable<void> { result.emplace(co_await client.Get(url, gone)); },
      asio::detached);
  // Cancelled once the lane (its multi handle's two descriptors) and the
  // fetch's socket are open.
  asio::steady_timer look(loop);
  std::function<void()> fireOnceConnecting = [&] {
    if (openDescriptors() >= before + 3) {
      gone->Fire();
      return;
    }
    look.expires_after(std::chrono::milliseconds(1));
    look.async_wait([&](const boost::system::error_code&) { fireOnceConnecting(); });
  };
  fireOnceConnecting();
  // Until the fetch has ended and what that set going has run.
  while (!result) loop.run_one();
  while (loop.poll() != 0) {
  }
  EXPECT_EQ(errorText(*result), "Get " + url + ": canceled: the client closed its connection");
  EXPECT_EQ(openDescriptors(), before);
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(HttpClient, HundredsOfFetchesInFlightAtOnce) {
  constexpr int kFetches = 300;
  // The handler has to release the server it belongs to, so the pointer is filled in right after
  // construction, before any fetch is started.
  DataServer* server_ptr = nullptr;
  int seen = 0;
  DataServer server([&](const SeenRequest&) {
    // Nothing is answered before every fetch has reached the server.
    if (++seen == kFetches) server_ptr->Release();
    return DataReply().Body("doc").Hold();
  });
  server_ptr = &server;
  asio::io_context ioc{1};
  int ok = 0;
  for (int i = 0; i < kFetches; ++i) {
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          Result<HttpReply> r = co_await SharedHttpClient().Get(server.Base() + "/a.md");
          // One thread runs the io_context, so the coroutines can share this counter without a
          // lock.
          if (r.ok() && r.value().body == "doc") ++ok;
        },
        asio::detached);
  }
  // Returns early when all fetches are done. The limit turns a client that holds some fetches back
  // into a failure and not an endless wait.
  ioc.run_for(std::chrono::seconds(60));
  // Taken before the release below, because fetches that arrive after it must not hide the
  // failure.
  const bool all_arrived = seen == kFetches;
  server.Release();  // so that a failure still lets every fetch end
  ioc.run();
  EXPECT_TRUE(all_arrived) << seen << " of " << kFetches << " fetches reached the server";
  EXPECT_EQ(ok, kFetches);
}

// For each caller of `kFetches` fetches on one loop, as it resumes: how many
// of the callers before it had their follow-up (a post made on resuming)
// run. Every reply reaches the loop at once: the data server takes every
// request, then holds the loop until it has answered them all and its
// peer has acknowledged each answer.
constexpr int kFetches = 8;
std::vector<int> followUpsSeenInABurst(std::size_t burst_bytes) {
  unsigned short port = 0;
  const int listener = testing::BindLoopback(port);
  if (listener < 0 || ::listen(listener, kFetches) != 0) {
    ADD_FAILURE() << "no listener";
    if (listener >= 0) ::close(listener);
    return {};
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a.md";
  HttpClientOptions options;
  options.burst_bytes = burst_bytes;
  HttpClient client(options);
  asio::io_context loop{1};
  RunFetchesOnLoop(loop);
  std::vector<int> peers;
  std::thread data([&] {
    for (int i = 0; i < kFetches; ++i) {
      const int peer = ::accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      peers.push_back(peer);
      std::string request;
      char chunk[512];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        request.append(chunk, static_cast<std::size_t>(n));
      }
    }
    // The loop holds on until the replies are in; what the handler uses
    // outlives this thread's part of it.
    auto held = std::make_shared<std::promise<void>>();
    std::promise<void> sent;
    std::future<void> loop_held = held->get_future();
    std::shared_future<void> replies_sent = sent.get_future().share();
    asio::post(loop, [held, replies_sent] {
      held->set_value();
      replies_sent.wait();
    });
    loop_held.wait();
    constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ndoc";
    for (const int peer : peers) ::send(peer, kReply.data(), kReply.size(), MSG_NOSIGNAL);
    for (const int peer : peers) {
      int unacknowledged = 1;
      while (::ioctl(peer, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0)
        std::this_thread::yield();
    }
    sent.set_value();
  });
  int follow_ups = 0;
  std::vector<int> seen;
  for (int i = 0; i < kFetches; ++i) {
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          const Result<HttpReply> r = co_await client.Get(url);
          EXPECT_EQ(r.ok() ? r.value().body : errorText(r), "doc");
          seen.push_back(follow_ups);
          asio::post(loop, [&] { ++follow_ups; });
        },
        asio::detached);
  }
  // Until every follow-up has run (the lane's timer would keep the loop
  // going on).
  while (follow_ups < kFetches && loop.run_one_for(std::chrono::seconds(30)) != 0) {
  }
  ::shutdown(listener, SHUT_RDWR);  // a data server still accepting stops
  data.join();
  for (const int peer : peers) ::close(peer);
  ::close(listener);
  return seen;
}

// Replies that reach a loop together are read in groups of `burst_bytes`
// of bodies, each group after what the callers of the one before posted on
// resuming: a server's loop writes those pages, and the writes' completions
// free them, before it reads more, so a burst of replies never holds all
// their bodies and pages at once.
TEST(HttpClient, RepliesInABurstAreReadInGroups) {
  struct Case {
    std::size_t burst_bytes;
    std::vector<int> seen;
  };
  const Case cases[] = {
      {1, {0, 1, 2, 3, 4, 5, 6, 7}},                                // one reply a turn
      {9, {0, 0, 0, 3, 3, 3, 6, 6}},                                // three 3-byte bodies a turn
      {HttpClientOptions().burst_bytes, {0, 0, 0, 0, 0, 0, 0, 0}},  // all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(followUpsSeenInABurst(c.burst_bytes), c.seen) << c.burst_bytes;
  }
}

// A loop that runs its fetches itself, as each of the server's loops does:
// the fetches there share a connection, end when cancelled, and fail when
// their client goes or their loop does, with nothing left behind.
TEST(HttpClient, FetchesOnALoopThatRunsThemItself) {
  DataServer server([](const SeenRequest&) { return DataReply().Body("doc"); });
  HttpClient client;
  {
    asio::io_context loop{1};
    RunFetchesOnLoop(loop);
    std::vector<std::string> bodies;
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < 3; ++i) {
            const Result<HttpReply> r = co_await client.Get(server.Base() + "/a.md");
            bodies.push_back(r.ok() ? r.value().body : errorText(r));
          }
        },
        asio::detached);
    loop.run();
    EXPECT_EQ(bodies, std::vector<std::string>(3, "doc"));
    EXPECT_EQ(server.Connections(), 1);
  }
  // The loop and its lane are gone; the client still fetches elsewhere.
  EXPECT_TRUE(fetch(client, server.Base() + "/a.md").ok());

  testing::SilentServer silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/a.md";
  asio::io_context loop{1};
  RunFetchesOnLoop(loop);
  auto doomed = std::make_unique<HttpClient>();
  auto gone = std::make_shared<CancelSignal>();
  std::optional<Result<HttpReply>> cancelled, shut_down;
  asio::co_spawn(
      loop, [&]() -> asio::awaitable<void> { cancelled.emplace(co_await doomed->Get(url, gone)); },
      asio::detached);
  asio::co_spawn(
      loop, [&]() -> asio::awaitable<void> { shut_down.emplace(co_await doomed->Get(url)); },
      asio::detached);
  asio::steady_timer fire(loop, std::chrono::milliseconds(50));
  fire.async_wait([&](const boost::system::error_code&) { gone->Fire(); });
  asio::steady_timer drop(loop, std::chrono::milliseconds(100));
  drop.async_wait([&](const boost::system::error_code&) { doomed.reset(); });
  loop.run();
  ASSERT_TRUE(cancelled && shut_down);
  EXPECT_EQ(errorText(*cancelled), "Get " + url + ": canceled: the client closed its connection");
  EXPECT_EQ(errorText(*shut_down), "Get " + url + ": client shut down");

  // A lane whose connection closes goes idle and is dropped; the loop goes
  // first, then its client.
  {
    DataServer closing(
        [](const SeenRequest&) { return DataReply().Body("doc").Header("Connection", "close"); });
    auto later = std::make_unique<HttpClient>();
    {
      asio::io_context idle_loop{1};
      RunFetchesOnLoop(idle_loop);
      bool ok = false;
      asio::co_spawn(
          idle_loop,
          [&]() -> asio::awaitable<void> {
            ok = (co_await later->Get(closing.Base() + "/a.md")).ok();
          },
          asio::detached);
      idle_loop.run();
      EXPECT_TRUE(ok);
    }
    later.reset();
  }

  // A loop destroyed while its fetch waits takes the fetch with it.
  {
    asio::io_context short_lived{1};
    RunFetchesOnLoop(short_lived);
    bool ended = false;
    asio::co_spawn(
        short_lived,
        [&]() -> asio::awaitable<void> {
          (void)co_await client.Get(url);
          ended = true;
        },
        asio::detached);
    short_lived.run_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(ended);
  }
}

// Sets environment variables for one scope and puts the old values back.
class EnvironmentScope {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before the change, since the pointer from getenv may not survive
    // setenv. The name is kept as a bare pointer, so it must outlive this object; string literals
    // do.
    saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvironmentScope() {
    // Goes backwards because a name may be set more than once. For a variable changed twice, the
    // newest entry brings back the value in between, and the oldest entry then restores the
    // original.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name, it->value.c_str(), 1);
      } else {
        unsetenv(it->name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    // Tells a variable that was unset from one that was empty, as both store an empty value.
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The local host name, when it resolves to 127.0.0.1 only, else empty.
std::string loopbackHostName() {
  char name[256] = {};
  // The last byte of the zeroed buffer is held back, so the name ends in a zero even if
  // gethostname cuts it short.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  // Asks for IPv6 addresses as well, so that a name which also has one is turned down below.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return {};
  bool loopback = found != nullptr;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // A single other address makes the answer false for good. The family is tested before the
    // cast, which is valid for IPv4 entries only.
    loopback =
        loopback && a->ai_family == AF_INET &&
        reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_LOOPBACK);
  }
  freeaddrinfo(found);
  return loopback ? name : "";
}

TEST(HttpClient, ResolvesNamesWhileOthersConnect) {
  const std::string host = loopbackHostName();
  if (host.empty()) GTEST_SKIP() << "the host name does not resolve to 127.0.0.1 alone";
  DataServer server(
      [](const SeenRequest&) { return DataReply().Body("doc").Header("Connection", "close"); });
  const std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/a.md";
  for (int round = 0; round < 3; ++round) {
    HttpClient client;  // a fresh name cache each round
    asio::io_context ioc{1};
    int ok = 0;
    for (int i = 0; i < 50; ++i) {
      asio::co_spawn(
          ioc,
          [&]() -> asio::awaitable<void> {
            Result<HttpReply> r = co_await client.Get(url);
            if (r.ok() && r.value().body == "doc") ++ok;
          },
          asio::detached);
    }
    ioc.run();
    EXPECT_EQ(ok, 50);
  }
}

TEST(HttpClient, ProxiesWhatTheRulesSay) {
  DataServer proxy([](const SeenRequest&) { return DataReply().Body("via proxy"); });
  DataServer direct([](const SeenRequest&) { return DataReply().Body("direct"); });
  HttpClientOptions options;
  // The arguments are the proxy for http, the one for https and the list of exceptions; here just
  // http has a proxy.
  options.proxies = ProxyRules(proxy.Base(), "", "");
  HttpClient client(std::move(options));
  // Only the rules decide: libcurl's own reading of the environment is off.
  EnvironmentScope env;
  // If libcurl read this, the first fetch would skip the proxy and fail, since names under
  // .invalid do not resolve.
  env.Set("no_proxy", "example.invalid");
  env.Set("NO_PROXY", "example.invalid");

  const Result<HttpReply> far = fetch(client, "http://docs.example.invalid/a.md");
  ASSERT_TRUE(far.ok()) << errorText(far);
  EXPECT_EQ(far.value().body, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // A proxy is sent the absolute URL as its target, where a server asked directly sees just the
  // path.
  EXPECT_EQ(proxy.Requests()[0].target, "http://docs.example.invalid/a.md");

  // Loopback goes direct.
  const Result<HttpReply> near = fetch(client, direct.Base() + "/a.md");
  ASSERT_TRUE(near.ok()) << errorText(near);
  EXPECT_EQ(near.value().body, "direct");
  // The count has not moved, so the second request did not pass through the proxy.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(HttpClient, GivesUpOnASilentTlsPeer) {
  testing::SilentServer silent;
  HttpClientOptions options;
  // The TCP connection succeeds and then nothing is said, so this limit, and not a refused
  // connection, has to end the fetch.
  options.tls_handshake_timeout = std::chrono::milliseconds(300);
  HttpClient client(std::move(options));
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/a.md";
  EXPECT_EQ(errorText(fetch(client, url)), "Get " + url + ": TLS handshake timeout");
}

TEST(ProxyRules, ChoosesByScheme) {
  // The list is untidy on purpose: blanks around entries, mixed case, and names, address ranges,
  // single addresses and ports side by side.
  const ProxyRules rules("http://proxy:3128", "http://tls-proxy:3128",
                         " Example.com, .internal,*.corp.test, 10.0.0.0/8, 192.168.1.5,"
                         " [::2]:8080, host.test:81, 2001:db8::/32");
  struct Case {
    std::string_view url, want;
  };
  constexpr std::string_view kHttp = "http://proxy:3128";
  constexpr Case kCases[] = {
      {"http://other.org/x", kHttp},
      {"https://other.org/x", "http://tls-proxy:3128"},
      {"ftp://other.org/x", ""},
      {"http://example.com/x", ""},
      {"http://a.b.EXAMPLE.com/x", ""},
      {"http://badexample.com/x", kHttp},
      {"http://user:pw@example.com/x", ""},
      {"http://internal/x", kHttp},  // a leading dot matches subdomains only
      {"http://a.internal/x", ""},
      {"http://corp.test/x", kHttp},
      {"http://a.corp.test/x", ""},
      {"http://10.1.2.3/x", ""},
      {"http://11.0.0.1/x", kHttp},
      {"http://192.168.1.5:99/x", ""},
      {"http://[::2]:8080/x", ""},
      {"http://[::2]/x", kHttp},  // port 80, not 8080
      {"http://host.test:81/x", ""},
      {"http://host.test/x", kHttp},
      {"http://[2001:db8::7]/x", ""},
      {"http://localhost:8003/x", ""},
      {"http://127.0.0.5/x", ""},
      {"http://[::1]:8003/x", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(rules.ProxyFor(c.url), c.want) << c.url;
  // A lone * among the exceptions turns the proxy off for every host.
  EXPECT_EQ(ProxyRules("http://proxy:3128", "", "a.test,*").ProxyFor("http://other.org/"), "");
  // The http proxy is not used in place of a missing https one.
  EXPECT_EQ(ProxyRules("http://proxy:3128", "", "").ProxyFor("https://other.org/"), "");
}

TEST(ProxyRules, ReadsTheEnvironment) {
  EnvironmentScope env;
  // Clears what the machine running the test may have set, or its own proxy settings would leak
  // into the expected values.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY",
                           "no_proxy", "REQUEST_METHOD"}) {
    env.Set(name, nullptr);
  }
  env.Set("HTTP_PROXY", "http://upper:1");
  env.Set("http_proxy", "http://lower:1");
  env.Set("https_proxy", "http://tls:1");
  env.Set("no_proxy", "skip.test");
  ProxyRules rules = ProxyRules::FromEnvironment();
  // With both spellings set, the upper-case one wins; https_proxy and no_proxy show that lower
  // case alone is read as well.
  EXPECT_EQ(rules.ProxyFor("http://a.test/"), "http://upper:1");
  EXPECT_EQ(rules.ProxyFor("https://a.test/"), "http://tls:1");
  EXPECT_EQ(rules.ProxyFor("http://skip.test/"), "");

  // Under CGI, HTTP_PROXY may come from a request header: not read.
  env.Set("REQUEST_METHOD", "GET");
  EXPECT_EQ(ProxyRules::FromEnvironment().ProxyFor("http://a.test/"), "http://lower:1");
}

TEST(EncodeUrlForRequest, EncodesNonAsciiAfterTheAuthority) {
  // Each non-ASCII character becomes its UTF-8 bytes, so 中 turns into %E4%B8%AD, and a blank
  // becomes %20. ASCII punctuation, the double slash and the ? and # that divide the URL stay as
  // they are.
  EXPECT_EQ(EncodeUrlForRequest("http://h:1//中,a:b_c-d.md?q=é#ü x"),
            "http://h:1//%E4%B8%AD,a:b_c-d.md?q=%C3%A9#%C3%BC%20x");
  // The host is left alone even when it is not ASCII, as percent-encoding is meant for what
  // follows it.
  EXPECT_EQ(EncodeUrlForRequest("http://bücher.test/a"), "http://bücher.test/a");
}

}  // namespace
}  // namespace inkfold::net

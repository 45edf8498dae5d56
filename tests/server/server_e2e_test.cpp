// End-to-end: the built executable on a free loopback port, spoken to over
// raw sockets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "markdown/markdown.h"
#include "page/page_shell.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// Matches exactly 23 characters, from the year to the milliseconds; the zone follows and is
// matched separately. The tests that cut the zone out of a line rely on that length.
constexpr std::string_view kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";
// A fragment for building regexes: the escape byte is literal, while the bracket after it is
// escaped so that it does not open a character class.
constexpr std::string_view kInfo = "\t\x1b\\[34mINFO\x1b\\[0m\t";

// Returns the whole line around the first place where needle occurs, without its line feed, or an
// empty string when needle is absent. A last line that has no line feed yet is returned as far as
// it goes.
std::string lineOf(const std::string& out, std::string_view needle) {
  const auto at = out.find(needle);
  if (at == std::string::npos) return {};
  const auto start = out.rfind('\n', at);
  const auto end = out.find('\n', at);
  return out.substr(start == std::string::npos ? 0 : start + 1,
                    end == std::string::npos ? std::string::npos : end - start - 1);
}

TEST(ServerStart, StartLineHasFourTabPartsInADevBuild) {
  TempDir root;
  auto server = ServerProcess::Start({"-root", root.path()});
  ASSERT_TRUE(server) << StartFailure();
  ASSERT_TRUE(server->WaitForOutput("started"));
  // The four parts are time with zone, level, call site and message. The match covers the entire
  // output, so a start with a usable root and no leftover arguments may log nothing else, and the
  // start line is followed by one empty line.
  const std::regex start(std::string(kTime) + "(Z|[+-]\\d{4})" + std::string(kInfo) +
                         R"(server/startup\.cpp:\d+\t)" +
                         "\\[inkfold\\] server dev started\\. listen addr: " + server->address() +
                         ", work mode: local, data source: " + root.path() + "\n\n");
  EXPECT_TRUE(std::regex_match(server->Output(), start)) << server->Output();
}

TEST(ServerStart, TimeCarriesTheLocalZone) {
  // POSIX TZ strings count hours west of Greenwich, so the signs look reversed: "CST-8" lies eight
  // hours east and shows as +0800, "EST5" five hours west and shows as -0500. A zero offset is
  // written Z.
  for (auto [zone, suffix] : {std::pair{"UTC0", "Z"}, {"CST-8", "+0800"}, {"EST5", "-0500"}}) {
    auto server = ServerProcess::Start({}, {std::string("TZ=") + zone});
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("started"));
    const std::string out = server->Output();
    // The timestamp fills positions 0 to 22, so what lies between position 23 and the first tab is
    // the zone alone.
    EXPECT_EQ(out.substr(23, out.find('\t') - 23), suffix) << out;
  }
}

TEST(ServerStart, DataSourceFollowsTheExactWorkMode) {
  struct Case {
    std::string_view mode, shown;
  };
  // Only the exact lower-case "http" selects the data server; "HTTP" and unknown modes are
  // accepted, shown as typed, and use the root.
  for (const Case c : {Case{"HTTP", "work mode: HTTP, data source: /r"},
                       Case{"http", "work mode: http, data source: http://d:1/"},
                       Case{"other", "work mode: other, data source: /r"}}) {
    auto server = ServerProcess::Start(
        {"-root", "/r", "-dataserver", "http://d:1/", "-mode", std::string(c.mode)});
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("started"));
    EXPECT_NE(server->Output().find(std::string(c.shown) + "\n\n"), std::string::npos)
        << server->Output();
  }
}

TEST(ServerStart, BusyPortGivesStartLineThenFatalAndStatus1) {
  // With port 0 in the address the kernel picks a free port, which getsockname then reads back.
  // The socket stays open until the server has exited, so the port is taken for the whole run.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  const ExitResult r = RunServerToExit({"-addr", address});
  close(holder);
  EXPECT_EQ(r.status, 1);
  // The start line is logged before the attempt to listen, so it appears even in a run that fails;
  // "started" in the output is therefore no proof that the port is open. The dot does not match a
  // line feed, which keeps each entry on its own line.
  const std::regex expected(
      std::string(kTime) + "\\S*" + std::string(kInfo) +
      R"(\S+\t\[inkfold\] server dev started\. listen addr: )" + address + ".*\n\n" +
      std::string(kTime) + "\\S*" +
      "\t\x1b\\[31mFATAL\x1b\\[0m\t\\S+\t\\[inkfold\\] ListenAndServe err:listen tcp " + address +
      ": bind: address already in use\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
}

TEST(ServerStart, CommandLineErrorsExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string_view first_line;
  };
  // Asking for help ends with status 2 as the errors do, and in all these cases the text goes to
  // the error output, leaving standard output empty.
  const Case cases[] = {
      {{"-help"}, "Usage of "},
      {{"-nosuch"}, "flag provided but not defined: -nosuch\nUsage of "},
      {{"-root"}, "flag needs an argument: -root\nUsage of "},
      {{"---x"}, "bad flag syntax: ---x\nUsage of "},
  };
  for (const Case& c : cases) {
    const ExitResult r = RunServerToExit(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // The usage text names the program by the path it was started with, which is why the binary's
    // path is part of the expected start.
    EXPECT_TRUE(
        r.err.starts_with(std::string(c.first_line) + INKFOLD_SERVER_BINARY ":\n  -addr string\n"))
        << r.err;
  }
}

// What the command line ignores and a root that cannot serve documents are
// named once each, at start, and the server serves all the same.
TEST(ServerStart, IgnoredArgumentsAndAnUnusableRootGetAWarnLineEach) {
  TempDir root;
  root.Write("file.md", "");
  const std::string file = root.path() + "/file.md";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  // Warnings are listed in the order they are logged, ignored arguments before the root. Each
  // ignored argument is quoted on its own, so "x y" can be told from two arguments. A root that
  // exists but is a file gets its own reason.
  const Case cases[] = {
      {{"-root", root.path()}, {}},
      {{"-root", root.path(), "docs/", "-addr", "x y"},
       {"[inkfold] ignored arguments: \"docs/\" \"-addr\" \"x y\""}},
      {{"-root", root.path(), "--", "-mode"}, {"[inkfold] ignored arguments: \"-mode\""}},
      {{"-root", root.path() + "/none"},
       {"[inkfold] data root dir cannot be read: stat " + root.path() +
        "/none: no such file or directory"}},
      {{"-root", file, "x"},
       {"[inkfold] ignored arguments: \"x\"",
        "[inkfold] data root dir cannot be read: " + file + ": not a directory"}},
      // Mode http reads no root.
      {{"-mode", "http", "-root", root.path() + "/none"}, {}},
  };
  const std::regex warn(std::string(kTime) + R"(\S+\t\x1b\[33mWARN\x1b\[0m\t\S+:\d+\t(.*))");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto server = ServerProcess::Start(c.args);
    ASSERT_TRUE(server) << StartFailure();
    // Warnings come before serving begins, so before this request's line.
    ASSERT_TRUE(Get(server->port(), "/"));
    // The reply can arrive before the log has been read from the process. Once this request's line
    // is there, the warnings logged before it are there too.
    ASSERT_TRUE(server->WaitForOutput("not a valid path: /\n"));
    std::vector<std::string> warnings;
    const std::string out = server->Output();
    for (std::size_t start = 0; start < out.size();) {
      const auto end = out.find('\n', start);
      std::smatch m;
      const std::string line = out.substr(start, end - start);
      if (std::regex_match(line, m, warn)) warnings.push_back(m[1]);
      start = end + 1;
    }
    EXPECT_EQ(warnings, c.warnings) << out;
  }
}

// One server over a small root for the request tests.
constexpr std::string_view kGuide =
    "# Guide\n\nIntro *text*.\n\n- one\n- two\n\n| A | B |\n|:--|--:|\n| 1 | 2 |\n\n"
    "<script>alert(1)</script>\n";

// Starting a process for each test would be slow to no purpose, so the suite shares one. Its
// output keeps growing across the tests: a test that looks for a log line needs text that no other
// test produces, such as a file name of its own.
class ServerRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir;
    root_->Write("empty.md", "");
    root_->Write("中文.md", "");
    root_->Write("docs/guide.markdown", kGuide);
    // Ownership passes to the raw static pointer, which stays null when the start failed.
    // TearDownTestSuite deletes it, the server before the directory it reads from.
    server_ = ServerProcess::Start({"-root", root_->path()}).release();
    ASSERT_TRUE(server_) << StartFailure();
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  // A fatal failure in SetUp keeps the test body from running, so no body dereferences a null
  // server_.
  void SetUp() override { ASSERT_TRUE(server_); }
  // Pass head as true for a HEAD request: its reply announces a Content-Length but has no body to
  // wait for.
  static std::optional<HttpReply> send(std::string_view bytes, bool head = false) {
    return Exchange(server_->port(), bytes, head);
  }

  static TempDir* root_;
  static ServerProcess* server_;
};
TempDir* ServerRequests::root_ = nullptr;
ServerProcess* ServerRequests::server_ = nullptr;

TEST_F(ServerRequests, ConvertedDocumentBetweenShellAndClosingText) {
  auto get = send("GET /docs/guide.markdown HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status_line, "HTTP/1.1 200 OK");
  std::string expected;
  // The expected page is put together from the same shell and conversion functions, so this
  // comparison checks how the server joins them: title from the file name without its directory,
  // then the fragment, then the closing tags. The fixed strings below check the fragment itself.
  page::AppendPageShell(expected, "guide.markdown");
  expected += markdown::Markdown(kGuide);
  expected += "</article></body></html>";
  EXPECT_EQ(get->body, expected);
  // The fragment is the sanitized conversion: anchor, list, table, no script.
  EXPECT_NE(get->body.find("<h1><a name=\"guide\" class=\"anchor\" href=\"#guide\""),
            std::string::npos);
  EXPECT_NE(get->body.find("<th align=\"left\">A</th>"), std::string::npos);
  // The word occurs only in the script of kGuide, so its absence shows that the script's text went
  // along with its tags. The page shell must not contain it either.
  EXPECT_EQ(get->body.find("alert"), std::string::npos);
}

TEST_F(ServerRequests, DocumentPageAndItsHead) {
  auto get = send("GET /empty.md HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status_line, "HTTP/1.1 200 OK");
  // Comparing the first element also fixes the position: Content-Type leads the headers.
  EXPECT_EQ(get->headers[0],
            (std::pair<std::string, std::string>{"Content-Type", "text/html;charset=UTF-8"}));
  EXPECT_EQ(get->Header("Content-Length"), std::to_string(get->body.size()));
  EXPECT_TRUE(get->body.starts_with("\n<!--\n"));
  EXPECT_TRUE(get->body.ends_with("style=\"padding: 30px;\"></article></body></html>"));

  auto head = send("HEAD /empty.md HTTP/1.1\r\nHost: h\r\n\r\n", true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(head->Header("Content-Length"), get->Header("Content-Length"));
  EXPECT_EQ(head->body, "");

  auto post = send("POST /empty.md HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n\r\nbody");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, get->body);
}

TEST_F(ServerRequests, PipelinedKeepAliveThenMalformedAndOversized) {
  RawConnection c(server_->port());
  // All four requests go out in one write, and the replies have to come back in the same order.
  // The chunked body must be read to its end, or its remains would be taken for the start of the
  // HEAD request.
  ASSERT_TRUE(
      c.Send("GET /empty.md HTTP/1.1\r\nHost: h\r\n\r\n"
             "POST /empty.md HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: "
             "chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"
             "HEAD /empty.md HTTP/1.1\r\nHost: h\r\n\r\n"
             "GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto get = c.ReadReply();
  auto post = c.ReadReply();
  auto head = c.ReadReply(true);
  auto refused = c.ReadReply();
  ASSERT_TRUE(get && post && head && refused);
  EXPECT_EQ(get->status(), 200);
  EXPECT_EQ(post->body, get->body);
  EXPECT_EQ(head->Header("Content-Length"), get->Header("Content-Length"));
  EXPECT_EQ(refused->status(), 406);

  // The 406 before this left the connection open, so it can be used again. A header line without a
  // colon gets a 400, after which the server closes.
  ASSERT_TRUE(c.Send("GET /empty.md HTTP/1.1\r\nHost: h\r\nBroken header\r\n\r\n"));
  auto bad = c.ReadReply();
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->raw.substr(0, bad->raw.find("Date:")),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n");
  EXPECT_TRUE(c.PeerClosed());

  RawConnection big(server_->port());
  // The header name alone is 1,048,576 bytes long. Whether Send succeeds is not checked, because
  // the server may answer and close before it has taken everything.
  big.Send("GET /empty.md HTTP/1.1\r\nHost: h\r\n" + std::string(1 << 20, 'x') + ": y\r\n\r\n");
  auto too_large = big.ReadReply();
  ASSERT_TRUE(too_large);
  EXPECT_EQ(too_large->status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(big.PeerClosed());
  EXPECT_TRUE(Get(server_->port(), "/empty.md"));
}

TEST_F(ServerRequests, InvalidPathGets406WithTheExactBody) {
  auto reply = send("GET /favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "HTTP/1.1 406 Not Acceptable");
  EXPECT_EQ(reply->Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply->Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply->body, "[inkfold] client:127.0.0.1, not a valid path: /favicon.ico\n");
  EXPECT_TRUE(server_->WaitForOutput("\x1b[31mERROR\x1b[0m\tpage/render_handler.cpp:"));
}

TEST_F(ServerRequests, UncleanPathsRedirectBeforeAnyHandler) {
  struct Case {
    std::string_view target, location;
  };
  // The query survives the redirect, and a directory route gains its slash. In the last case the
  // encoded CR and LF stay encoded; decoded, they would end the Location header early.
  for (const Case c : {Case{"//empty.md?x=1", "/empty.md?x=1"}, Case{"/a/../empty.md", "/empty.md"},
                       Case{"/assets", "/assets/"}, Case{"/./x%0D%0A.md", "/x%0D%0A.md"}}) {
    auto reply = send("GET " + std::string(c.target) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(reply) << c.target;
    EXPECT_EQ(reply->status_line, "HTTP/1.1 301 Moved Permanently") << c.target;
    EXPECT_EQ(reply->Header("Location"), c.location) << c.target;
  }
}

TEST_F(ServerRequests, ForwardedForAndRealIpNameTheClient) {
  struct Case {
    std::string_view headers, client;
  };
  for (const Case c : {Case{"X-Forwarded-For: 10.1.2.3, 203.0.113.7\r\n", "203.0.113.7"},
                       Case{"X-Forwarded-For: 10.1.2.3, 192.168.0.1\r\n", ""},
                       Case{"X-Forwarded-For: 10.1.2.3\r\nX-Real-Ip: proxy<&\r\n", "proxy<&"}}) {
    auto reply = Get(server_->port(), "/", c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "[inkfold] client:" + std::string(c.client) + ", not a valid path: /\n");
  }
}

TEST_F(ServerRequests, PercentEncodedIdeographsReadTheFileOfThatName) {
  // The six encoded bytes are the UTF-8 form of the two characters in the file name that
  // SetUpTestSuite wrote. Title and log both show them decoded.
  auto reply = Get(server_->port(), "/%E4%B8%AD%E6%96%87.md");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_NE(reply->body.find("<title>中文.md - Corvela Markdown Render</title>"),
            std::string::npos);
  EXPECT_TRUE(server_->WaitForOutput("reading file: /中文.md\n"));
}

TEST_F(ServerRequests, MissingFileLogsTheReadAndTheFailure) {
  auto reply = Get(server_->port(), "/nothing-here.md");
  ASSERT_TRUE(reply);
  // A document that cannot be read still gives status 200; the failure is told in the page body
  // and in the log.
  EXPECT_EQ(reply->status(), 200);
  const std::string message =
      "[inkfold] getLocalFile(): client:127.0.0.1, failed to get content of: "
      "/nothing-here.md, err: open " +
      root_->path() + "/nothing-here.md: no such file or directory";
  EXPECT_EQ(reply->body, "<pre>inkfold err:\n" + message + "</pre>");
  // The failure is logged after the read was announced, so once it shows up, both lines can be
  // looked up in one copy of the output.
  ASSERT_TRUE(server_->WaitForOutput(message + "\n"));
  const std::string out = server_->Output();
  EXPECT_TRUE(std::regex_match(
      lineOf(out, "reading file: /nothing-here.md"),
      std::regex(
          std::string(kTime) + "\\S+" + std::string(kInfo) +
          R"(page/local_source\.cpp:\d+\t\[inkfold\]getLocalFile\(\): client:127\.0\.0\.1, reading file: /nothing-here\.md)")));
  EXPECT_NE(lineOf(out, message).find("\t\x1b[31mERROR\x1b[0m\tpage/render_handler.cpp:"),
            std::string::npos);
}

TEST_F(ServerRequests, RequestValuesCannotForgeLogLines) {
  auto reply = Get(server_->port(), "/%0A2099-01-01T00:00:00.000Z%09%1B[34mINFO%1B[0m%09forged.txt",
                   "X-Real-Ip: 1.2.3.4\r\nX-Forwarded-For: 10.0.0.1\r\n");
  ASSERT_TRUE(reply);
  // The reply shows the path as decoded ...
  EXPECT_EQ(reply->body,
            "[inkfold] client:1.2.3.4, not a valid path: /\n2099-01-01T00:00:00.000Z\t"
            "\x1b[34mINFO\x1b[0m\tforged.txt\n");
  // ... the log line shows it escaped, on one line.
  ASSERT_TRUE(server_->WaitForOutput(
      "not a valid path: /\\n2099-01-01T00:00:00.000Z\\t\\x1b[34mINFO\\x1b[0m\\tforged.txt\n"));
  // The needle starts with a real line feed, so it would match only if the forged time began a
  // line of its own.
  EXPECT_EQ(server_->Output().find("\n2099-01-01"), std::string::npos);

  // A failure text built from the path is escaped in the log too.
  reply = Get(server_->port(), "/x.md", "X-Real-Ip: a\tb\r\nX-Forwarded-For: 10.0.0.1\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_TRUE(server_->WaitForOutput("client:a\\tb, failed to get content of: /x.md"));
}

TEST_F(ServerRequests, ConcurrentRequestsLogWholeLines) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop goes on changing it while the threads
    // run. Each client has its own connection and waits for a reply before its next request, so
    // its request 24 is the last one it causes to be logged.
    clients.emplace_back([t] {
      RawConnection c(server_->port());
      for (int i = 0; i < kEach; ++i) {
        c.Send("GET /t" + std::to_string(t) + "-" + std::to_string(i) +
               ".md HTTP/1.1\r\nHost: h\r\n\r\n");
        c.ReadReply();
      }
    });
  }
  for (auto& c : clients) c.join();
  // Threads finish in any order: wait for the last line of each.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(server_->WaitForOutput("/t" + std::to_string(t) + "-" + std::to_string(kEach - 1) +
                                       ".md: no such file or directory\n"));
  }
  // Every line but the empty one after the start line is one whole entry.
  const std::regex entry(std::string(kTime) +
                         R"(\S+\t\x1b\[3[14]m(INFO|ERROR)\x1b\[0m\t\S+:\d+\t\[inkfold\].*)");
  // A line still being read has no line feed yet; leave it out.
  std::string out = server_->Output();
  // When there is no line feed at all, rfind gives npos and adding 1 wraps to 0, which empties the
  // text. Afterwards each line ends in a line feed, so the find in the loop below always succeeds.
  out.resize(out.rfind('\n') + 1);
  int entries = 0;
  for (std::size_t start = 0; start < out.size();) {
    const auto end = out.find('\n', start);
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    EXPECT_TRUE(std::regex_match(line, entry)) << line;
    ++entries;
  }
  // Each request logs two lines, the read and its failure, and the start line adds one: 1 + 2 * 8
  // * 25 = 401. It is a lower bound because other tests log to the same server.
  EXPECT_GE(entries, 1 + 2 * kThreads * kEach);
}

TEST(ServerIpv6, LoopbackClientIsShownWithoutBrackets) {
  auto server = ServerProcess::Start({}, {}, "[::1]");
  // Machines without an IPv6 loopback cannot run this test, so a failed start skips it instead of
  // failing.
  if (!server) GTEST_SKIP() << "cannot listen on [::1]: " << StartFailure();
  RawConnection c(server->port(), "::1");
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto reply = c.ReadReply();
  ASSERT_TRUE(reply);
  // The first of the three colons belongs to "client:", the other two to the address ::1.
  EXPECT_EQ(reply->body, "[inkfold] client:::1, not a valid path: /\n");
}

// Idle keep-alive connections hold no thread: with 10,000 of them open a
// new client is still served.
TEST(SlowServerLoad, TenThousandIdleConnectionsDoNotBlockNewClients) {
  constexpr int kIdle = 10000;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < kIdle + 200) GTEST_SKIP() << "open-files hard limit too low";
  // Every connection takes a descriptor in this process and another in the server. The soft limit
  // is raised before the server starts, because a child process inherits the limits in force at
  // that moment.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  auto server = ServerProcess::Start();
  ASSERT_TRUE(server) << StartFailure();
  std::vector<RawConnection> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(server->port());
    ASSERT_TRUE(idle.back().connected()) << i;
    // Half of them mid-request, half between requests.
    if (i % 2 == 0) idle.back().Send("GET /a.md HTTP/1.1\r\nHost");
  }
  auto reply = Get(server->port(), "/");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 406);
  // The first idle connection is still alive and answered when it finishes.
  ASSERT_TRUE(idle.front().Send(": x\r\n\r\n"));
  auto late = idle.front().ReadReply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status(), 200);
}

}  // namespace
}  // namespace inkfold::testing

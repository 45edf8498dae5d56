// End-to-end: SIGTERM, SIGINT, SIGHUP and SIGQUIT stop the server cleanly,
// also as process 1 of a PID namespace; SIGUSR1 and SIGUSR2 change nothing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

struct Launch {
  const char* name;
  std::vector<std::string> launcher;
};

const Launch kLaunches[] = {
    {"plain", {}},
    {"process 1", {"unshare", "--pid", "--fork", "--kill-child"}},
};

struct StopSignal {
  int signal;
  const char* name;
};

const StopSignal kStopSignals[] = {
    {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

bool unsharePermitted() {
  static const bool permitted = std::system("unshare --pid --fork true >/dev/null 2>&1") == 0;
  return permitted;
}

// The process's id in its own PID namespace (the last NSpid field).
std::string innermostPid(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("NSpid:", 0) == 0) return line.substr(line.find_last_of(" \t") + 1);
  }
  return "";
}

// True once connecting to `port` is refused: the listener is closed.
bool waitUntilRefused(std::uint16_t port) {
  for (int i = 0; i < 2000; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(fd);
    if (rc != 0) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A request whose body is still to come; once "100 Continue" is back, the
// server has the request in hand and counts it as in flight.
constexpr std::string_view kHalfRequest =
    "POST /doc.md HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";

class Shutdown : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(const Launch& launch) {
    if (!launch.launcher.empty() && !unsharePermitted()) return nullptr;
    root_.Write("doc.md", "# Doc\n");
    return ServerProcess::Start({"-root", root_.path()}, {}, "127.0.0.1", launch.launcher);
  }
  TempDir root_;
};

TEST_F(Shutdown, StopSignalLetsRequestsInFlightFinishThenExitsZero) {
  for (const Launch& launch : kLaunches) {
    for (const auto& [signal, name] : kStopSignals) {
      SCOPED_TRACE(std::string(launch.name) + ", " + name);
      auto server = start(launch);
      if (!server && !launch.launcher.empty()) GTEST_SKIP() << "unshare is not permitted here";
      ASSERT_TRUE(server) << StartFailure();
      ASSERT_TRUE(server->WaitForOutput("started"));
      if (!launch.launcher.empty()) {
        ASSERT_EQ(innermostPid(server->pid()), "1");
      }

      RawConnection idle(server->port());
      ASSERT_TRUE(idle.Send("GET /doc.md HTTP/1.1\r\nHost: h\r\n\r\n"));
      ASSERT_TRUE(idle.ReadReply());
      RawConnection busy(server->port());
      ASSERT_TRUE(busy.Send(kHalfRequest));
      auto go_on = busy.ReadReply();
      ASSERT_TRUE(go_on);
      ASSERT_EQ(go_on->status(), 100);

      server->Signal(signal);
      // Accepting stops and the idle connection is closed...
      EXPECT_TRUE(waitUntilRefused(server->port()));
      EXPECT_TRUE(idle.PeerClosed());
      // ...while the request in flight is answered, with the close announced.
      ASSERT_TRUE(busy.Send("body"));
      auto reply = busy.ReadReply();
      ASSERT_TRUE(reply) << server->Output();
      EXPECT_EQ(reply->status(), 200);
      EXPECT_EQ(reply->Header("Connection"), "close");
      EXPECT_NE(reply->body.find("<h1"), std::string::npos);
      busy.ShutdownSend();

      EXPECT_EQ(server->WaitForExit(), 0);
      // The line says how long the drain took, and names no limit it did not reach.
      EXPECT_TRUE(std::regex_search(
          server->Output(), std::regex(std::string("\t\\[inkfold\\] server stopped on ") + name +
                                       ": drained in \\d+ms, 1 requests in flight finished\n")))
          << server->Output();
      EXPECT_EQ(server->ErrorOutput(), "");
    }
  }
}

// A page that goes out while it is converted is a reply in flight like any
// other: a stop lets it finish, then closes the connection.
TEST_F(Shutdown, AStreamedPageInFlightFinishes) {
  std::string doc;
  while (doc.size() < (8u << 20)) {
    doc += "## Heading\n\nSome *text* and [a link](http://example.com/).\n\n";
    doc += "```go\nfunc f() int { return 1 }\n```\n\n";
  }
  root_.Write("huge.md", doc);
  auto server = start(kLaunches[0]);
  ASSERT_TRUE(server) << StartFailure();
  RawConnection c(server->port());
  ASSERT_TRUE(c.Send("GET /huge.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Unread, the page cannot all be out yet: it is larger than what the
  // sockets buffer.
  ASSERT_TRUE(server->WaitForOutput("reading file: /huge.md"));
  server->Signal(SIGTERM);
  auto reply = c.ReadReply(false, 120s);
  ASSERT_TRUE(reply) << server->Output();
  EXPECT_EQ(reply->status(), 200);
  EXPECT_GT(reply->body.size(), doc.size());
  EXPECT_TRUE(reply->body.ends_with("</article></body></html>"));
  EXPECT_TRUE(c.PeerClosed());
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_NE(server->Output().find("ms, 1 requests in flight finished\n"), std::string::npos)
      << server->Output();
}

// A request that never finishes holds the drain to its limit; the line then
// names the limit and what it cut.
TEST_F(Shutdown, TheLimitCutsWhatIsUnfinishedAndTheLineSaysSo) {
  auto server = start(kLaunches[0]);
  ASSERT_TRUE(server) << StartFailure();
  RawConnection busy(server->port());
  ASSERT_TRUE(busy.Send(kHalfRequest));
  ASSERT_TRUE(busy.ReadReply());
  server->Signal(SIGTERM);
  EXPECT_EQ(server->WaitForExit(), 0);
  EXPECT_TRUE(std::regex_search(
      server->Output(),
      std::regex("\t\\[inkfold\\] server stopped on SIGTERM: drained in \\d+ms, 0 requests in "
                 "flight finished, 1 connections closed unfinished at the 10s limit\n")))
      << server->Output();
  EXPECT_TRUE(busy.PeerClosed());
}

// A log rotation's SIGUSR1 (or SIGUSR2) is noted and changes nothing: the
// server goes on serving, and a stop signal after it still drains.
TEST_F(Shutdown, UserSignalsAreLoggedAndIgnored) {
  for (const Launch& launch : kLaunches) {
    SCOPED_TRACE(launch.name);
    auto server = start(launch);
    if (!server && !launch.launcher.empty()) GTEST_SKIP() << "unshare is not permitted here";
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("started"));
    RawConnection c(server->port());
    for (const auto& [signal, name] : {std::pair{SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}}) {
      server->Signal(signal);
      ASSERT_TRUE(server->WaitForOutput(std::string(name) + " received and ignored\n"))
          << server->Output();
      EXPECT_TRUE(std::regex_search(
          server->Output(),
          std::regex(std::string("\x1b\\[34mINFO\x1b\\[0m\t[^\t\n]+\t\\[inkfold\\] ") + name +
                     " received and ignored\n")))
          << server->Output();
      ASSERT_TRUE(c.Send("GET /doc.md HTTP/1.1\r\nHost: h\r\n\r\n"));
      auto reply = c.ReadReply();
      ASSERT_TRUE(reply) << name;
      EXPECT_EQ(reply->status(), 200);
    }
    server->Signal(SIGTERM);
    EXPECT_EQ(server->WaitForExit(), 0);
    EXPECT_NE(server->Output().find("server stopped on SIGTERM: "), std::string::npos)
        << server->Output();
  }
}

TEST_F(Shutdown, SecondSignalExitsAtOnce) {
  for (const Launch& launch : kLaunches) {
    SCOPED_TRACE(launch.name);
    auto server = start(launch);
    if (!server && !launch.launcher.empty()) GTEST_SKIP() << "unshare is not permitted here";
    ASSERT_TRUE(server) << StartFailure();
    ASSERT_TRUE(server->WaitForOutput("started"));
    // A request that never finishes would hold the drain for its full limit.
    RawConnection busy(server->port());
    ASSERT_TRUE(busy.Send(kHalfRequest));
    ASSERT_TRUE(busy.ReadReply());

    server->Signal(SIGTERM);
    ASSERT_TRUE(waitUntilRefused(server->port()));
    server->Signal(SIGINT);
    EXPECT_EQ(server->WaitForExit(), 128 + SIGINT);
    EXPECT_EQ(server->Output().find("server stopped"), std::string::npos) << server->Output();
    EXPECT_TRUE(busy.PeerClosed());
  }
}

}  // namespace
}  // namespace inkfold::testing

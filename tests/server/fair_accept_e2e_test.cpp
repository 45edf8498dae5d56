// End-to-end: a server busy with slow conversions, or with clients that do
// not read their pages, still accepts and answers a newcomer.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/one_cpu.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// A document whose conversion takes tens of milliseconds.
std::string slowDocument() {
  std::string text;
  for (int i = 0; text.size() < 512 * 1024; ++i) {
    text += "## Part " + std::to_string(i) + "\n\nSome *emphasis*, `code` and a [link](/x" +
            std::to_string(i) +
            ") in a paragraph.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
  }
  return text;
}

// Starts the server with one usable CPU: one event-loop thread and one
// worker, so every conversion waits for the one before it.
std::unique_ptr<ServerProcess> startOnOneCpu(const std::string& root) {
  testing::OneCpu one;  // the child inherits the mask
  if (!one.ok()) return nullptr;
  return ServerProcess::Start({"-root", root});
}

TEST(FairAccept, NewcomerIsAnsweredBeforeSlowPagesQueuedAheadOfIt) {
  TempDir root;
  root.Write("slow.md", slowDocument());
  auto server = startOnOneCpu(root.path());
  ASSERT_TRUE(server) << StartFailure();

  // Many connections, each asking for the slow page.
  constexpr int kSlow = 8;
  std::vector<RawConnection> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(server->port());
    ASSERT_TRUE(slow.back().connected());
    ASSERT_TRUE(slow.back().Send("GET /slow.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  }

  // A newcomer after them gets the stylesheet while pages are still due.
  RawConnection newcomer(server->port());
  ASSERT_TRUE(newcomer.connected());
  ASSERT_TRUE(newcomer.Send("GET /assets/gfm.css HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto css = newcomer.ReadReply();
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status(), 200);
  int pending = 0;
  for (const RawConnection& c : slow) pending += c.HasInput() ? 0 : 1;
  EXPECT_GT(pending, 0) << "the stylesheet came after every slow page";

  // And every slow connection is accepted and answered in the end.
  for (RawConnection& c : slow) {
    auto page = c.ReadReply(false, 120s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status(), 200);
    EXPECT_NE(page->body.find("<h2"), std::string::npos);
  }
}

// A client with a tiny receive buffer that asks for `target` and then
// reads nothing.
class Hanger {
 public:
  Hanger(std::uint16_t port, std::string_view target) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
  }
  ~Hanger() { close(fd_); }
  Hanger(const Hanger&) = delete;
  Hanger& operator=(const Hanger&) = delete;

  bool ok() const { return ok_; }
  // Waits for the first bytes of the reply, up to a minute.
  bool ReplyBegun() const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 60'000) == 1;
  }
  // The server has not closed: the page is still on its way.
  bool StillOpen() const {
    char byte;
    return recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

TEST(FairAccept, ClientsThatDoNotReadTheirPagesHoldUpNoOtherPage) {
  TempDir root;
  // Pages far larger than what the sockets' buffers hold between server and
  // client, so that each reply stops for its client.
  std::string large = slowDocument();
  while (large.size() < 6 * 1024 * 1024) large += large;
  root.Write("large.md", large);
  root.Write("small.md", slowDocument().substr(0, 40 * 1024));
  auto server = startOnOneCpu(root.path());  // one worker
  ASSERT_TRUE(server) << StartFailure();

  std::vector<std::unique_ptr<Hanger>> hangers;
  for (int i = 0; i < 3; ++i) {
    hangers.push_back(std::make_unique<Hanger>(server->port(), "/large.md"));
    ASSERT_TRUE(hangers.back()->ok());
  }
  for (const auto& h : hangers) ASSERT_TRUE(h->ReplyBegun());

  // A document converted on the worker is answered while they hang.
  RawConnection newcomer(server->port());
  ASSERT_TRUE(newcomer.Send("GET /small.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto page = newcomer.ReadReply(false, 120s);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status(), 200);
  EXPECT_TRUE(page->body.ends_with("</html>"));
  for (const auto& h : hangers) EXPECT_TRUE(h->StillOpen());
}

}  // namespace
}  // namespace inkfold::testing

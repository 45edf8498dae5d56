// End-to-end: pages too large to hold whole go out while they are
// converted, framed for each kind of request, and are the same page that a
// whole conversion makes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/data_server.h"
#include "support/expected_page.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// A document of about `bytes` whose page is larger still: headings with
// anchors, a list, a table and highlighted code.
std::string largeDocument(std::size_t bytes) {
  std::string doc;
  for (int i = 0; doc.size() < bytes; ++i) {
    doc += "## Section " + std::to_string(i) + "\n\nSome *text* with a [link](http://example.com/";
    doc += std::to_string(i) + ") and `code`.\n\n- one\n- two\n  - nested\n\n";
    doc += "| a | b |\n|---|---|\n| 1 | 2 |\n\n```go\nfunc f() int { return 1 }\n```\n\n";
  }
  return doc;
}

constexpr std::string_view kSmall = "# Small\n\nA page that keeps its length.\n";

class LargePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    big_ = new std::string(largeDocument(1600 * 1024));
    huge_ = new std::string(largeDocument(8 << 20));
    root_ = new TempDir();
    root_->Write("big.md", *big_);
    root_->Write("huge.md", *huge_);
    root_->Write("small.md", std::string(kSmall));
    big_page_ = new std::string(ExpectedPage("big.md", *big_));
  }
  static void TearDownTestSuite() {
    delete big_page_;
    delete root_;
    delete huge_;
    delete big_;
  }
  void SetUp() override {
    server_ = ServerProcess::Start({"-root", root_->path()});
    ASSERT_TRUE(server_) << StartFailure();
  }
  // Nothing on standard error: no sanitizer report, no stray message.
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->ErrorOutput(), "");
    }
  }

  static std::string* big_;
  static std::string* huge_;
  static std::string* big_page_;
  static TempDir* root_;
  std::unique_ptr<ServerProcess> server_;
};
std::string* LargePage::big_ = nullptr;
std::string* LargePage::huge_ = nullptr;
std::string* LargePage::big_page_ = nullptr;
TempDir* LargePage::root_ = nullptr;

TEST_F(LargePage, GoesOutChunkedAndTheConnectionCarriesOn) {
  ASSERT_GT(big_page_->size(), 2u << 20);
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send("GET /big.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto reply = c.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->Header("Content-Type"), "text/html;charset=UTF-8");
  EXPECT_EQ(reply->Header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(reply->HasHeader("Content-Length"));
  EXPECT_FALSE(reply->HasHeader("Connection"));
  EXPECT_TRUE(reply->HasHeader("Date"));
  EXPECT_TRUE(reply->body == *big_page_) << reply->body.size() << " vs " << big_page_->size();
  EXPECT_TRUE(reply->raw.ends_with("\r\n0\r\n\r\n"));

  // The next request on the connection is answered; a small page keeps its
  // length.
  ASSERT_TRUE(c.Send("GET /small.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto small = c.ReadReply();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->status(), 200);
  EXPECT_EQ(small->Header("Content-Length"), std::to_string(small->body.size()));
  EXPECT_FALSE(small->HasHeader("Transfer-Encoding"));
  EXPECT_EQ(small->body, ExpectedPage("small.md", kSmall));
}

TEST_F(LargePage, Http10GetsItCloseDelimited) {
  for (const std::string_view request :
       {"GET /big.md HTTP/1.0\r\n\r\n", "GET /big.md HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"}) {
    RawConnection c(server_->port());
    ASSERT_TRUE(c.Send(request));
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_FALSE(reply->HasHeader("Transfer-Encoding"));
    EXPECT_FALSE(reply->HasHeader("Content-Length"));
    EXPECT_TRUE(reply->body == *big_page_) << reply->body.size() << " vs " << big_page_->size();
  }
}

TEST_F(LargePage, HeadGetsTheLengthOfTheGetAndNoBody) {
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send("HEAD /big.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto reply = c.ReadReply(/*head_request=*/true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  EXPECT_EQ(reply->Header("Content-Length"), std::to_string(big_page_->size()));
  EXPECT_FALSE(reply->HasHeader("Transfer-Encoding"));
  // No body bytes: the next reply follows the head at once.
  ASSERT_TRUE(c.Send("GET /small.md HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto next = c.ReadReply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, ExpectedPage("small.md", kSmall));
}

// Connects, asks for `target`, reads a little of the reply, and closes.
void readALittleAndLeave(std::uint16_t port, std::string_view target) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  char buffer[16384];
  ASSERT_GT(recv(fd, buffer, sizeof buffer, MSG_WAITALL), 0);
  close(fd);
}

TEST_F(LargePage, AClientThatLeavesMidPageHarmsNothing) {
  for (int i = 0; i < 3; ++i) readALittleAndLeave(server_->port(), "/huge.md");
  auto reply = Get(server_->port(), "/big.md");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->body == *big_page_);
}

// A document fetched from a data server, gzip-compressed, larger than the
// blocks its body is gathered in.
TEST(LargePageHttpMode, AFetchedDocumentIsJoinedWholeAndStreamed) {
  const std::string doc = largeDocument(9 << 20);
  DataServer data([&](const SeenRequest&) { return DataReply().Body(doc).Gzip(); });
  auto server = ServerProcess::Start({"-mode", "http", "-dataserver", data.Base()});
  ASSERT_TRUE(server) << StartFailure();
  auto reply = Get(server->port(), "/fetched.md");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("Transfer-Encoding"), "chunked");
  const std::string page = ExpectedPage("fetched.md", doc);
  EXPECT_TRUE(reply->body == page) << reply->body.size() << " vs " << page.size();
  EXPECT_EQ(server->ErrorOutput(), "");
}

}  // namespace
}  // namespace inkfold::testing

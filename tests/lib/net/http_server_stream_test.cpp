// Replies sent while their handler makes them: how they end when the
// handler fails, the client leaves, or the server stops.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <thread>

#include "lib/net/http_server.h"
#include "support/raw_client.h"

namespace inkfold::net {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

std::atomic<bool> endless_stopped = false;
std::atomic<int> waits_gone = 0;

// "/pieces": three pieces, streamed. "/throw": one piece, then a failure.
// "/endless": pieces until the stream refuses one. "/wait": waits a while,
// then says whether the client had gone by then.
boost::asio::awaitable<void> handler(const Request& request, Response& response) {
  if (request.path == "/wait") {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 100ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const bool gone = request.client_gone != nullptr && request.client_gone->fired();
    if (gone) ++waits_gone;
    response.Write(gone ? "gone" : "here");
    co_return;
  }
  ReplyStream* stream = response.stream();
  response.Write("head piece;");
  if (!co_await stream->Start(response)) co_return;
  std::string piece;
  if (request.path == "/pieces") {
    piece = "second;";
    co_await stream->Write(piece);
    piece = "third";
    co_await stream->Write(piece);
  } else if (request.path == "/throw") {
    piece = "piece";
    co_await stream->Write(piece);
    throw std::runtime_error("failed after the head");
  } else if (request.path == "/endless") {
    do {
      piece.assign(64 * 1024, 'x');
    } while (co_await stream->Write(piece));
    endless_stopped = true;
  }
}

class StreamedReply : public ::testing::Test {
 protected:
  void SetUp() override {
    endless_stopped = false;
    auto listening = HttpServer::Listen("127.0.0.1:0", handler);
    ASSERT_TRUE(listening.ok());
    server_ = std::move(listening.value());
    serving_ = std::thread([this] { server_->Serve(2); });
  }
  void TearDown() override {
    if (server_) server_->Stop();
    serving_.join();
  }

  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

TEST_F(StreamedReply, PiecesGoOutChunkedThenTheConnectionCarriesOn) {
  RawConnection c(server_->port());
  ASSERT_TRUE(
      c.Send("GET /pieces HTTP/1.1\r\nHost: h\r\n\r\nGET /pieces HTTP/1.1\r\nHost: h\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "head piece;second;third");
    EXPECT_TRUE(
        reply->raw.ends_with("\r\n\r\nb\r\nhead piece;\r\n7\r\nsecond;\r\n5\r\nthird\r\n0\r\n\r\n"))
        << reply->raw;
  }
  // HEAD: the head alone, and the connection carries on.
  ASSERT_TRUE(c.Send("HEAD /pieces HTTP/1.1\r\nHost: h\r\n\r\nGET /pieces HTTP/1.0\r\n\r\n"));
  auto head = c.ReadReply(/*head_request=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("Transfer-Encoding"), "chunked");
  const std::string rest = c.ReadUntilClose();
  EXPECT_TRUE(rest.ends_with("Connection: close\r\n\r\nhead piece;second;third")) << rest;
}

TEST_F(StreamedReply, AFailureAfterTheHeadCutsTheReplyShort) {
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"));
  const std::string raw = c.ReadUntilClose();
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n5\r\npiece\r\n")) << raw;
}

TEST_F(StreamedReply, AClientThatLeavesStopsTheHandler) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server_->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  constexpr std::string_view kRequest = "GET /endless HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(kRequest.size()));
  char buffer[4096];
  ASSERT_GT(recv(fd, buffer, sizeof buffer, MSG_WAITALL), 0);
  close(fd);
  for (int i = 0; i < 2000 && !endless_stopped; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(endless_stopped);
  auto reply = testing::Get(server_->port(), "/pieces");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "head piece;second;third");
}

// While a handler waits, the bytes of a next request leave the client
// there, and a client that closes is gone.
TEST_F(StreamedReply, AWaitingHandlerSeesTheClientGoAndStay) {
  constexpr std::string_view kWait = "GET /wait HTTP/1.1\r\nHost: h\r\n\r\n";
  waits_gone = 0;
  RawConnection c(server_->port());
  // The next request comes while the first one's handler waits.
  ASSERT_TRUE(c.Send(kWait));
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(c.Send(kWait));
  for (int i = 0; i < 2; ++i) {
    auto reply = c.ReadReply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->body, "here") << i;
  }
  {
    // A client that closes as soon as its request is sent.
    RawConnection leaving(server_->port());
    ASSERT_TRUE(leaving.Send(kWait));
  }
  for (int i = 0; i < 2000 && waits_gone == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(waits_gone, 1);
}

// A reply held up by a client that reads nothing is cut at the limit; the
// handler waiting to hand on its next piece holds no thread.
TEST_F(StreamedReply, AStopCutsAReplyThatCannotFinish) {
  RawConnection c(server_->port());
  ASSERT_TRUE(c.Send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Once the head is in, the handler is writing.
  for (int i = 0; i < 4000 && !c.HasInput(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(c.HasInput());
  server_->Shutdown(50ms);
  serving_.join();
  serving_ = std::thread([] {});
  EXPECT_EQ(server_->drain_report().cut, 1u);
}

}  // namespace
}  // namespace inkfold::net

// The server's clean stop and its worker threads, in the test process.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <stdexcept>
#include <thread>

#include "lib/net/http_server.h"
#include "lib/net/workers.h"
#include "support/raw_client.h"

namespace inkfold::net {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

// "/hold" keeps the event loop's thread until `released`.
std::atomic<bool> holding = false;
std::atomic<bool> released = false;

// "/work" says whether the work ran on another thread than the handler;
// "/fail" throws from the work.
boost::asio::awaitable<void> handler(const Request& request, Response& response) {
  if (request.path == "/hold") {
    holding = true;
    while (!released) std::this_thread::sleep_for(1ms);
  }
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id work_thread;
  co_await RunOnWorkers([&] {
    work_thread = std::this_thread::get_id();
    if (request.path == "/fail") throw std::runtime_error("work failed");
  });
  const bool same_thread = std::this_thread::get_id() == loop_thread;
  response.Write(work_thread != loop_thread ? "elsewhere" : "in place");
  response.Write(same_thread ? "" : " (resumed on another loop thread)");
}

// The four body bytes are promised but held back, which keeps the request open until a test sends
// them.
constexpr std::string_view kHalfRequest =
    "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";

// Serve runs on its own thread, so a test can call Shutdown while it is serving. That thread
// writes failure_, so read it only after waitForServe has joined.
class ServerShutdown : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listening = HttpServer::Listen("127.0.0.1:0", handler);
    ASSERT_TRUE(listening.ok());
    server_ = std::move(listening.value());
    // One loop thread, so that resuming on "another" loop thread cannot be.
    serving_ = std::thread([this] { failure_ = server_->Serve(1); });
  }
  void TearDown() override {
    // A test may already have destroyed the server to drop its connections.
    if (server_) server_->Stop();
    serving_.join();
  }
  // Waits until Serve has returned.
  void waitForServe() {
    serving_.join();
    // TearDown joins serving_ again, and joining a thread twice throws, so an empty thread takes
    // its place.
    serving_ = std::thread([] {});
  }
  // A connection with a request the server is reading the body of.
  RawConnection busyConnection() {
    RawConnection c(server_->port());
    EXPECT_TRUE(c.Send(kHalfRequest));
    // The interim reply proves that the server has taken in the headers, so a Shutdown called
    // after this finds the connection busy.
    auto go_on = c.ReadReply();
    EXPECT_TRUE(go_on && go_on->status() == 100);
    return c;
  }

  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
  std::optional<Error> failure_;
};

TEST_F(ServerShutdown, HeavyWorkRunsOnWorkersAndFailuresComeBack) {
  auto reply = testing::Get(server_->port(), "/work");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "elsewhere");
  reply = testing::Get(server_->port(), "/fail");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 500);
}

TEST_F(ServerShutdown, IdleCloseAtOnceAndBusyFinish) {
  RawConnection idle(server_->port());
  ASSERT_TRUE(idle.Send("GET /work HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(idle.ReadReply());
  RawConnection busy = busyConnection();

  server_->Shutdown(60s);
  // Checked while the busy request still lacks its body, so the idle close cannot have waited for
  // it.
  EXPECT_TRUE(idle.PeerClosed());
  ASSERT_TRUE(busy.Send("body"));
  auto reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  // The request did not ask for a close; the server announces it because the stop began before
  // this reply was made.
  EXPECT_EQ(reply->Header("Connection"), "close");
  EXPECT_EQ(reply->body, "elsewhere");
  busy.ShutdownSend();

  waitForServe();
  EXPECT_FALSE(failure_);
  // Two connections were open, but the idle one does not count as finished.
  EXPECT_EQ(server_->drain_report().finished, 1u);
  EXPECT_EQ(server_->drain_report().cut, 0u);
}

// A request whose bytes have arrived on an idle connection when the stop
// begins is answered, saying the connection closes, not dropped.
TEST_F(ServerShutdown, ARequestAlreadySentOnAnIdleConnectionIsAnswered) {
  RawConnection kept(server_->port());
  ASSERT_TRUE(kept.Send("GET /work HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(kept.ReadReply());
  // The loop is held while the next request arrives and the stop begins.
  RawConnection holder(server_->port());
  ASSERT_TRUE(holder.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  while (!holding) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(kept.Send("GET /work HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::this_thread::sleep_for(20ms);  // (only lets the bytes cross loopback)
  server_->Shutdown(60s);
  released = true;

  for (RawConnection* c : {&kept, &holder}) {
    auto reply = c->ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->Header("Connection"), "close");
    EXPECT_TRUE(c->PeerClosed());
  }
  waitForServe();
  EXPECT_EQ(server_->drain_report().finished, 2u);
}

TEST_F(ServerShutdown, WhatIsStillBusyAtTheLimitIsCut) {
  RawConnection busy = busyConnection();
  server_->Shutdown(50ms);
  waitForServe();
  EXPECT_FALSE(failure_);
  EXPECT_EQ(server_->drain_report().finished, 0u);
  EXPECT_EQ(server_->drain_report().cut, 1u);
  server_.reset();  // drops the connection
  EXPECT_TRUE(busy.PeerClosed());
}

TEST_F(ServerShutdown, WithoutConnectionsServeReturnsAtOnce) {
  server_->Shutdown(60s);
  waitForServe();
  EXPECT_FALSE(failure_);
  EXPECT_EQ(server_->drain_report().finished, 0u);
}

TEST(RunOnWorkers, OutsideAServerRunsInPlace) {
  boost::asio::io_context loop;
  // The handler takes both objects by reference, so they must outlive loop.run().
  const Request request;
  Response response;
  boost::asio::co_spawn(loop, handler(request, response), [](std::exception_ptr) {});
  loop.run();
  EXPECT_EQ(response.BodyString(), "in place");
}

}  // namespace
}  // namespace inkfold::net

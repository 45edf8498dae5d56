#pragma once
// The project's own HTTP server run in the test process on a free loopback
// port, with any handler: a stand-in data server, or a harness for the
// server layer itself. Stopped and joined when the object goes away.
//
//   TestHttpServer data([](const net::Request& r, net::Response& w) -> awaitable<void> {
//     w.Write("# doc");
//     co_return;
//   });
//   std::string base = "http://127.0.0.1:" + std::to_string(data.port()) + "/";

#include <cstdint>
#include <memory>
#include <thread>

#include "lib/net/http.h"
#include "lib/net/http_server.h"

namespace inkfold::testing {

class TestHttpServer {
 public:
  // Listens on 127.0.0.1 (an ephemeral port) and serves on `threads` threads.
  explicit TestHttpServer(net::Handler handler, unsigned threads = 2);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
};

}  // namespace inkfold::testing

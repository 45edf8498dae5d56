/*
 * Runs Serve on a background thread from construction until destruction.
 */
#include "support/test_http_server.h"

#include <stdexcept>

namespace inkfold::testing {

TestHttpServer::TestHttpServer(net::Handler handler, unsigned threads) {
  auto server = net::HttpServer::Listen("127.0.0.1:0", std::move(handler));
  // A listen failure throws here, before any thread has started.
  if (!server.ok()) throw std::runtime_error(server.error().message());
  server_ = std::move(server.value());
  thread_ = std::thread([this, threads] { server_->Serve(threads); });
}

TestHttpServer::~TestHttpServer() {
  // Stop must come first, because join waits for Serve to return.
  server_->Stop();
  thread_.join();
}

}  // namespace inkfold::testing

#pragma once
// Internal to the HTTP server: the reply stream a connection hands its
// handlers, which writes a reply while the handler makes it.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <string>
#include <vector>

#include "lib/net/http.h"

namespace inkfold::net::detail {

// A reply sent while its handler makes it (see ReplyStream). Everything
// here runs on the connection's loop: the handler's coroutine hands the
// pieces over and waits, suspended, for the write before each; the writes
// go out as the client reads. Framing (RFC 9112 sections 6 and 7.1):
// chunked coding for HTTP/1.1, the end of the connection for HTTP/1.0, and
// for HEAD the head alone (RFC 9110 section 9.3.2). One per connection,
// used by each of its requests in turn.
class StreamingReply final : public ReplyStream {
 public:
  explicit StreamingReply(boost::asio::ip::tcp::socket& socket);

  // Before the handler runs.
  void Prepare(bool http10, bool head_request, bool keep_alive, const std::atomic<bool>* closing,
               CancelSignal* client_gone);

  boost::asio::awaitable<bool> Start(Response& response) override;
  boost::asio::awaitable<bool> Write(std::string& piece) override;

  // Waits until no write is out.
  boost::asio::awaitable<void> Drain();

  bool started() const { return started_; }
  // Whether the head said the connection closes after this reply.
  bool closes() const { return closes_; }
  // Whether every write went out and nothing cut the reply.
  bool Whole() const { return !broken_; }
  // Whether the body ends with a last chunk.
  bool EndsWithLastChunk() const { return chunked_ && with_body_; }

  // Ready for the connection's next request; a large piece buffer is not
  // kept by an idle connection.
  void Reset();

 private:
  // Writes buffers_.
  void send();
  // The client has gone: a write still waiting for it is given up.
  void cut();

  boost::asio::ip::tcp::socket& socket_;
  // Set by Prepare for each request.
  bool http10_ = false;
  bool head_request_ = false;
  bool keep_alive_ = false;
  const std::atomic<bool>* closing_ = nullptr;
  CancelSignal* client_gone_ = nullptr;
  // Fixed by Start for the reply.
  bool with_body_ = false;
  bool chunked_ = false;
  bool closes_ = false;

  bool started_ = false;
  bool in_flight_ = false;          // a write is out
  bool broken_ = false;             // a write failed or the client went
  boost::asio::steady_timer wake_;  // cancelled when a write is done
  std::string head_;                // the reply head or a chunk's size line
  std::string piece_;               // the piece being written
  std::vector<boost::asio::const_buffer> buffers_;
};

}  // namespace inkfold::net::detail

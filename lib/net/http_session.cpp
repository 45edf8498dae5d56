// A connection's session: the coroutine that reads each request's head
// and body, runs the handler while watching for the client going away,
// writes the reply (whole, or streamed as it is made), and rejects
// malformed requests with an error reply before a lingering close.
// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <sys/socket.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/container/small_vector.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "lib/log/log.h"
#include "lib/net/error_reply.h"
#include "lib/net/http_server_internal.h"
#include "lib/net/http_wire.h"
#include "lib/text/ascii.h"

// g++ 12 reports a mismatched new and delete in Asio's coroutine frames
// whenever it inlines a frame's allocation but not its release (both sides
// are the same recycling allocator); which frames it inlines changes with
// any edit of this file, so the false report is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace inkfold::net::detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string endpointText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

// The most a single read of a connection takes in.
constexpr std::size_t kReadSize = 64 * 1024;

// Writes `response` in one gathered write and returns whether the
// connection may carry on. `head` is scratch space for the reply head, kept
// by the connection so that its storage serves every reply.
asio::awaitable<bool> writeResponse(tcp::socket& socket, const Response& response,
                                    bool head_request, detail::ConnectionHeader connection,
                                    std::string& head) {
  head.clear();
  detail::AppendResponseHead(head, response, head_request, connection, std::time(nullptr));
  boost::container::small_vector<asio::const_buffer, 8> buffers;
  buffers.emplace_back(asio::buffer(head));
  if (!head_request && detail::StatusAllowsBody(response.status())) {
    response.ForEachPiece(
        [&](std::string_view piece) { buffers.emplace_back(asio::buffer(piece)); });
  }
  error_code ec;
  co_await asio::async_write(socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// After the last reply: stop sending, then read and drop what the client
// still sends (for at most a second or 1 MiB), so that closing does not
// reset the connection before the client has read the reply.
asio::awaitable<void> lingeringClose(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor());
  timer.expires_after(std::chrono::seconds(1));
  timer.async_wait([&socket](const error_code& wait_ec) {
    if (!wait_ec) {
      error_code ignored;
      socket.cancel(ignored);
    }
  });
  std::array<char, 4096> scratch;
  std::size_t total = 0;
  while (total < (1u << 20)) {
    const std::size_t n = co_await socket.async_read_some(
        asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    total += n;
  }
  timer.cancel();
  socket.close(ec);
}

asio::awaitable<void> errorAndClose(tcp::socket& socket, unsigned status, std::string_view text) {
  Response response;
  ErrorReply(response, text, status);
  std::string head;
  if (co_await writeResponse(socket, response, false, detail::ConnectionHeader::kClose, head)) {
    co_await lingeringClose(socket);
  }
}

// While a handler runs, nothing else reads the connection: this watches it
// for the client closing, and fires the request's signal when it does.
// Bytes of a next request end the watch; the client is still there. The
// wait is registered only once the handler has let go of the loop: a
// handler that answers without waiting could never see the signal fire, so
// its request costs no registration with the reactor and no cancellation.
// One serves all requests of a connection in turn; a number per request
// keeps what was left waiting for an earlier one from acting on a later.
class ClientWatch : public std::enable_shared_from_this<ClientWatch> {
 public:
  explicit ClientWatch(tcp::socket& socket) : socket_(socket) {}

  // Runs on the connection's loop, before the handler; `signal` is the
  // request's.
  void Start(const std::shared_ptr<CancelSignal>& signal) {
    signal_ = signal;
    active_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this(), request = ++request_] {
      if (self->active_ && self->request_ == request) self->arm();
    });
  }
  // Ends the watch; the socket is used by the connection again.
  void Stop() {
    active_ = false;
    if (!armed_) return;
    armed_ = false;
    error_code ignored;
    socket_.cancel(ignored);
  }

 private:
  // A receive that peeks: tried at once, and else left waiting without the
  // reactor being asked again for the socket (a wait would be, each time).
  void arm() {
    armed_ = true;
    socket_.async_receive(
        asio::buffer(&peeked_, 1), tcp::socket::message_peek,
        [self = shared_from_this(), request = request_](const error_code& ec, std::size_t n) {
          self->ready(ec, n, request);
        });
  }

  // Runs on the connection's loop, so it never meets the connection's
  // own reads; `active_` tells whether the socket is still ours to touch.
  // Bytes of a next request end the watch; the end of the stream or a
  // failed connection is the client gone.
  void ready(const error_code& ec, std::size_t n, std::uint64_t request) {
    if (!active_ || request != request_ || ec == asio::error::operation_aborted) return;
    armed_ = false;
    if (!ec && n > 0) return;
    signal_->Fire();
  }

  tcp::socket& socket_;
  std::shared_ptr<CancelSignal> signal_;
  std::uint64_t request_ = 0;  // numbers the requests watched
  bool active_ = false;
  bool armed_ = false;  // a receive is waiting
  char peeked_ = 0;     // its byte, which stays in the socket
};

// After the handler of a reply that went out while it was made: waits for
// its last write, then ends it whole, or cut short by closing when the
// handler failed or a write did. True when the connection carries on.
asio::awaitable<bool> endStreamedReply(HttpServer::State* state, Connection& connection,
                                       ClientWatch& watch, bool failed) {
  // Stopping the watch cancels what runs on the socket: the last write
  // must be done first.
  StreamingReply& stream = connection.stream;
  co_await stream.Drain();
  error_code ec;
  watch.Stop();
  bool whole = !failed && stream.Whole();
  if (whole && stream.EndsWithLastChunk()) {
    // RFC 9112 section 7.1: the last chunk, with no trailer section.
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    co_await asio::async_write(connection.socket, asio::buffer(kLastChunk),
                               asio::redirect_error(asio::use_awaitable, ec));
    whole = !ec;
  }
  const bool closes = stream.closes();
  stream.Reset();
  if (!whole) {
    error_code ignored;
    connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
    connection.socket.close(ignored);
    co_return false;
  }
  if (connection.closing) CountDrained(state);
  if (closes || connection.closing) {
    co_await lingeringClose(connection.socket);
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> rejectAndClose(tcp::socket& socket, unsigned status) {
  switch (status) {
    case 431:
      co_await errorAndClose(socket, 431, "431 Request Header Fields Too Large");
      break;
    case 501:
      co_await errorAndClose(socket, 501, "501 Not Implemented");
      break;
    default:
      co_await errorAndClose(socket, 400, "400 Bad Request");
      break;
  }
}

// One connection: requests are read, answered and written in order until
// the client closes, asks to close, or sends something malformed. Nothing
// after a rejected head is read as a request.
asio::awaitable<void> session(HttpServer::State* state, std::shared_ptr<Connection> connection,
                              const Handler& handler) {
  tcp::socket& socket = connection->socket;
  struct Unregister {
    HttpServer::State* state;
    const std::shared_ptr<Connection>& connection;
    ~Unregister() { CloseConnection(state, connection); }
  } unregister{state, connection};

  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string remote = endpointText(peer);
  socket.set_option(tcp::no_delay(true), ec);

  boost::beast::flat_buffer buffer;
  std::string head;
  head.reserve(256);
  // Made once for the connection's requests: the watch, and the signal
  // while it has not fired (one that has is replaced for the next request).
  const auto watch = std::make_shared<ClientWatch>(socket);
  auto client_gone = std::make_shared<CancelSignal>();
  for (;;) {
    // Between requests the connection is idle: a stop closes it at once.
    if (buffer.size() == 0) {
      if (connection->closing) co_return;
      // Reading, not only waiting for readiness: a read after one that
      // emptied the socket goes straight to the reactor's queue, where a
      // wait would have to re-register the socket first.
      connection->idle = true;
      std::size_t n;
      // A stop cancels the wait of an idle connection; a request that came
      // in meanwhile is still read and answered.
      do {
        n = co_await socket.async_read_some(
            buffer.prepare(boost::beast::read_size(buffer, kReadSize)),
            asio::redirect_error(asio::use_awaitable, ec));
      } while (ec == asio::error::operation_aborted && connection->closing &&
               detail::BytesWaiting(socket));
      connection->idle = false;
      if (ec) co_return;
      buffer.commit(n);
    }
    // A head that is already in the buffer is parsed here; only one that
    // is not whole yet needs the reading loop (which would otherwise post
    // its completion, as it never completes in place).
    detail::RequestParser parser;
    buffer.consume(parser.put(buffer.data(), ec));
    if (ec == http::error::need_more || (!ec && !parser.is_header_done())) {
      co_await http::async_read_header(socket, buffer, parser,
                                       asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) {
      if (const unsigned status = detail::RejectionStatus(ec)) {
        co_await rejectAndClose(socket, status);
      }
      co_return;
    }
    const detail::HeadCheck check = detail::CheckRequestHead(parser);
    if (check.status != 0) {
      co_await rejectAndClose(socket, check.status);
      co_return;
    }
    Request& request = parser.request();
    request.remote_address = remote;
    const bool head_request = request.method == http::verb::head;
    const bool keep_alive = parser.keep_alive() && !check.close_after;
    const bool http10 = parser.version() < 11;

    // The body is read and dropped before the handler runs.
    if (!parser.is_done()) {
      const auto expect = request.headers[http::field::expect];
      if (!http10 &&
          text::EqualsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(kContinue),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
      }
      co_await http::async_read(socket, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (const unsigned status = detail::RejectionStatus(ec)) {
          co_await rejectAndClose(socket, status);
        }
        co_return;
      }
    }

    Response response;
    bool failed = false;
    bool streamed = false;
    // OPTIONS * asks about the server as a whole: 200 and no body, no
    // routing (RFC 9110 section 9.3.7).
    if (request.path != "*") {
      if (client_gone->fired()) {
        client_gone = std::make_shared<CancelSignal>();
      } else {
        client_gone->Clear();  // what the last request may have left set
      }
      request.client_gone = client_gone;
      connection->stream.Prepare(http10, head_request, keep_alive, &connection->closing,
                                 client_gone.get());
      response.SetStream(&connection->stream);
      watch->Start(client_gone);
      try {
        co_await handler(request, response);
      } catch (const std::exception& e) {
        log::Error("[inkfold] handler failed for " + log::Escaped(request.path) + ": " +
                   log::Escaped(e.what()));
        failed = true;
      } catch (...) {
        failed = true;
      }
      streamed = connection->stream.started();
      if (streamed) {
        if (!co_await endStreamedReply(state, *connection, *watch, failed)) co_return;
      } else {
        watch->Stop();
      }
    }
    if (streamed) {
      if (buffer.size() != 0) co_await asio::post(socket.get_executor(), asio::use_awaitable);
      continue;
    }
    if (failed) {
      co_await errorAndClose(socket, 500, "500 Internal Server Error");
      co_return;
    }

    // A stopping server closes after this reply and says so.
    const bool draining = connection->closing;
    const bool last = !keep_alive || draining;
    const auto connection_header = last     ? detail::ConnectionHeader::kClose
                                   : http10 ? detail::ConnectionHeader::kKeepAlive
                                            : detail::ConnectionHeader::kNone;
    if (!co_await writeResponse(socket, response, head_request, connection_header, head)) {
      co_return;
    }
    if (draining) CountDrained(state);
    if (last) {
      co_await lingeringClose(socket);
      co_return;
    }
    // A pipelined request already read waits its turn behind the other
    // connections instead of holding this thread.
    if (buffer.size() != 0) co_await asio::post(socket.get_executor(), asio::use_awaitable);
  }
}

}  // namespace

// Starts the coroutine of a connection just accepted on `loop`. (Kept out
// of line: inlined into the accept coroutine, g++ 12 sees a mismatched new
// and delete in the coroutine frames.)
[[gnu::noinline]] void StartSession(HttpServer::State* state, tcp::socket socket, Loop& loop) {
  auto connection = OpenConnection(state, std::move(socket), loop);
  if (connection == nullptr) return;
  auto executor = connection->socket.get_executor();
  asio::co_spawn(executor, session(state, std::move(connection), state->handler),
                 [](std::exception_ptr) {});
}

}  // namespace inkfold::net::detail

#include "lib/net/http_server.h"

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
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
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/log/log.h"
#include "lib/net/cpu_count.h"
#include "lib/net/error_reply.h"
#include "lib/net/http_wire.h"
#include "lib/net/streaming_reply.h"
#include "lib/net/workers.h"
#include "lib/text/ascii.h"

// g++ 12 reports a mismatched new and delete in Asio's coroutine frames
// whenever it inlines a frame's allocation but not its release (both sides
// are the same recycling allocator); which frames it inlines changes with
// any edit of this file, so the false report is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace inkfold::net {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The OS text of `ec` in the style of the rest of the message: lower case.
std::string causeText(const error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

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

// Accept failures that leave the listener usable: out of descriptors or
// memory, or a connection that died in the backlog.
bool temporaryAcceptError(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return true;
  switch (ec.value()) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
      return false;
    default:
      return true;
  }
}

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

// One event loop: an io_context run by a single thread. Each connection
// lives on one loop for its whole life, so its completions run on the
// thread that saw them ready, without a hand-over to another thread or a
// strand to keep them in order.
struct Loop {
  // Before the context: the connections it drops as it goes count down here.
  std::atomic<std::size_t> connections = 0;  // open on this loop
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

// One open connection as the server tracks it for a clean stop. The socket
// is touched only on the thread of the connection's loop.
struct Connection {
  Connection(tcp::socket s, Loop& l) : socket(std::move(s)), loop(l), stream(socket) {}
  tcp::socket socket;
  Loop& loop;
  std::atomic<bool> idle = false;     // waiting for the first byte of a next request
  std::atomic<bool> closing = false;  // the server is stopping: close after this reply
  detail::StreamingReply stream;      // a reply sent while it is made
};

// Counts a reply sent while the server was stopping.
void countDrained(HttpServer::State* state);

// Registers a new connection; null when the server is already stopping.
std::shared_ptr<Connection> openConnection(HttpServer::State* state, tcp::socket socket,
                                           Loop& loop);
void closeConnection(HttpServer::State* state, const std::shared_ptr<Connection>& connection);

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
class ClientWatch : public std::enable_shared_from_this<ClientWatch> {
 public:
  ClientWatch(tcp::socket& socket, std::shared_ptr<CancelSignal> signal)
      : socket_(socket), signal_(std::move(signal)) {}

  // Runs on the connection's loop, before the handler.
  void Start() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->active_) self->arm();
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
  void arm() {
    armed_ = true;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& ec) { self->ready(ec); });
  }

  // Runs on the connection's loop, so it never meets the connection's
  // own reads; `active_` tells whether the socket is still ours to touch.
  void ready(const error_code& ec) {
    if (!active_ || ec) return;
    armed_ = false;
    char byte;
    const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      arm();
      return;
    }
    signal_->Fire();
  }

  tcp::socket& socket_;
  std::shared_ptr<CancelSignal> signal_;
  bool active_ = true;
  bool armed_ = false;  // a wait is registered
};

// After the handler of a reply that went out while it was made: waits for
// its last write, then ends it whole, or cut short by closing when the
// handler failed or a write did. True when the connection carries on.
asio::awaitable<bool> endStreamedReply(HttpServer::State* state, Connection& connection,
                                       ClientWatch& watch, bool failed) {
  // Stopping the watch cancels what runs on the socket: the last write
  // must be done first.
  detail::StreamingReply& stream = connection.stream;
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
  if (connection.closing) countDrained(state);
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
    ~Unregister() { closeConnection(state, connection); }
  } unregister{state, connection};

  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  const std::string remote = endpointText(peer);
  socket.set_option(tcp::no_delay(true), ec);

  boost::beast::flat_buffer buffer;
  std::string head;
  head.reserve(256);
  for (;;) {
    // Between requests the connection is idle: a stop closes it at once.
    if (buffer.size() == 0) {
      if (connection->closing) co_return;
      // Reading, not only waiting for readiness: a read after one that
      // emptied the socket goes straight to the reactor's queue, where a
      // wait would have to re-register the socket first.
      connection->idle = true;
      const std::size_t n = co_await socket.async_read_some(
          buffer.prepare(boost::beast::read_size(buffer, kReadSize)),
          asio::redirect_error(asio::use_awaitable, ec));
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
      connection->stream.Prepare(http10, head_request, keep_alive, &connection->closing,
                                 request.client_gone.get());
      response.SetStream(&connection->stream);
      auto watch = std::make_shared<ClientWatch>(socket, request.client_gone);
      watch->Start();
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
    if (draining) countDrained(state);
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

struct HttpServer::State {
  Handler handler;  // outlives the connections in the loops
  std::string address;

  // Declared before the contexts: connections leave the registry while the
  // contexts are destroyed.
  std::mutex lock;  // guards what follows, up to the contexts
  std::optional<Error> failure;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  bool serving = false;
  bool stopping = false;
  DrainReport drain;

  // The listener has a loop and a thread of its own, so accepting never
  // waits behind request work.
  asio::io_context accept_context;
  tcp::acceptor acceptor{accept_context};
  // The connections' event loops, one per serving thread: made by Listen
  // for every usable CPU, brought to the thread count by Serve, and kept
  // running by their `work` until serving ends.
  std::vector<std::unique_ptr<Loop>> loops;
  std::optional<asio::steady_timer> drain_deadline;  // on the first loop
};

namespace {

asio::awaitable<void> acceptLoop(HttpServer::State* state);

// Ends Serve; called with `state->lock` held.
void endServing(HttpServer::State* state) {
  if (!state->serving) return;
  state->serving = false;
  for (auto& loop : state->loops) {
    loop->work.reset();
    loop->context.stop();
  }
  state->accept_context.stop();
}

std::shared_ptr<Connection> openConnection(HttpServer::State* state, tcp::socket socket,
                                           Loop& loop) {
  auto connection = std::make_shared<Connection>(std::move(socket), loop);
  std::lock_guard lock(state->lock);
  if (state->stopping) return nullptr;
  state->connections.emplace(connection.get(), connection);
  ++loop.connections;
  return connection;
}

void countDrained(HttpServer::State* state) {
  std::lock_guard lock(state->lock);
  ++state->drain.finished;
}

void closeConnection(HttpServer::State* state, const std::shared_ptr<Connection>& connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(state->lock);
  state->connections.erase(connection.get());
  --connection->loop.connections;
  if (state->stopping && state->connections.empty()) endServing(state);
}

}  // namespace

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  // Connections still open are coroutine frames owned by the loops;
  // destroying them closes their sockets.
  Stop();
}

std::uint16_t HttpServer::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

void HttpServer::Stop() {
  std::lock_guard lock(state_->lock);
  state_->stopping = true;
  endServing(state_.get());
  // Also before Serve runs: it then returns at once.
  for (auto& loop : state_->loops) loop->context.stop();
  state_->accept_context.stop();
}

void HttpServer::Shutdown(std::chrono::milliseconds limit) {
  State* state = state_.get();
  std::lock_guard lock(state->lock);
  if (state->stopping) return;
  std::vector<std::shared_ptr<Connection>> open;
  state->stopping = true;
  for (auto& [key, weak] : state->connections) {
    if (auto connection = weak.lock()) {
      connection->closing = true;
      open.push_back(std::move(connection));
    }
  }
  if (open.empty() || state->loops.empty()) {
    endServing(state);
    return;
  }
  // What is still open at the limit is closed with the loops.
  state->drain_deadline.emplace(state->loops.front()->context, limit);
  state->drain_deadline->async_wait([state](const error_code& ec) {
    if (ec) return;
    std::lock_guard held(state->lock);
    state->drain.cut = state->connections.size();
    endServing(state);
  });
  // No new connections.
  asio::post(state->accept_context, [state] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
  // Idle connections close now; busy ones after their reply, as the session
  // checks `closing` before it waits again. Posted with the lock held, so
  // Serve cannot return (and the server go) before this is done.
  for (auto& connection : open) {
    asio::post(connection->socket.get_executor(), [connection] {
      if (connection->idle) {
        error_code ignored;
        connection->socket.cancel(ignored);
      }
    });
  }
}

HttpServer::DrainReport HttpServer::drain_report() const {
  std::lock_guard lock(state_->lock);
  return state_->drain;
}

namespace {

// Splits "host:port" ("[v6]:port" for IPv6); false when the port is missing
// or the host part holds stray colons.
bool splitHostPort(std::string_view address, std::string& host, std::string& port,
                   std::string& why) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    why = "missing port in address";
    return false;
  }
  std::string_view h = address.substr(0, colon);
  if (!h.empty() && h.front() == '[') {
    if (h.back() != ']') {
      why = "missing ']' in address";
      return false;
    }
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string_view::npos) {
    why = "too many colons in address";
    return false;
  }
  host = std::string(h);
  port = std::string(address.substr(colon + 1));
  return true;
}

Result<tcp::endpoint> resolveListenAddress(asio::io_context& io_context, std::string_view address,
                                           const std::string& where) {
  std::string host, port, why;
  if (!splitHostPort(address, host, port, why)) {
    return Error(where + ": address " + std::string(address) + ": " + why);
  }
  if (port.empty()) port = "0";

  unsigned short port_number = 0;
  if (port.find_first_not_of("0123456789") == std::string::npos) {
    if (port.size() > 5 || std::stoul(port) > 65535) {
      return Error(where + ": address " + port + ": invalid port");
    }
    port_number = static_cast<unsigned short>(std::stoul(port));
  } else {
    servent entry{};
    servent* found = nullptr;
    char scratch[1024];
    if (getservbyname_r(port.c_str(), "tcp", &entry, scratch, sizeof scratch, &found) != 0 ||
        found == nullptr) {
      return Error(where + ": lookup tcp/" + port + ": unknown port");
    }
    port_number = ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  if (host.empty()) return tcp::endpoint(tcp::v6(), port_number);

  // Host names go through the resolver.
  tcp::resolver resolver(io_context);
  error_code ec;
  auto results = resolver.resolve(host, std::to_string(port_number),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || results.empty()) {
    return Error(where + ": lookup " + host + ": " + (ec ? causeText(ec) : "no such host"));
  }
  // Prefer IPv4, as a name such as "localhost" usually means 127.0.0.1.
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

std::optional<Error> bindAndListen(tcp::acceptor& acceptor, tcp::endpoint endpoint,
                                   const std::string& where) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec && endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
    // No IPv6 on this machine: all interfaces means all IPv4 interfaces.
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return Error(where + ": socket: " + causeText(ec));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return Error(where + ": bind: " + causeText(ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(where + ": listen: " + causeText(ec));
  return std::nullopt;
}

void recordAcceptFailure(HttpServer::State* state, const std::string& cause) {
  std::lock_guard lock(state->lock);
  if (state->stopping) return;
  state->failure = Error("accept tcp " + state->address + ": " + cause);
  state->stopping = true;
  endServing(state);
}

// Starts the coroutine of a connection just accepted on `loop`. (Kept out
// of line: inlined into the accept coroutine, g++ 12 sees a mismatched new
// and delete in the coroutine frames.)
[[gnu::noinline]] void startSession(HttpServer::State* state, tcp::socket socket, Loop& loop) {
  auto connection = openConnection(state, std::move(socket), loop);
  if (connection == nullptr) return;
  auto executor = connection->socket.get_executor();
  asio::co_spawn(executor, session(state, std::move(connection), state->handler),
                 [](std::exception_ptr) {});
}

// A new event loop, ready for sockets. They need its reactor, which Asio
// makes with the loop's first socket; made now, accepting never needs a
// descriptor for it (it might have none left then).
std::unique_ptr<Loop> makeLoop() {
  auto loop = std::make_unique<Loop>();
  { tcp::socket warm_up(loop->context); }
  return loop;
}

// The loop that takes the next connection: the one with the fewest open,
// the earliest of those on a tie, so connections spread evenly over the
// threads as they come and go.
Loop& quietestLoop(HttpServer::State* state) {
  Loop* best = state->loops.front().get();
  std::size_t fewest = best->connections;
  for (auto& loop : state->loops) {
    const std::size_t open = loop->connections;
    if (open < fewest) {
      best = loop.get();
      fewest = open;
    }
  }
  return *best;
}

// Waits until the listener is readable, then accepts everything queued
// until it would block, so a burst of connections is taken in one turn.
asio::awaitable<void> acceptLoop(HttpServer::State* state) {
  auto pause = std::chrono::milliseconds(0);
  error_code ec;
  state->acceptor.non_blocking(true, ec);
  for (;;) {
    co_await state->acceptor.async_wait(tcp::acceptor::wait_read,
                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (!ec) {
      for (;;) {
        Loop& loop = quietestLoop(state);
        tcp::socket socket = state->acceptor.accept(loop.context, ec);
        if (ec) break;
        pause = std::chrono::milliseconds(0);
        startSession(state, std::move(socket), loop);
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      std::lock_guard lock(state->lock);
      if (state->stopping) co_return;
    }
    if (!temporaryAcceptError(ec)) {
      recordAcceptFailure(state, causeText(ec));
      co_return;
    }
    // Out of descriptors and the like: wait a little, longer each time.
    pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                               : std::min(pause * 2, std::chrono::milliseconds(1000));
    asio::steady_timer timer(state->accept_context, pause);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(std::string_view address, Handler handler) {
  auto state = std::make_unique<State>();
  state->address = address.empty() ? ":80" : std::string(address);
  state->handler = std::move(handler);
  const std::string where = "listen tcp " + state->address;
  auto endpoint = resolveListenAddress(state->accept_context, state->address, where);
  if (!endpoint.ok()) return endpoint.error();
  if (auto failure = bindAndListen(state->acceptor, endpoint.value(), where)) return *failure;
  // The loops for serving on every usable CPU, made before anything is
  // accepted.
  for (unsigned i = UsableCpuCount(); i > 0; --i) state->loops.push_back(makeLoop());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::optional<Error> HttpServer::Serve(unsigned threads) {
  if (threads == 0) threads = UsableCpuCount();
  std::vector<asio::io_context*> contexts;
  {
    std::lock_guard lock(state_->lock);
    if (state_->stopping) return state_->failure;
    state_->serving = true;
    // One loop per thread: those that Listen made ready, fewer or more.
    state_->loops.resize(std::min<std::size_t>(state_->loops.size(), threads));
    while (state_->loops.size() < threads) state_->loops.push_back(makeLoop());
    for (auto& loop : state_->loops) {
      loop->work.emplace(loop->context.get_executor());
      contexts.push_back(&loop->context);
    }
  }
  // As many workers for heavy request work as event-loop threads, shared
  // by all loops.
  detail::StartWorkers(contexts, threads);
  asio::co_spawn(state_->accept_context, acceptLoop(state_.get()),
                 [state = state_.get()](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     recordAcceptFailure(state, e.what());
                   } catch (...) {
                     recordAcceptFailure(state, "unknown failure");
                   }
                 });
  std::thread accepting([this] { state_->accept_context.run(); });
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) {
    pool.emplace_back([this, i] { state_->loops[i]->context.run(); });
  }
  state_->loops.front()->context.run();
  for (auto& t : pool) t.join();
  accepting.join();
  // Connecting is refused from now on, not left waiting in the backlog.
  error_code ignored;
  state_->acceptor.close(ignored);
  detail::StopWorkers(contexts);
  std::lock_guard lock(state_->lock);
  return state_->failure;
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace inkfold::net

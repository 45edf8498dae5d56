#pragma once
// Internal to the HTTP server: the state its units share (the server's
// event loops, the open connections and the listener) and what each unit
// offers the others. The server state, the registry of connections and the
// drain live in http_server.cpp, the listener in http_listener.cpp, and a
// connection's session in http_session.cpp.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "lib/net/http.h"
#include "lib/net/http_server.h"
#include "lib/net/streaming_reply.h"

namespace inkfold::net {
namespace detail {

// One event loop: an io_context run by a single thread. Each connection
// lives on one loop for its whole life, so its completions run on the
// thread that saw them ready, without a hand-over to another thread or a
// strand to keep them in order.
struct Loop {
  // Before the context: the connections it drops as it goes count down here.
  std::atomic<std::size_t> connections = 0;  // open on this loop
  boost::asio::io_context context{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
};

// One open connection as the server tracks it for a clean stop. The socket
// is touched only on the thread of the connection's loop.
struct Connection {
  Connection(boost::asio::ip::tcp::socket s, Loop& l)
      : socket(std::move(s)), loop(l), stream(socket) {}
  boost::asio::ip::tcp::socket socket;
  Loop& loop;
  std::atomic<bool> idle = false;     // waiting for the first byte of a next request
  std::atomic<bool> closing = false;  // the server is stopping: close after this reply
  StreamingReply stream;              // a reply sent while it is made
};

// Whether bytes the connection has not read yet are waiting in `socket`.
inline bool BytesWaiting(boost::asio::ip::tcp::socket& socket) {
  char byte;
  return ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace detail

struct HttpServer::State {
  Handler handler;  // outlives the connections in the loops
  std::string address;

  // Declared before the contexts: connections leave the registry while the
  // contexts are destroyed.
  std::mutex lock;  // guards what follows, up to the contexts
  std::optional<Error> failure;
  std::unordered_map<detail::Connection*, std::weak_ptr<detail::Connection>> connections;
  bool serving = false;
  bool stopping = false;
  DrainReport drain;

  // The listener has a loop and a thread of its own, so accepting never
  // waits behind request work.
  boost::asio::io_context accept_context;
  boost::asio::ip::tcp::acceptor acceptor{accept_context};
  // The connections' event loops, one per serving thread: made by Listen
  // for every usable CPU, brought to the thread count by Serve, and kept
  // running by their `work` until serving ends.
  std::vector<std::unique_ptr<detail::Loop>> loops;
  std::optional<boost::asio::steady_timer> drain_deadline;  // on the first loop
};

namespace detail {

// The server state (http_server.cpp).

// A new event loop, ready for sockets. They need its reactor, which Asio
// makes with the loop's first socket; made now, accepting never needs a
// descriptor for it (it might have none left then).
std::unique_ptr<Loop> MakeLoop();

// Ends Serve; called with `state->lock` held.
void EndServing(HttpServer::State* state);

// Registers a new connection; null when the server is already stopping.
std::shared_ptr<Connection> OpenConnection(HttpServer::State* state,
                                           boost::asio::ip::tcp::socket socket, Loop& loop);
// Unregisters a connection (null: nothing); the last one to close while the
// server stops ends serving.
void CloseConnection(HttpServer::State* state, const std::shared_ptr<Connection>& connection);

// Counts a reply sent while the server was stopping.
void CountDrained(HttpServer::State* state);

// The listener (http_listener.cpp).

// Waits until the listener is readable, then accepts everything queued
// until it would block, so a burst of connections is taken in one turn.
boost::asio::awaitable<void> AcceptLoop(HttpServer::State* state);

// Accepting has failed for good: records why and ends serving.
void RecordAcceptFailure(HttpServer::State* state, const std::string& cause);

// The session (http_session.cpp).

// Starts the coroutine of a connection just accepted on `loop`.
void StartSession(HttpServer::State* state, boost::asio::ip::tcp::socket socket, Loop& loop);

}  // namespace detail
}  // namespace inkfold::net

#pragma once
// The HTTP/1.1 server: event-driven on one event loop (an io_context) per
// usable CPU, each run by its own thread and serving its share of the
// connections (a new one goes to the loop with the fewest), with as many
// worker threads for heavy request work (see RunOnWorkers) and a thread of
// its own for accepting, so that new connections are taken at once however
// busy the others keep it. Each
// connection is a coroutine that holds no thread while it waits, so idle
// keep-alive connections cost only their memory. There are no read, write,
// header or idle time-outs.
//
// Per connection: keep-alive and pipelined requests in order; request bodies
// are read and discarded; a malformed request line or header (a missing or
// repeated Host, a Transfer-Encoding that does not end in chunked included)
// gets 400, a transfer coding the server does not know 501, and a header
// section beyond 1 MiB 431, each followed by closing. OPTIONS * gets 200
// without a body and reaches no handler. A client that closes while its
// handler runs fires the request's client_gone signal. Every reply
// carries Date; replies whose status allows a body carry Content-Length,
// except those a handler sends while it makes them (Response::stream):
// chunked for HTTP/1.1, close-delimited for HTTP/1.0. A HEAD reply has the
// headers of the GET reply and no body. A stop (Shutdown) lets a streamed
// reply finish like any other reply in flight, and cuts it at the limit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "lib/base/error.h"
#include "lib/net/http.h"

namespace inkfold::net {

// Request header sections (request line included) longer than this get 431.
inline constexpr std::size_t kMaxHeaderBytes = 1 << 20;

class HttpServer {
 public:
  // Binds and listens on `address`, written "host:port". An empty host means
  // all interfaces; an empty address means port 80 on all interfaces; the
  // port may be a number or a service name. The failure text names the
  // address and the cause, e.g. "listen tcp 127.0.0.1:8002: bind: address
  // already in use".
  static Result<std::unique_ptr<HttpServer>> Listen(std::string_view address, Handler handler);

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (useful when `address` asked for port 0).
  std::uint16_t port() const;

  // Serves on `threads` event-loop threads, the calling one included (0:
  // one per usable CPU, see UsableCpuCount), until Stop() or Shutdown() or
  // accepting fails for good; then returns that failure, or nothing after
  // Stop() or Shutdown(). Temporary accept failures (such as running out of
  // file descriptors) only pause accepting.
  std::optional<Error> Serve(unsigned threads = 0);

  // Makes Serve return at once; safe from any thread. Open connections are
  // dropped when the server is destroyed.
  void Stop();

  // A clean stop; safe from any thread, and returns at once. Stops
  // accepting and closes idle connections (those with nothing of a next
  // request received); a connection busy with a request, or whose next
  // request has arrived, closes after its reply (which says "Connection:
  // close"). Serve
  // returns when the last connection has closed, or after `limit` with the
  // rest still open (they are dropped when the server is destroyed).
  void Shutdown(std::chrono::milliseconds limit);

  // After Serve has returned from a Shutdown(): how many replies were sent
  // after it began, and how many connections were still open at the limit.
  struct DrainReport {
    std::size_t finished = 0;
    std::size_t cut = 0;
  };
  DrainReport drain_report() const;

  struct State;  // internal

 private:
  explicit HttpServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Raises the soft limit on open files to the hard limit.
void RaiseOpenFileLimit();

}  // namespace inkfold::net

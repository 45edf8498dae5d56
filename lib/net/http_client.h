#pragma once
// The HTTP client: GET over libcurl's multi interface, driven by an Asio
// event loop on a thread of the client's own, or, for a coroutine on an
// event loop that runs its fetches itself (RunFetchesOnLoop), on that loop's
// thread. A waiting fetch holds no thread: the awaiting coroutine is
// suspended and resumed on its own executor when the exchange ends. Each
// libcurl handle is used on one thread only, so one client is safe to use
// from any number of threads and coroutines at once. Connections stay open
// in the client's cache (one per such loop, and one for the rest) and are
// reused across fetches.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/net/http.h"
#include "lib/net/proxy_rules.h"

namespace inkfold::net {

struct HttpClientOptions {
  // A connection attempt (name lookup and TCP connect) gives up after this.
  std::chrono::milliseconds connect_timeout{30'000};
  // The TLS handshake of an https connection gives up after this, counted
  // from the moment the TCP connection stands.
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  // Redirects followed; one more fails the fetch.
  int max_redirects = 10;
  // Bytes of bodies an event loop reads in one turn before it lets the
  // callers those replies resumed run: replies that come in a burst are
  // read in groups, each converted and written before the next is read.
  std::size_t burst_bytes = 128 * 1024;
  ProxyRules proxies;
};

struct HttpReply {
  unsigned status = 0;
  // The body of a 200 reply, unpacked when it came gzip-compressed. Every
  // other reply's body is left unread and its connection closed (a reply
  // that announces no body keeps its connection).
  std::string body;
  // Set when a 200 reply's body could not be read whole; `body` is then
  // empty.
  std::optional<Error> body_error;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  // Completes every fetch still in flight with an error, then stops.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET for `url`, sent with the client's User-Agent and
  // "Accept-Encoding: gzip" and no other chosen header. Bytes outside ASCII
  // in the URL's path, query or fragment (and blanks) go out percent-encoded
  // as UTF-8; everything else is sent as given. Redirects (301, 302, 303,
  // 307, 308) are followed to http and https URLs only.
  //
  // A failed exchange gives an Error whose text is "Get " + URL + ": " +
  // cause, where URL is the one concerned (the last one tried) with any
  // password shown as "***". The caller's execution context must outlive
  // the fetch; the coroutine resumes on its own executor.
  //
  // When `cancel` fires before the fetch ends, the exchange is dropped (its
  // connection closed) and the fetch fails at once with the cause
  // "canceled: the client closed its connection".
  boost::asio::awaitable<Result<HttpReply>> Get(std::string url,
                                                std::shared_ptr<CancelSignal> cancel = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Lets coroutines on `loop` fetch on the loop's own thread: each client
// then drives a libcurl multi handle there, with a pool of connections of
// its own, instead of handing every fetch to its thread and back. `loop`
// must be run by one thread for its whole life (an event loop of the
// server); its fetches are failed and its connections closed when it is
// destroyed, or when their client is.
void RunFetchesOnLoop(boost::asio::io_context& loop);

// Initialises libcurl once for the process; call it before serving starts,
// while only one thread runs. SharedHttpClient() calls it too.
void InitHttpClient();

// The one process-wide client, built on first use (proxies read from the
// environment then) and never destroyed.
HttpClient& SharedHttpClient();

// `url` as it goes out: bytes from 0x80 up and blanks after the authority
// percent-encoded, everything else unchanged.
std::string EncodeUrlForRequest(std::string_view url);

}  // namespace inkfold::net

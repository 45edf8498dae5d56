#pragma once
// A data server for tests: HTTP/1.1 on 127.0.0.1 (a free port), its own
// thread, every reply chosen by the test. It records what it was asked, and
// can hold replies back, compress them, break them off, or send only a head.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inkfold::testing {

struct DataReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool gzip = false;       // send the body gzip-compressed (Content-Encoding)
  bool hold = false;       // wait for Release() before answering
  bool truncate = false;   // announce 10 bytes more than sent, then close
  bool head_only = false;  // send the head (Content-Length included), then nothing

  DataReply& Status(unsigned s) {
    status = s;
    return *this;
  }
  DataReply& Body(std::string b) {
    body = std::move(b);
    return *this;
  }
  DataReply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  DataReply& Gzip() {
    gzip = true;
    return *this;
  }
  DataReply& Hold() {
    hold = true;
    return *this;
  }
  DataReply& Truncate() {
    truncate = true;
    return *this;
  }
  DataReply& HeadOnly() {
    head_only = true;
    return *this;
  }
};

struct SeenRequest {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  int connection = 0;  // the connection it came on, counted from 1

  // The value of header `name` (lower case), or empty.
  std::string Header(std::string_view name) const;
};

class DataServer {
 public:
  using Handler = std::function<DataReply(const SeenRequest&)>;

  // `handler` runs on the server's thread, one request at a time.
  explicit DataServer(Handler handler);
  ~DataServer();

  unsigned short port() const;
  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string Base() const;
  std::vector<SeenRequest> Requests() const;
  int Connections() const;
  // Lets every held reply go, and every later one at once.
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Accepts connections and never says a word.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  unsigned short port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A TCP socket bound to a free loopback port, which is put in `port`; -1
// when there is none.
int BindLoopback(unsigned short& port);

// A loopback port with nothing listening on it, kept so for the rest of the
// process.
unsigned short ClosedPort();

namespace detail {
template <class T>
boost::asio::awaitable<void> storeResult(boost::asio::awaitable<T> work, std::optional<T>* out) {
  out->emplace(co_await std::move(work));
}
}  // namespace detail

// Runs `work` on an event loop of its own, on this thread, to its end.
template <class T>
T RunToEnd(boost::asio::awaitable<T> work) {
  boost::asio::io_context ioc{1};
  std::optional<T> out;
  boost::asio::co_spawn(ioc, detail::storeResult(std::move(work), &out), boost::asio::detached);
  ioc.run();
  return std::move(*out);
}

}  // namespace inkfold::testing

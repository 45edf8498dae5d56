/*
 * Runs small loopback servers for tests, each with an io_context driven by one background thread.
 * An accept loop spawns a coroutine per connection, which reads a request, records it, asks the
 * test's handler for a reply and writes that reply out as raw bytes, so that it can also be
 * deliberately broken. Test threads reach the shared state through a mutex, atomics or work posted
 * to the loop. A second server accepts and stays mute, and plain socket helpers supply ports that
 * refuse connections.
 */
#include "support/data_server.h"

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace inkfold::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Adding 16 to the window bits makes zlib write a gzip wrapper instead of a zlib one. The output
// is sized by deflateBound, so a single Z_FINISH call can complete the stream.
std::string gzipped(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Port 0 lets the system pick a free one. This constructor also binds and listens, so the port is
// known and connectable before the loop's thread starts.
tcp::acceptor loopbackAcceptor(asio::io_context& ioc) {
  return tcp::acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
}

}  // namespace

// Compares exactly, which works for lower-case names because serve() lowers them when recording.
// Of repeated headers the first wins.
std::string SeenRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

struct DataServer::Impl {
  explicit Impl(Handler h) : handler(std::move(h)) {}

  asio::awaitable<void> accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(ioc, serve(std::move(socket), ++connections), asio::detached);
    }
  }

  // Serves one connection until it ends. When the peer closes, async_read throws; that ends the
  // coroutine, and asio::detached drops the exception.
  asio::awaitable<void> serve(tcp::socket socket, int connection) {
    // Lives outside the loop because a read may already take in bytes of the next request.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      co_await http::async_read(socket, buffer, request, asio::use_awaitable);
      SeenRequest seen;
      seen.target = std::string(request.target());
      seen.connection = connection;
      for (const auto& field : request) {
        std::string name(field.name_string());
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers.emplace_back(std::move(name), std::string(field.value()));
      }
      {
        // Recorded before the handler runs, so a test can see a request whose reply is still held.
        // The lock is gone by then, so the handler may call Requests() itself.
        std::lock_guard lock(mutex);
        requests.push_back(seen);
      }
      const DataReply reply = handler(seen);
      // Release() changes the flag on this same thread, so it cannot slip in between this check
      // and the start of the wait.
      if (reply.hold && !released) {
        try {
          // The timer never expires by itself; cancelling it throws here, and that is the normal
          // way out of a hold.
          co_await release_timer.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {
        }
      }
      const std::string body = reply.gzip ? gzipped(reply.body) : reply.body;
      std::string out =
          "HTTP/1.1 " + std::to_string(reply.status) + " " +
          std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
      for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
      if (reply.gzip) out += "Content-Encoding: gzip\r\n";
      if (reply.status != 204 && reply.status != 304) {
        // Counts the bytes sent, after any compression. Truncating a 5-byte body announces 15.
        out +=
            "Content-Length: " + std::to_string(body.size() + (reply.truncate ? 10 : 0)) + "\r\n";
      }
      out += "\r\n";
      if (reply.head_only) {
        co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
        // Parks the coroutine with the socket open, so the client sees neither a body nor a close
        // while the server lives.
        asio::steady_timer never(ioc, asio::steady_timer::time_point::max());
        co_await never.async_wait(asio::use_awaitable);
      }
      out += body;
      co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
      // Returning destroys the socket, which closes the connection and leaves a truncated reply
      // short.
      if (reply.truncate || !request.keep_alive()) co_return;
    }
  }

  Handler handler;
  // Declared before the acceptor and timer, which use it and so must be destroyed first.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{loopbackAcceptor(ioc)};
  asio::steady_timer release_timer{ioc, asio::steady_timer::time_point::max()};
  std::atomic<bool> released{false};
  std::atomic<int> connections{0};
  mutable std::mutex mutex;
  std::vector<SeenRequest> requests;
  std::thread thread;
};

DataServer::DataServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {
  // Spawned before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->ioc, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

DataServer::~DataServer() {
  // The pending accept would keep run() going forever, so stop first, then join before the state
  // is freed.
  impl_->ioc.stop();
  impl_->thread.join();
}

unsigned short DataServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string DataServer::Base() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<SeenRequest> DataServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int DataServer::Connections() const { return impl_->connections; }

void DataServer::Release() {
  // Posted because the timer is not thread-safe. The flag lets later replies skip the wait, and
  // cancel wakes all those already waiting.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->released = true;
    impl->release_timer.cancel();
  });
}

struct SilentServer::Impl {
  asio::awaitable<void> accept() {
    // Keeping the sockets holds the connections open; dropping one would close it, and the client
    // would notice.
    for (;;) held.push_back(co_await acceptor.async_accept(asio::use_awaitable));
  }

  asio::io_context ioc{1};
  tcp::acceptor acceptor{loopbackAcceptor(ioc)};
  std::vector<tcp::socket> held;
  std::thread thread;
};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->ioc, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

SilentServer::~SilentServer() {
  impl_->ioc.stop();
  impl_->thread.join();
}

unsigned short SilentServer::port() const { return impl_->acceptor.local_endpoint().port(); }

// Binds without listening. On success the caller owns the descriptor; on failure it is closed and
// `port` stays unchanged.
int BindLoopback(unsigned short& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

unsigned short ClosedPort() {
  // Bound and never listening: a connect is refused. The socket is never
  // closed, so no other program takes the port before the test uses it.
  unsigned short port = 0;
  if (BindLoopback(port) < 0) throw std::runtime_error("no loopback port to keep closed");
  return port;
}

}  // namespace inkfold::testing

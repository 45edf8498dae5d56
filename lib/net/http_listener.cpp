// The listener: the listen address resolved, bound and listened on, and
// the accept loop on a thread of its own, which hands each new connection
// to the event loop with the fewest.
// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <netdb.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/net/cpu_count.h"
#include "lib/net/http_server_internal.h"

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

// The loop that takes the next connection: the one with the fewest open,
// the earliest of those on a tie, so connections spread evenly over the
// threads as they come and go.
detail::Loop& quietestLoop(HttpServer::State* state) {
  detail::Loop* best = state->loops.front().get();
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

}  // namespace

namespace detail {

void RecordAcceptFailure(HttpServer::State* state, const std::string& cause) {
  std::lock_guard lock(state->lock);
  if (state->stopping) return;
  state->failure = Error("accept tcp " + state->address + ": " + cause);
  state->stopping = true;
  EndServing(state);
}

asio::awaitable<void> AcceptLoop(HttpServer::State* state) {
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
        StartSession(state, std::move(socket), loop);
      }
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      std::lock_guard lock(state->lock);
      if (state->stopping) co_return;
    }
    if (!temporaryAcceptError(ec)) {
      RecordAcceptFailure(state, causeText(ec));
      co_return;
    }
    // Out of descriptors and the like: wait a little, longer each time.
    pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                               : std::min(pause * 2, std::chrono::milliseconds(1000));
    asio::steady_timer timer(state->accept_context, pause);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace detail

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
  for (unsigned i = UsableCpuCount(); i > 0; --i) state->loops.push_back(detail::MakeLoop());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::uint16_t HttpServer::port() const {
  error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

}  // namespace inkfold::net

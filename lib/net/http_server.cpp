// The server's state: its event loops, the registry of open connections,
// Serve starting the threads, and the two ways to stop (Stop at once,
// Shutdown with a drain up to a limit, and its report).
#include "lib/net/http_server.h"

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/net/cpu_count.h"
#include "lib/net/http_client.h"
#include "lib/net/http_server_internal.h"
#include "lib/net/workers.h"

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

}  // namespace

namespace detail {

std::unique_ptr<Loop> MakeLoop() {
  auto loop = std::make_unique<Loop>();
  { tcp::socket warm_up(loop->context); }
  // A handler's fetches run on its connection's loop, as its reads do.
  RunFetchesOnLoop(loop->context);
  return loop;
}

void EndServing(HttpServer::State* state) {
  if (!state->serving) return;
  state->serving = false;
  for (auto& loop : state->loops) {
    loop->work.reset();
    loop->context.stop();
  }
  state->accept_context.stop();
}

std::shared_ptr<Connection> OpenConnection(HttpServer::State* state, tcp::socket socket,
                                           Loop& loop) {
  auto connection = std::make_shared<Connection>(std::move(socket), loop);
  std::lock_guard lock(state->lock);
  if (state->stopping) return nullptr;
  state->connections.emplace(connection.get(), connection);
  ++loop.connections;
  return connection;
}

void CountDrained(HttpServer::State* state) {
  std::lock_guard lock(state->lock);
  ++state->drain.finished;
}

void CloseConnection(HttpServer::State* state, const std::shared_ptr<Connection>& connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(state->lock);
  state->connections.erase(connection.get());
  --connection->loop.connections;
  if (state->stopping && state->connections.empty()) EndServing(state);
}

}  // namespace detail

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() {
  // Connections still open are coroutine frames owned by the loops;
  // destroying them closes their sockets.
  Stop();
}

void HttpServer::Stop() {
  std::lock_guard lock(state_->lock);
  state_->stopping = true;
  detail::EndServing(state_.get());
  // Also before Serve runs: it then returns at once.
  for (auto& loop : state_->loops) loop->context.stop();
  state_->accept_context.stop();
}

void HttpServer::Shutdown(std::chrono::milliseconds limit) {
  State* state = state_.get();
  std::lock_guard lock(state->lock);
  if (state->stopping) return;
  std::vector<std::shared_ptr<detail::Connection>> open;
  state->stopping = true;
  for (auto& [key, weak] : state->connections) {
    if (auto connection = weak.lock()) {
      connection->closing = true;
      open.push_back(std::move(connection));
    }
  }
  if (open.empty() || state->loops.empty()) {
    detail::EndServing(state);
    return;
  }
  // What is still open at the limit is closed with the loops.
  state->drain_deadline.emplace(state->loops.front()->context, limit);
  state->drain_deadline->async_wait([state](const error_code& ec) {
    if (ec) return;
    std::lock_guard held(state->lock);
    state->drain.cut = state->connections.size();
    detail::EndServing(state);
  });
  // No new connections.
  asio::post(state->accept_context, [state] {
    error_code ignored;
    state->acceptor.close(ignored);
  });
  // Idle connections close now; busy ones after their reply, as the session
  // checks `closing` before it waits again. A connection whose next request
  // has arrived is busy: it is answered, and closes after the reply. Posted
  // with the lock held, so Serve cannot return (and the server go) before
  // this is done.
  for (auto& connection : open) {
    asio::post(connection->socket.get_executor(), [connection] {
      if (connection->idle && !detail::BytesWaiting(connection->socket)) {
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

std::optional<Error> HttpServer::Serve(unsigned threads) {
  if (threads == 0) threads = UsableCpuCount();
  std::vector<asio::io_context*> contexts;
  {
    std::lock_guard lock(state_->lock);
    if (state_->stopping) return state_->failure;
    state_->serving = true;
    // One loop per thread: those that Listen made ready, fewer or more.
    state_->loops.resize(std::min<std::size_t>(state_->loops.size(), threads));
    while (state_->loops.size() < threads) state_->loops.push_back(detail::MakeLoop());
    for (auto& loop : state_->loops) {
      loop->work.emplace(loop->context.get_executor());
      contexts.push_back(&loop->context);
    }
  }
  // As many workers for heavy request work as event-loop threads, shared
  // by all loops.
  detail::StartWorkers(contexts, threads);
  asio::co_spawn(state_->accept_context, detail::AcceptLoop(state_.get()),
                 [state = state_.get()](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& e) {
                     detail::RecordAcceptFailure(state, e.what());
                   } catch (...) {
                     detail::RecordAcceptFailure(state, "unknown failure");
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

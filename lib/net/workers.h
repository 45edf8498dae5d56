#pragma once
// Worker threads for CPU-heavy request work. A handler that would hold an
// event-loop thread for long (converting a whole document) runs that part
// through RunOnWorkers: the event-loop threads stay free for accepting,
// reading and cheap replies, and the heavy parts of all connections queue
// in arrival order on the workers.

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <functional>
#include <span>

namespace inkfold::net {

// Runs `work` on the worker threads of the server whose event loop runs the
// calling coroutine, and resumes the caller on its own executor when `work`
// is done; an exception from `work` is rethrown in the caller. Where no
// workers run (a coroutine outside a serving HttpServer), runs `work` in
// place.
boost::asio::awaitable<void> RunOnWorkers(std::function<void()> work);

namespace detail {

// Starts `threads` worker threads, one pool shared by the coroutines of all
// `loops`.
void StartWorkers(std::span<boost::asio::io_context* const> loops, unsigned threads);
// Lets the running work finish, joins the workers; work not started yet
// stays queued until the first of `loops` is destroyed.
void StopWorkers(std::span<boost::asio::io_context* const> loops);

}  // namespace detail
}  // namespace inkfold::net

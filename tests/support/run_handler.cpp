/*
 * Builds requests by hand and drives a handler coroutine on an io_context of its own, so the
 * caller gets a finished response, or the handler's exception, from an ordinary blocking call.
 */
#include "support/run_handler.h"

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <stdexcept>

#include "lib/net/http_wire.h"

namespace inkfold::testing {

net::Request MakeRequest(std::string_view target, net::http::verb method) {
  net::Request request;
  request.method = method;
  request.method_text = std::string(net::http::to_string(method));
  request.target = std::string(target);
  request.remote_address = "127.0.0.1:40000";
  if (!net::detail::ParseTarget(target, request)) throw std::invalid_argument("bad target");
  return request;
}

net::Response RunHandler(const net::Handler& handler, const net::Request& request) {
  boost::asio::io_context io_context;
  net::Response response;
  std::exception_ptr failure;
  // The coroutine and the completion callback refer to locals here, which works because run()
  // returns only when no work is left.
  boost::asio::co_spawn(io_context, handler(request, response),
                        [&](std::exception_ptr e) { failure = e; });
  io_context.run();
  if (failure) std::rethrow_exception(failure);
  return response;
}

}  // namespace inkfold::testing

#pragma once
// Runs a handler coroutine to completion on a private event loop, for unit
// tests of handlers without a socket.

#include "lib/net/http.h"

namespace inkfold::testing {

// A request for `target` ("/path?query"), path percent-decoded as the
// server would, from the remote address "127.0.0.1:40000".
net::Request MakeRequest(std::string_view target, net::http::verb method = net::http::verb::get);

// Calls `handler` and returns the response it built.
net::Response RunHandler(const net::Handler& handler, const net::Request& request);

}  // namespace inkfold::testing

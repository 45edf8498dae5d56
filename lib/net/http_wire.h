#pragma once
// Internal to the HTTP server: the request target split into path and
// query, and the reply head as it goes on the wire.

#include <ctime>
#include <string>
#include <string_view>

#include "lib/net/http.h"

namespace inkfold::net::detail {

// Fills request.path (percent-decoded), request.query and request.has_query
// from `target`: origin form ("/p?q"), absolute form ("http://h/p?q") or
// "*". Returns false for any other form or a bad percent escape.
bool ParseTarget(std::string_view target, Request& request);

// Appends `when` as an RFC 7231 IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
void AppendHttpDate(std::string& out, std::time_t when);

// Whether a reply with `status` carries a body and Content-Length.
inline bool StatusAllowsBody(unsigned status) {
  return status >= 200 && status != 204 && status != 304;
}

enum class ConnectionHeader { kNone, kClose, kKeepAlive };

// Appends the status line and headers of `response` and the blank line.
// Date is added unless the handler set one; Content-Length is set from the
// body (a handler's own value stands only for a HEAD reply without body
// bytes) and left out where the status allows no body. Bytes that would
// break a header line (CR, LF, NUL) are written as blanks.
void AppendResponseHead(std::string& out, const Response& response, bool head_request,
                        ConnectionHeader connection, std::time_t now);

}  // namespace inkfold::net::detail

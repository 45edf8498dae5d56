#pragma once

#include <string_view>

#include "lib/net/http.h"

namespace inkfold::net {

// The plain-text error reply: Content-Type "text/plain; charset=utf-8"
// (replacing any earlier value), X-Content-Type-Options "nosniff", the
// status, and `message` plus one line feed appended to the body.
void ErrorReply(Response& response, std::string_view message, unsigned status);

}  // namespace inkfold::net

/*
 * Turns a response into an error reply, keeping its other headers and any earlier body.
 */
#include "lib/net/error_reply.h"

namespace inkfold::net {

void ErrorReply(Response& response, std::string_view message, unsigned status) {
  response.headers().set(http::field::content_type, "text/plain; charset=utf-8");
  // Stops browsers from sniffing the message as HTML.
  response.headers().set("X-Content-Type-Options", "nosniff");
  response.SetStatus(status);
  response.Write(message);
  response.Write("\n");
}

}  // namespace inkfold::net

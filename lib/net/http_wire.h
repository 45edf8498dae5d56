#pragma once
// Internal to the HTTP server: the request reader (head, framing checks,
// body), the request target split into path and query, and the reply head
// as it goes on the wire.

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "lib/net/http.h"

namespace inkfold::net::detail {

// Parses one request straight into a Request: the request line and fields
// are kept, body bytes are counted and dropped as they arrive. Size limits
// turn into parse errors, never exceptions. One parser reads one request.
class RequestParser : public http::basic_parser<true> {
 public:
  RequestParser();
  Request& request() { return request_; }
  const Request& request() const { return request_; }
  int version() const { return version_; }
  std::uint64_t body_bytes() const { return body_bytes_; }

 private:
  void on_request_impl(http::verb method, boost::beast::string_view method_text,
                       boost::beast::string_view target, int version,
                       boost::system::error_code&) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::system::error_code&) override {}
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     boost::system::error_code& ec) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view,
                            boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::system::error_code&) override;
  void on_finish_impl(boost::system::error_code&) override {}

  Request request_;
  int version_ = 11;
  std::uint64_t body_bytes_ = 0;
};

// The status that a failed read of a request is answered with before the
// connection closes: 431 for a head over the limits, 400 for any other
// malformed message, 0 when nothing is to be sent (the client went away or
// stopped in the middle).
unsigned RejectionStatus(const boost::system::error_code& ec);

// What a complete request head allows.
struct HeadCheck {
  unsigned status = 0;       // not 0: answer with this status and close
  bool close_after = false;  // answer the request, then close
};

// Checks the head that `parser` has read and fills the request's path and
// query from its target. Enforced here:
// - the target's form (RFC 9112 section 3.2; "*" only for OPTIONS);
// - Host: exactly one in HTTP/1.1, at most one before, with a valid value
//   (RFC 9112 section 3.2);
// - Transfer-Encoding (RFC 9112 sections 6.1 and 6.3): a coding this server
//   does not know gets 501; a list that is malformed, or whose final coding
//   is not chunked, or that applies chunked twice, gets 400; in an HTTP/1.0
//   request the framing counts as faulty, so the connection closes after
//   the reply.
// Content-Length is checked by the parser itself (400 for a bad or
// conflicting value, or one beside Transfer-Encoding).
HeadCheck CheckRequestHead(RequestParser& parser);

// One request read from the front of `bytes` as a connection reads it: the
// head, its checks, then the body.
struct ReadOutcome {
  enum Kind { kRequest, kIncomplete, kRejected } kind = kIncomplete;
  unsigned status = 0;           // kRejected: the reply's status
  std::size_t used = 0;          // kRequest: bytes of this request
  bool keep_alive = false;       // kRequest: another request may follow
  int version = 11;              // kRequest: 10 or 11
  std::uint64_t body_bytes = 0;  // kRequest: body bytes after any chunked coding
  Request request;               // kRequest
};
ReadOutcome ReadRequest(std::string_view bytes);

// Fills request.path (percent-decoded), request.query and request.has_query
// from `target`: origin form ("/p?q"), absolute form ("http://h/p?q") or
// "*". Returns false for any other form or a bad percent escape.
bool ParseTarget(std::string_view target, Request& request);

// Whether a reply with `status` carries a body and Content-Length.
inline bool StatusAllowsBody(unsigned status) {
  return status >= 200 && status != 204 && status != 304;
}

enum class ConnectionHeader { kNone, kClose, kKeepAlive };

// How the body of a reply is delimited (RFC 9112 section 6.3): by
// Content-Length, by the chunked coding, or by closing the connection.
enum class BodyFraming { kLength, kChunked, kUntilClose };

// Appends the status line and headers of `response` and the blank line.
// Date is added unless the handler set one; Content-Length is set from the
// body (a handler's own value stands only for a HEAD reply without body
// bytes) and left out where the status allows no body. A reply sent while
// it is made says "Transfer-Encoding: chunked" instead (kChunked) or
// neither (kUntilClose). Bytes that would break a header line (CR, LF,
// NUL) are written as blanks.
void AppendResponseHead(std::string& out, const Response& response, bool head_request,
                        ConnectionHeader connection, std::time_t now,
                        BodyFraming framing = BodyFraming::kLength);

}  // namespace inkfold::net::detail

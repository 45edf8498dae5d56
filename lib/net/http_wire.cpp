#include "lib/net/http_wire.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <limits>

#include "lib/net/http_date.h"
#include "lib/net/http_server.h"
#include "lib/text/ascii.h"
#include "lib/url/percent.h"
#include "lib/url/split.h"

namespace inkfold::net::detail {
namespace {

using boost::system::error_code;

// The header container stores a field's name and value in 16-bit offsets,
// so a longer field cannot be kept; it is refused like an oversized header.
constexpr std::size_t kMaxFieldBytes = 60 * 1024;

// RFC 9110 section 5.6.2: tchar.
constexpr url::ByteSet kTokenChar = url::AlphanumericPlus("!#$%&'*+-.^_`|~");

// RFC 3986 section 3.2.2: the bytes of a reg-name (unreserved, sub-delims
// and the '%' of pct-encoded) and of an IP literal's inside.
constexpr url::ByteSet kHostChar = url::AlphanumericPlus("-._~!$&'()*+,;=%");

using text::EqualsIgnoreCase;

std::string_view trimOws(std::string_view s) { return text::Trim(s, text::kOptionalWhiteSpace); }

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!kTokenChar[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// RFC 9110 section 7.2: Host = uri-host [ ":" port ], where uri-host is an
// IP literal in brackets or a reg-name (which covers IPv4 addresses). An
// empty value is allowed: it stands for a URI without authority.
bool validHost(std::string_view value) {
  std::string_view host = value;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!kHostChar[static_cast<unsigned char>(c)] && c != ':') return false;
    }
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    for (char c : host) {
      if (!kHostChar[static_cast<unsigned char>(c)]) return false;
    }
  }
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

// The transfer codings of RFC 9112 section 7 and the IANA registry that a
// request may carry. Only chunked is decoded: the body is dropped unread, so
// the codings under it need no decoding.
bool knownTransferCoding(std::string_view name) {
  static constexpr std::string_view kKnown[] = {"chunked",  "gzip",       "x-gzip",
                                                "compress", "x-compress", "deflate"};
  for (std::string_view known : kKnown) {
    if (EqualsIgnoreCase(name, known)) return true;
  }
  return false;
}

enum class Framing { kNone, kChunked, kUnknownCoding, kBad };

// RFC 9112 section 6.1: the Transfer-Encoding lines of `headers` taken as
// one list (RFC 9110 section 5.3), empty elements skipped (section 5.6.1).
Framing transferFraming(const http::fields& headers) {
  bool any = false, unknown = false, chunked_last = false;
  int chunked = 0;
  const auto range = headers.equal_range(http::field::transfer_encoding);
  for (auto it = range.first; it != range.second; ++it) {
    any = true;
    std::string_view list(it->value().data(), it->value().size());
    while (true) {
      const auto comma = list.find(',');
      const std::string_view element = trimOws(list.substr(0, comma));
      if (!element.empty()) {
        // transfer-coding = token *( OWS ";" OWS transfer-parameter )
        const auto semicolon = element.find(';');
        const std::string_view name = trimOws(element.substr(0, semicolon));
        if (!isToken(name)) return Framing::kBad;
        chunked_last = EqualsIgnoreCase(name, "chunked");
        if (chunked_last) {
          // chunked takes no parameters and is applied once at most.
          if (semicolon != std::string_view::npos || ++chunked > 1) return Framing::kBad;
        } else if (!knownTransferCoding(name)) {
          unknown = true;
        } else if (semicolon != std::string_view::npos) {
          // The parameters are not read; a malformed one still makes a bad
          // field value.
          for (char c : element.substr(semicolon)) {
            if (c < 0x20 && c != '\t') return Framing::kBad;
          }
        }
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (!any) return Framing::kNone;
  if (unknown) return Framing::kUnknownCoding;
  return chunked_last ? Framing::kChunked : Framing::kBad;
}

void appendSanitized(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c == '\r' || c == '\n' || c == '\0' ? ' ' : c);
}

bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == ':') return false;
  }
  return true;
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(static_cast<std::uint32_t>(kMaxHeaderBytes));
  // Bodies are read and dropped, so any size will do. (boost::none would
  // read as "no limit" but compares below every length in Boost 1.74.)
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void RequestParser::on_request_impl(http::verb method, boost::beast::string_view method_text,
                                    boost::beast::string_view target, int version, error_code&) {
  request_.method = method;
  request_.method_text.assign(method_text.data(), method_text.size());
  request_.target.assign(target.data(), target.size());
  version_ = version;
}

void RequestParser::on_field_impl(http::field, boost::beast::string_view name,
                                  boost::beast::string_view value, error_code& ec) {
  if (name.size() + value.size() > kMaxFieldBytes) {
    ec = http::error::header_limit;
    return;
  }
  request_.headers.insert(name, value);
}

std::size_t RequestParser::on_body_impl(boost::beast::string_view body, error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

unsigned RejectionStatus(const error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec.category() == http::make_error_code(http::error::bad_target).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message &&
      ec != http::error::need_more) {
    return 400;
  }
  return 0;
}

HeadCheck CheckRequestHead(RequestParser& parser) {
  Request& request = parser.request();
  // RFC 9112 section 3.2: origin, absolute or asterisk form; the asterisk
  // only for OPTIONS (section 3.2.4).
  if (!ParseTarget(request.target, request)) return {400, false};
  if (request.path == "*" && request.method != http::verb::options) return {400, false};

  // RFC 9112 section 3.2: a request without Host in HTTP/1.1, with more
  // than one, or with a bad value gets 400.
  const auto hosts = request.headers.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && parser.version() >= 11)) return {400, false};
  if (hosts == 1) {
    const auto host = request.headers[http::field::host];
    if (!validHost(std::string_view(host.data(), host.size()))) return {400, false};
  }

  switch (transferFraming(request.headers)) {
    case Framing::kNone:
      return {};
    case Framing::kUnknownCoding:
      return {501, false};
    case Framing::kBad:
      return {400, false};
    case Framing::kChunked:
      // The parser frames the body by the same rule; should it ever read the
      // fields otherwise, the body's end is unknown.
      if (!parser.chunked()) return {400, false};
      // RFC 9112 section 6.1: Transfer-Encoding in HTTP/1.0 is faulty
      // framing; answer, then close.
      return {0, parser.version() < 11};
  }
  return {400, false};
}

ReadOutcome ReadRequest(std::string_view bytes) {
  ReadOutcome out;
  RequestParser parser;
  std::string_view rest = bytes;
  error_code ec;
  auto stopped = [&out](const error_code& why) {
    out.status = RejectionStatus(why);
    out.kind = out.status != 0 ? ReadOutcome::kRejected : ReadOutcome::kIncomplete;
    return out;
  };
  // The head first, whole, and its checks before any body byte is read.
  std::size_t n = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
  rest.remove_prefix(n);
  if (ec) return stopped(ec);
  if (!parser.is_header_done()) return stopped(http::error::need_more);
  const HeadCheck check = CheckRequestHead(parser);
  if (check.status != 0) {
    out.kind = ReadOutcome::kRejected;
    out.status = check.status;
    return out;
  }
  // Then the body, as far as the bytes go.
  parser.eager(true);
  while (!parser.is_done()) {
    n = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(n);
    if (ec && ec != http::error::need_more) return stopped(ec);
    if (n == 0) return stopped(http::error::need_more);
  }
  out.kind = ReadOutcome::kRequest;
  out.used = bytes.size() - rest.size();
  out.keep_alive = parser.keep_alive() && !check.close_after;
  out.version = parser.version();
  out.body_bytes = parser.body_bytes();
  out.request = std::move(parser.request());
  return out;
}

bool ParseTarget(std::string_view target, Request& request) {
  std::string_view rest = target;
  if (target == "*") {
    request.path = "*";
    request.query.clear();
    request.has_query = false;
    return true;
  }
  if (target.empty() || target[0] != '/') {
    // RFC 3986 section 3.1: a scheme followed by "://".
    const std::size_t authority = url::AuthorityBegin(target, url::AuthorityRule::kScheme);
    if (authority == std::string_view::npos) return false;
    const std::size_t path = target.find_first_of("/?", authority);
    rest = path == std::string_view::npos ? std::string_view() : target.substr(path);
  }
  const auto question = rest.find('?');
  request.has_query = question != std::string_view::npos;
  request.query = request.has_query ? std::string(rest.substr(question + 1)) : std::string();
  return url::PercentDecode(rest.substr(0, question), request.path);
}

void AppendResponseHead(std::string& out, const Response& response, bool head_request,
                        ConnectionHeader connection, std::time_t now, BodyFraming framing) {
  const unsigned status = response.status();
  out.append("HTTP/1.1 ");
  text::AppendDecimal(out, status, 3);
  out.push_back(' ');
  const auto reason =
      boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
  if (reason != "<unknown-status>") out.append(reason.data(), reason.size());
  out.append("\r\n");

  bool has_date = false;
  std::string_view own_length;
  for (const auto& field : response.headers()) {
    const std::string_view name(field.name_string().data(), field.name_string().size());
    const std::string_view value(field.value().data(), field.value().size());
    switch (field.name()) {
      case http::field::content_length:
        own_length = value;
        continue;
      case http::field::connection:
      case http::field::transfer_encoding:
        continue;
      case http::field::date:
        has_date = true;
        break;
      default:
        break;
    }
    if (!validFieldName(name)) continue;
    out.append(name);
    out.append(": ");
    appendSanitized(out, value);
    out.append("\r\n");
  }
  if (!has_date) {
    // The text changes once a second; each thread keeps the last one.
    struct CachedDate {
      std::time_t second = -1;
      std::string text;
    };
    thread_local CachedDate date;
    if (date.second != now) {
      date.text.clear();
      AppendHttpDate(date.text, now);
      date.second = now;
    }
    out.append("Date: ");
    out.append(date.text);
    out.append("\r\n");
  }
  if (StatusAllowsBody(status) && framing == BodyFraming::kChunked) {
    out.append("Transfer-Encoding: chunked\r\n");
  } else if (StatusAllowsBody(status) && framing == BodyFraming::kLength) {
    out.append("Content-Length: ");
    const bool keep_own = head_request && response.body_size() == 0 && !own_length.empty() &&
                          own_length.find_first_not_of("0123456789") == std::string_view::npos;
    if (keep_own) {
      out.append(own_length);
    } else {
      text::AppendDecimal(out, response.body_size(), 1);
    }
    out.append("\r\n");
  }
  if (connection == ConnectionHeader::kClose) out.append("Connection: close\r\n");
  if (connection == ConnectionHeader::kKeepAlive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
}

}  // namespace inkfold::net::detail

#include "lib/net/http_wire.h"

#include <boost/beast/http/status.hpp>

namespace inkfold::net::detail {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = hexValue(in[i + 1]);
    const int lo = hexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// A URI scheme (RFC 3986 section 3.1) followed by "://".
std::size_t absoluteFormAuthority(std::string_view target) {
  const auto colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(target[0])) return std::string_view::npos;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = target[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::string_view::npos;
    }
  }
  return colon + 3;
}

void appendNumber(std::string& out, unsigned long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || n < width);
  while (n > 0) out.push_back(digits[--n]);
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

bool ParseTarget(std::string_view target, Request& request) {
  std::string_view rest = target;
  if (target == "*") {
    request.path = "*";
    request.query.clear();
    request.has_query = false;
    return true;
  }
  if (target.empty() || target[0] != '/') {
    const std::size_t authority = absoluteFormAuthority(target);
    if (authority == std::string_view::npos) return false;
    const std::size_t path = target.find_first_of("/?", authority);
    rest = path == std::string_view::npos ? std::string_view() : target.substr(path);
  }
  const auto question = rest.find('?');
  request.has_query = question != std::string_view::npos;
  request.query = request.has_query ? std::string(rest.substr(question + 1)) : std::string();
  return percentDecode(rest.substr(0, question), request.path);
}

void AppendHttpDate(std::string& out, std::time_t when) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  gmtime_r(&when, &t);
  out.append(kDays[t.tm_wday]);
  out.append(", ");
  appendNumber(out, static_cast<unsigned long>(t.tm_mday), 2);
  out.push_back(' ');
  out.append(kMonths[t.tm_mon]);
  out.push_back(' ');
  appendNumber(out, static_cast<unsigned long>(t.tm_year + 1900), 4);
  out.push_back(' ');
  appendNumber(out, static_cast<unsigned long>(t.tm_hour), 2);
  out.push_back(':');
  appendNumber(out, static_cast<unsigned long>(t.tm_min), 2);
  out.push_back(':');
  appendNumber(out, static_cast<unsigned long>(t.tm_sec), 2);
  out.append(" GMT");
}

void AppendResponseHead(std::string& out, const Response& response, bool head_request,
                        ConnectionHeader connection, std::time_t now) {
  const unsigned status = response.status();
  out.append("HTTP/1.1 ");
  appendNumber(out, status, 3);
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
    out.append("Date: ");
    AppendHttpDate(out, now);
    out.append("\r\n");
  }
  if (StatusAllowsBody(status)) {
    out.append("Content-Length: ");
    const bool keep_own = head_request && response.body_size() == 0 && !own_length.empty() &&
                          own_length.find_first_not_of("0123456789") == std::string_view::npos;
    if (keep_own) {
      out.append(own_length);
    } else {
      appendNumber(out, response.body_size(), 1);
    }
    out.append("\r\n");
  }
  if (connection == ConnectionHeader::kClose) out.append("Connection: close\r\n");
  if (connection == ConnectionHeader::kKeepAlive) out.append("Connection: keep-alive\r\n");
  out.append("\r\n");
}

}  // namespace inkfold::net::detail

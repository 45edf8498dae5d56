#include "lib/net/router.h"

#include <algorithm>

#include "lib/net/error_reply.h"
#include "lib/text/html_escape.h"
#include "lib/url/percent.h"

namespace inkfold::net {
namespace {

// Bytes that stay as they are in an escaped path: RFC 3986 unreserved
// characters, sub-delimiters, ":", "@" and "/".
constexpr url::ByteSet kPathSafe = url::AlphanumericPlus("-._~!$&'()*+,;=:@/");

// The raw query is kept as received except for bytes that have no place in
// a header line or a URL (the request parser already refused controls).
constexpr url::ByteSet kQuerySafe = [] {
  url::ByteSet t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  t['"'] = t['<'] = t['>'] = t['\\'] = t['^'] = t['`'] = t['{'] = t['|'] = t['}'] = false;
  return t;
}();

std::string locationFor(std::string_view path, const Request& request) {
  std::string location = EscapePath(path);
  if (!request.query.empty()) {
    location.push_back('?');
    location.append(EscapeQuery(request.query));
  }
  return location;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> elements;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view element = path.substr(i, end - i);
    i = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
      continue;
    }
    elements.push_back(element);
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view element : elements) {
    out.push_back('/');
    out.append(element);
  }
  if (out.empty() || path.back() == '/') out.push_back('/');
  return out;
}

bool IsCleanPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  // Each element between two slashes (or after the last one) must be
  // neither empty, except after the final slash, nor "." nor "..".
  std::size_t begin = 1;
  while (begin <= path.size()) {
    const std::size_t end = std::min(path.find('/', begin), path.size());
    const std::string_view element = path.substr(begin, end - begin);
    if (element.empty() ? end != path.size() : element == "." || element == "..") {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

std::string EscapeQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  url::AppendPercentEncoded(out, query, kQuerySafe);
  return out;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  url::AppendPercentEncoded(out, path, kPathSafe);
  return out;
}

void Router::Handle(std::string pattern, Handler handler) {
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [&](const Route& r) { return r.pattern == pattern; });
  if (it != routes_.end()) {
    it->handler = std::move(handler);
    return;
  }
  routes_.push_back({std::move(pattern), std::move(handler)});
  std::stable_sort(routes_.begin(), routes_.end(), [](const Route& a, const Route& b) {
    return a.pattern.size() > b.pattern.size();
  });
}

bool Router::isRegistered(std::string_view pattern) const {
  return std::any_of(routes_.begin(), routes_.end(),
                     [&](const Route& r) { return r.pattern == pattern; });
}

bool Router::isRegisteredSubtree(std::string_view path) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) {
    return r.pattern.size() == path.size() + 1 && r.pattern.back() == '/' &&
           std::string_view(r.pattern).starts_with(path);
  });
}

const Router::Route* Router::match(std::string_view path) const {
  for (const Route& r : routes_) {
    if (r.pattern.back() == '/' ? path.starts_with(r.pattern) : path == r.pattern) return &r;
  }
  return nullptr;
}

namespace {

// What Serve hands back when the router has answered itself.
boost::asio::awaitable<void> answered() { co_return; }

}  // namespace

boost::asio::awaitable<void> Router::Serve(const Request& request, Response& response) const {
  // Unclean paths go to their clean form, so handlers only see clean paths.
  if (!IsCleanPath(request.path)) {
    RedirectReply(request, response, locationFor(CleanPath(request.path), request));
    return answered();
  }
  // "/x" goes to the subtree "/x/" when only the subtree is registered.
  if (!isRegistered(request.path) && isRegisteredSubtree(request.path)) {
    RedirectReply(request, response, locationFor(request.path + "/", request));
    return answered();
  }
  const Route* route = match(request.path);
  if (route == nullptr) {
    ErrorReply(response, "404 page not found", 404);
    return answered();
  }
  // The handler's own coroutine is the request's: no frame of the router's
  // stands between.
  return route->handler(request, response);
}

Handler Router::AsHandler() const {
  return [this](const Request& request, Response& response) { return Serve(request, response); };
}

Router& DefaultRouter() {
  static Router* router = new Router;
  return *router;
}

Handler StripPrefix(std::string prefix, Handler handler) {
  return [prefix = std::move(prefix), handler = std::move(handler)](
             const Request& request, Response& response) -> boost::asio::awaitable<void> {
    if (!request.path.starts_with(prefix)) {
      ErrorReply(response, "404 page not found", 404);
      co_return;
    }
    Request inner = request;
    inner.path.erase(0, prefix.size());
    co_await handler(inner, response);
  };
}

void RedirectReply(const Request& request, Response& response, std::string_view location) {
  response.headers().set(http::field::location, location);
  if (request.method == http::verb::get || request.method == http::verb::head) {
    response.headers().set(http::field::content_type, "text/html; charset=utf-8");
    std::string body = "<a href=\"";
    text::AppendHtmlEscaped(body, location);
    body.append("\">Moved Permanently</a>.\n\n");
    response.Write(body);
  }
  response.SetStatus(301);
}

}  // namespace inkfold::net

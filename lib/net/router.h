#pragma once
// The prefix router: routes a request to the handler whose registered pattern
// is the longest match for its path, after redirecting paths that are not in
// clean form.

#include <string>
#include <string_view>
#include <vector>

#include "lib/net/http.h"

namespace inkfold::net {

// The clean form of an absolute path: one "/" between elements, no "." or
// ".." elements (".." above the root stays at the root), a trailing "/"
// kept when the path had one. "" and relative paths are taken from "/".
std::string CleanPath(std::string_view path);

// Whether CleanPath(path) == path, without building the clean form.
bool IsCleanPath(std::string_view path);

// `path` percent-encoded for a URL: every byte but the unreserved
// characters, the sub-delimiters, ":", "@" and "/" becomes "%XX", so the
// result holds no control character, blank or byte above 0x7F.
std::string EscapePath(std::string_view path);

// A raw query for a URL in a header line: kept as received but for bytes
// that have no place there (blanks, controls, '"', '<', '>', '\\', '^', '`',
// '{', '|', '}' and bytes above 0x7E), which become "%XX".
std::string EscapeQuery(std::string_view query);

class Router {
 public:
  // Registers `handler` for `pattern`, which begins with "/". A pattern that
  // ends in "/" names a subtree and matches every path it prefixes; any other
  // pattern matches its path only. Registering a subtree "/x/" also makes a
  // request for "/x" redirect to "/x/" unless "/x" is registered itself.
  // Register before serving; lookups take no lock.
  void Handle(std::string pattern, Handler handler);

  // Answers one request: a path not in clean form gets a 301 to its clean
  // form (query kept); otherwise the longest matching pattern's handler runs;
  // no match gives 404.
  boost::asio::awaitable<void> Serve(const Request& request, Response& response) const;

  // A handler that calls Serve on this router, which must outlive it.
  Handler AsHandler() const;

 private:
  struct Route {
    std::string pattern;
    Handler handler;
  };
  const Route* match(std::string_view path) const;
  bool isRegistered(std::string_view pattern) const;
  // Whether `path` + "/" is registered.
  bool isRegisteredSubtree(std::string_view path) const;

  std::vector<Route> routes_;  // longest pattern first
};

// The one process-wide router. Never destroyed.
Router& DefaultRouter();

// Wraps `handler` so that it sees the request path without the leading
// `prefix` (the target stays as received); a path that does not start with
// it gets 404.
Handler StripPrefix(std::string prefix, Handler handler);

// Writes a permanent redirect to `location`, which must already be escaped.
void RedirectReply(const Request& request, Response& response, std::string_view location);

}  // namespace inkfold::net

#include "page/http_source.h"

#include <string>
#include <string_view>

#include "lib/log/log.h"
#include "lib/net/error_reply.h"
#include "lib/net/http_client.h"
#include "lib/net/router.h"
#include "lib/url/url_redact.h"
#include "page/client_address.h"

namespace inkfold::page {

namespace {

// Appends `path` with every ".md" removed, in one pass from left to right.
void appendWithoutMd(std::string& out, std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    if (path.compare(i, 3, ".md") == 0) {
      i += 3;
    } else {
      out.push_back(path[i++]);
    }
  }
}

// Resolves the "." and ".." segments that removing ".md" can leave in a path
// ("/...md/x.md" leaves "/../x"), without climbing above its root, so no
// request reaches above the data server's base path. The last segment is
// never one: ".md" is appended to it. A path without such segments is
// returned unchanged.
std::string withoutDotSegments(std::string path) {
  const std::size_t last = path.rfind('/') + 1;  // 0 when there is no "/"
  const std::string_view dir = std::string_view(path).substr(0, last);
  if (dir.find("/./") == std::string_view::npos && dir.find("/../") == std::string_view::npos) {
    return path;
  }
  return net::CleanPath(dir) + path.substr(last);
}

std::string failureMessage(const std::string& client, const std::string& path,
                           std::string_view tail) {
  std::string message = "[inkfold] getHttpFile(): client:";
  message.append(client);
  message.append(", path:");
  message.append(path);
  message.append(tail);
  return message;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> GetHttpFile(net::Response& response,
                                                        const net::Request& request,
                                                        std::string_view dataserver) {
  // Client address, then the fetch URL: the data server's base, the path
  // without ".md", and ".md".
  const std::string client = ClientAddress(request);
  std::string path;
  appendWithoutMd(path, request.path);
  std::string url(dataserver);
  url.append(withoutDotSegments(std::move(path)));
  url.append(".md");

  // The fetch line; a password in the base is not written out.
  log::Plain("try to get " + log::Escaped(url::RedactPassword(url)));

  Result<net::HttpReply> got = co_await net::SharedHttpClient().Get(url, request.client_gone);

  // No reply: the client's error is the failure.
  if (!got.ok()) {
    net::ErrorReply(response,
                    failureMessage(client, request.path, ", err:" + got.error().message()), 500);
    co_return got.error();
  }

  // A reply other than 200 (other 2xx included): its status is the failure.
  net::HttpReply& reply = got.value();
  if (reply.status != 200) {
    std::string message =
        failureMessage(client, request.path, ", statusCode:" + std::to_string(reply.status));
    net::ErrorReply(response, message, 500);
    co_return Error(std::move(message));
  }

  // A 200 whose body broke off: the read error, and no error reply.
  if (reply.body_error) co_return *reply.body_error;
  co_return std::move(reply.body);
}

}  // namespace inkfold::page

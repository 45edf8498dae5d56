#include "page/http_source.h"

#include <string>
#include <string_view>
#include <vector>

#include "lib/log/log.h"
#include "lib/net/error_reply.h"
#include "lib/net/http_client.h"
#include "lib/net/url_redact.h"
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
  const auto isDot = [](std::string_view segment) { return segment == "." || segment == ".."; };
  bool any = false;
  for (std::size_t begin = 0; !any;) {
    const std::size_t end = path.find('/', begin);
    if (end == std::string::npos) break;
    any = isDot(std::string_view(path).substr(begin, end - begin));
    begin = end + 1;
  }
  if (!any) return path;
  std::vector<std::string_view> kept;
  const std::string_view view(path);
  const bool rooted = !view.empty() && view.front() == '/';
  for (std::size_t begin = rooted ? 1 : 0; begin <= view.size();) {
    std::size_t end = view.find('/', begin);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view segment = view.substr(begin, end - begin);
    if (end == view.size()) {
      kept.push_back(segment);
    } else if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    begin = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  return out;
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
  log::Plain("try to get " + log::Escaped(net::RedactPassword(url)));

  Result<net::HttpReply> got = co_await net::SharedHttpClient().Get(url);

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

#include "page/render_handler.h"

#include "lib/log/log.h"
#include "lib/net/error_reply.h"
#include "lib/net/workers.h"
#include "markdown/markdown.h"
#include "page/client_address.h"
#include "page/http_source.h"
#include "page/local_source.h"
#include "page/page_shell.h"
#include "page/path_pattern.h"

namespace inkfold::page {
namespace {

// Documents up to this size convert on the event-loop thread (a few hundred
// microseconds); larger ones on the workers.
constexpr std::size_t kInlineConversionLimit = 32 * 1024;

boost::asio::awaitable<void> renderMarkdown(const PageOptions& options, const net::Request& request,
                                            net::Response& response) {
  const std::string client = ClientAddress(request);
  response.headers().set(net::http::field::content_type, "text/html;charset=UTF-8");

  // Only document paths are rendered; the log line gets the values escaped.
  if (!MatchesPathPattern(request.path)) {
    log::Error("[inkfold] client:" + log::Escaped(client) +
               ", not a valid path: " + log::Escaped(request.path));
    net::ErrorReply(response, "[inkfold] client:" + client + ", not a valid path: " + request.path,
                    406);
    co_return;
  }

  // The work mode picks the source.
  Result<std::string> document = Error("");
  if (options.mode == "http") {
    document = co_await GetHttpFile(response, request, options.dataserver);
  } else {
    document = GetLocalFile(request, options.root);
  }

  // A failure goes to the log and, as the error block, to the page. Its
  // text is built from request values, so the log line gets it escaped.
  if (!document.ok()) {
    const std::string& message = document.error().message();
    log::Error(log::Escaped(message));
    std::string block;
    block.reserve(message.size() + 32);
    AppendErrorBlock(block, message);
    response.Write(block);
    co_return;
  }

  // Shell with the title, fragment, closing tags.
  const std::string_view title = std::string_view(request.path).substr(request.path.rfind('/') + 1);
  const PageShellParts shell = PageShell();
  response.WriteStatic(shell.before_title);
  response.Write(title);
  response.WriteStatic(shell.after_title);
  // Converting a large document takes milliseconds: it runs on the worker
  // threads, so the event loop stays free for other connections. A small
  // one converts in well under a millisecond, less than the hop to a worker
  // and back costs in thread switches, so it converts here.
  std::string fragment;
  if (document.value().size() <= kInlineConversionLimit) {
    fragment = markdown::Markdown(document.value());
  } else {
    co_await net::RunOnWorkers([&] { fragment = markdown::Markdown(document.value()); });
  }
  response.WriteOwned(std::move(fragment));
  response.WriteStatic(kPageClose);
}

}  // namespace

net::Handler RenderMarkdownHandler(const PageOptions& options) {
  return [&options](const net::Request& request, net::Response& response) {
    return renderMarkdown(options, request, response);
  };
}

}  // namespace inkfold::page

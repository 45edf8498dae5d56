#include "page/render_handler.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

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

// A page that grows past this size goes out while it is converted instead
// of whole: held whole, a large page costs one to three times its document
// on top of it. Below it, holding the page costs little and the reply keeps
// its Content-Length (clients see its size and keep the connection either
// way).
constexpr std::size_t kStreamThreshold = 1 << 20;
// The conversion hands the page on in pieces of about this size: large
// enough that a piece's write, wake-up and chunk header cost nothing beside
// converting it, small enough that the two pieces held at a time (one being
// written, one being made) are little beside any document this large.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Times a page's conversion, piece by piece, and records it with the
// page's size once the page is whole; without metrics it only converts.
class PageRecord {
 public:
  explicit PageRecord(PageMetrics* metrics) : metrics_(metrics) {}

  // Runs `convert`, adding the time it takes to the page's.
  template <typename Convert>
  void Time(Convert&& convert) {
    if (metrics_ == nullptr) return convert();
    const auto began = std::chrono::steady_clock::now();
    convert();
    converting_ += std::chrono::steady_clock::now() - began;
  }

  // The page is whole and `bytes` long.
  void Finish(std::size_t bytes) {
    if (metrics_ == nullptr) return;
    metrics_->conversion_nanoseconds.Observe(static_cast<std::uint64_t>(converting_.count()));
    metrics_->page_bytes.Observe(bytes);
  }

 private:
  PageMetrics* metrics_;
  std::chrono::steady_clock::duration converting_{};
};

// Converts a large document on the workers into `response`, which holds the
// shell already, a piece per hop to the workers. The page is held whole
// until it passes kStreamThreshold; then the head and the rest go out, each
// piece written from the connection's loop while the workers make the next.
// A worker never waits for the client: a client that does not read holds
// only its own conversion, parked between two pieces. The document is taken
// over: it is normalised in its own buffer.
boost::asio::awaitable<void> convertLarge(std::string& document, const net::Request& request,
                                          net::Response& response, PageRecord& record) {
  // HEAD: the headers the GET would get, its Content-Length included,
  // counted without keeping the page.
  if (request.method == net::http::verb::head) {
    std::size_t length = response.body_size() + kPageClose.size();
    co_await net::RunOnWorkers([&] {
      record.Time([&] {
        markdown::Markdown(std::move(document), kPieceBytes, [&](std::string_view piece) {
          length += piece.size();
          return true;
        });
      });
    });
    response.ClearBody();
    response.headers().set(net::http::field::content_length, std::to_string(length));
    record.Finish(length);
    co_return;
  }
  net::ReplyStream* stream = response.stream();
  std::optional<markdown::Conversion> conversion;
  std::string piece;
  bool more = true;
  co_await net::RunOnWorkers([&] {
    record.Time([&] {
      conversion.emplace(std::move(document));
      more = conversion->Next(piece, kPieceBytes);
    });
  });
  std::size_t page_bytes = response.body_size() + kPageClose.size();
  bool streaming = false;
  for (;;) {
    page_bytes += piece.size();
    if (streaming) {
      // Stops when the client has gone; the server closes the connection.
      if (!co_await stream->Write(piece)) co_return;
    } else {
      response.WriteOwned(std::exchange(piece, std::string()));
      if (stream != nullptr && response.body_size() >= kStreamThreshold) {
        streaming = true;
        if (!co_await stream->Start(response)) co_return;
      }
    }
    if (!more) break;
    co_await net::RunOnWorkers(
        [&] { record.Time([&] { more = conversion->Next(piece, kPieceBytes); }); });
  }
  if (streaming) {
    piece.assign(kPageClose);
    if (!co_await stream->Write(piece)) co_return;
  } else {
    response.WriteStatic(kPageClose);
  }
  record.Finish(page_bytes);
}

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
  PageRecord record(options.metrics);
  if (document.value().size() > kInlineConversionLimit) {
    co_await convertLarge(document.value(), request, response, record);
    co_return;
  }
  std::string fragment;
  record.Time([&] { fragment = markdown::Markdown(std::move(document.value())); });
  response.WriteOwned(std::move(fragment));
  response.WriteStatic(kPageClose);
  record.Finish(response.body_size());
}

}  // namespace

net::Handler RenderMarkdownHandler(const PageOptions& options) {
  return [&options](const net::Request& request, net::Response& response) {
    return renderMarkdown(options, request, response);
  };
}

}  // namespace inkfold::page

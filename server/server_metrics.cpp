/*
 * Counts the requests that pass through a wrapped handler and shows the totals as Prometheus text
 * through a listener with its own thread. The wrapper sorts a request by its path, raises the
 * in-flight gauge, awaits the inner handler, then lowers the gauge and counts the answer, whether
 * the handler returned or threw. Recording, lookup and text output find a counter through the same
 * index function, so they agree on the layout.
 */
#include "server/server_metrics.h"

// clang-format off
#include <utility>  // before Asio's coroutine headers (Boost 1.74)
// clang-format on

#include <algorithm>
#include <exception>

#include "lib/log/log.h"
#include "lib/metrics/text_format.h"
#include "lib/net/error_reply.h"
#include "markdown/markdown.h"

// g++ 12 reports a mismatched new and delete in Asio's coroutine frames
// whenever it inlines a frame's allocation but not its release (both sides
// are the same recycling allocator); which frames it inlines changes with
// any edit of this file, so the false report is silenced here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace inkfold::server {
namespace {

// Indexed by the numeric value of Route, so the order must follow its enumerators.
constexpr std::string_view kRouteNames[] = {"page", "asset", "other"};

// An unlisted status leaves std::find at the end, and that offset is the extra "other" slot: 200
// gives 0, 500 gives 8, 403 gives 9.
std::size_t statusSlot(unsigned status) {
  const auto* found =
      std::find(std::begin(ServerMetrics::kStatuses), std::end(ServerMetrics::kStatuses), status);
  return static_cast<std::size_t>(found - std::begin(ServerMetrics::kStatuses));
}

// Each route owns a run of ten slots: an asset answered 304 is 1 * 10 + 3 = 13, and the highest
// index, 29, is the last of the 30 counters.
std::size_t requestIndex(Route route, std::size_t slot) {
  return static_cast<std::size_t>(route) * ServerMetrics::kStatusSlots + slot;
}

boost::asio::awaitable<void> serveMetrics(const ServerMetrics& metrics, const net::Request& request,
                                          net::Response& response) {
  const bool reads =
      request.method == net::http::verb::get || request.method == net::http::verb::head;
  if (request.path != "/metrics" || !reads) {
    net::ErrorReply(response, "404 page not found", 404);
    co_return;
  }
  response.headers().set(net::http::field::content_type, metrics::kTextContentType);
  response.WriteOwned(metrics.Text());
}

}  // namespace

// The asset test comes first, so "/assets/a.md" counts as an asset and not a page; the slash in
// the prefix keeps "/assetsfoo" out.
Route RouteOf(std::string_view path) {
  if (path == "/assets" || path.starts_with("/assets/")) return Route::kAsset;
  if (path.ends_with(".md") || path.ends_with(".markdown")) return Route::kPage;
  return Route::kOther;
}

boost::asio::awaitable<void> ServerMetrics::countRequest(ServerMetrics& metrics,
                                                         const net::Handler& handler,
                                                         const net::Request& request,
                                                         net::Response& response) {
  const Route route = RouteOf(request.path);
  metrics.in_flight_.Add(1);
  try {
    co_await handler(request, response);
  } catch (...) {
    // A throwing handler is counted as 500 whatever status the response holds, and the exception
    // goes on to the caller.
    metrics.answered(route, 500);
    throw;
  }
  metrics.answered(route, response.status());
}

void ServerMetrics::answered(Route route, unsigned status) {
  in_flight_.Add(-1);
  requests_.Add(requestIndex(route, statusSlot(status)));
}

net::Handler ServerMetrics::CountRequests(net::Handler handler) {
  return
      [this, handler = std::move(handler)](const net::Request& request, net::Response& response) {
        // The lambda is no coroutine itself: the awaitable it returns refers to the handler kept
        // in the closure, so the closure must live until the awaitable has finished.
        return countRequest(*this, handler, request, response);
      };
}

// Unlisted statuses share a slot, so asking for 403 returns the count of every unlisted status on
// that route.
std::uint64_t ServerMetrics::Requests(Route route, unsigned status) const {
  return requests_.Value(requestIndex(route, statusSlot(status)));
}

std::string ServerMetrics::Text() const {
  std::string out;
  out.reserve(4096);
  metrics::TextWriter writer(out);
  using metrics::Type;

  writer.Family("inkfold_requests_total", Type::kCounter,
                "Requests answered, by route (page: a path ending in .md or .markdown; asset: "
                "/assets and below; other: any other path) and status code.");
  for (std::size_t route = 0; route < std::size(kRouteNames); ++route) {
    for (std::size_t slot = 0; slot < kStatusSlots; ++slot) {
      const std::uint64_t count = requests_.Value(requestIndex(static_cast<Route>(route), slot));
      // A route and status pair appears only once it has been counted; until then the family has
      // its header lines but no such sample.
      if (count == 0) continue;
      const std::string code =
          slot < std::size(kStatuses) ? std::to_string(kStatuses[slot]) : "other";
      writer.Sample("inkfold_requests_total", {{"route", kRouteNames[route]}, {"code", code}},
                    count);
    }
  }

  writer.Family("inkfold_requests_in_flight", Type::kGauge,
                "Requests being answered: routed, and their reply not yet made (a large page "
                "sent while it is made: not yet sent).");
  writer.Sample("inkfold_requests_in_flight", {}, in_flight_.Value());

  writer.Family("inkfold_conversion_seconds", Type::kHistogram,
                "Time spent converting the document of each page made, in seconds.");
  // The histogram is kept in nanoseconds and the metric is named in seconds, hence the 1e9.
  writer.HistogramSamples("inkfold_conversion_seconds", pages_.conversion_nanoseconds, 1e9);

  writer.Family("inkfold_page_size_bytes", Type::kHistogram,
                "Size of each page made (shell, converted document and closing tags), in bytes.");
  writer.HistogramSamples("inkfold_page_size_bytes", pages_.page_bytes);

  writer.Family("inkfold_conversion_fallbacks_total", Type::kCounter,
                "Conversions that met a top-level block the renderers could not write sanitized, "
                "and from it on sanitized what they rendered.");
  // This count comes from the markdown code, not from a member of this object.
  writer.Sample("inkfold_conversion_fallbacks_total", {}, markdown::FallbackCount());

  writer.Family("inkfold_drains_total", Type::kCounter,
                "Clean stops begun by a stop signal (SIGTERM, SIGINT, SIGHUP or SIGQUIT).");
  writer.Sample("inkfold_drains_total", {}, drains_.Value());

  writer.Family("inkfold_drain_cut_connections_total", Type::kCounter,
                "Connections closed unfinished when a drain reached its limit.");
  writer.Sample("inkfold_drain_cut_connections_total", {}, cut_connections_.Value());
  return out;
}

net::Handler ServerMetrics::Handler() const {
  return [this](const net::Request& request, net::Response& response) {
    return serveMetrics(*this, request, response);
  };
}

MetricsListener::MetricsListener(std::unique_ptr<net::HttpServer> server)
    : server_(std::move(server)) {
  // Started in the body, once server_ is set, because the thread uses it at once. It captures
  // this, so the object must stay at its address, which the unique_ptr from Start allows. A
  // serving failure is logged here, as no caller is left to receive it.
  thread_ = std::thread([this] {
    if (auto failure = server_->Serve(1)) {
      log::Error("[inkfold] metrics listener failed: " + failure->message());
    }
  });
}

MetricsListener::~MetricsListener() {
  // Stop comes before the join, which would otherwise wait on a thread still serving; server_ is
  // destroyed only after the thread has ended.
  server_->Stop();
  thread_.join();
}

Result<std::unique_ptr<MetricsListener>> MetricsListener::Start(std::string_view address,
                                                                const ServerMetrics& metrics) {
  auto server = net::HttpServer::Listen(address, metrics.Handler());
  if (!server.ok()) return server.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<MetricsListener>(new MetricsListener(std::move(server.value())));
}

}  // namespace inkfold::server

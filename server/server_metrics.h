#pragma once
// The server's metrics, kept only when INKFOLD_METRICS_ADDR names where to
// show them: requests by route and status, requests in flight, the pages'
// conversion time and size, conversions that fell back, and drains. A
// listener of its own shows them at /metrics in the Prometheus text format,
// apart from the pages' listener, whose routes and replies stay as they are.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "lib/base/error.h"
#include "lib/metrics/metrics.h"
#include "lib/net/http.h"
#include "lib/net/http_server.h"
#include "page/page_metrics.h"

namespace inkfold::server {

// What a request counts under, told by its path alone: the stylesheet's
// subtree ("/assets" and below), a document (a path ending in ".md" or
// ".markdown", whether or not it matches the path pattern), or anything
// else ("/", "/favicon.ico").
enum class Route { kPage, kAsset, kOther };
Route RouteOf(std::string_view path);

class ServerMetrics {
 public:
  // Where the render handler records its pages.
  page::PageMetrics& pages() { return pages_; }

  // Wraps the handler of the pages' listener: a request counts in flight
  // while `handler` runs, then as answered, by route and status (one whose
  // handler fails, as the 500 the server then sends). `*this` must outlive
  // the result.
  net::Handler CountRequests(net::Handler handler);

  // A stop signal began a drain.
  void CountDrain() { drains_.Add(); }
  // A drain reached its limit with `connections` still open, and closed them.
  void CountCut(std::uint64_t connections) { cut_connections_.Add(connections); }

  // Every metric, in the text format.
  std::string Text() const;

  // The metrics listener's handler: GET or HEAD "/metrics" gets Text(),
  // anything else 404. `*this` must outlive it.
  net::Handler Handler() const;

  // The statuses counted one by one; any other counts as "other", so that
  // the label stays bounded. These are the ones the router and the handlers
  // answer with (the server's own refusals of malformed requests come
  // before any handler and are not counted).
  static constexpr unsigned kStatuses[] = {200, 206, 301, 304, 404, 406, 412, 416, 500};
  static constexpr std::size_t kStatusSlots = std::size(kStatuses) + 1;

  // Requests answered on `route` with `status` so far, and in flight now.
  std::uint64_t Requests(Route route, unsigned status) const;
  std::int64_t RequestsInFlight() const { return in_flight_.Value(); }

 private:
  static boost::asio::awaitable<void> countRequest(ServerMetrics& metrics,
                                                   const net::Handler& handler,
                                                   const net::Request& request,
                                                   net::Response& response);
  void answered(Route route, unsigned status);

  metrics::CounterArray<3 * kStatusSlots> requests_;  // by route, then status slot
  metrics::Gauge in_flight_;
  page::PageMetrics pages_;
  metrics::Counter drains_;
  metrics::Counter cut_connections_;
};

// The metrics listener: serves a ServerMetrics's Handler() on a thread of
// its own with one event loop, apart from the pages' loops and workers.
class MetricsListener {
 public:
  // Listens on `address` ("host:port", as for -addr) and starts serving;
  // the failure text names the address and the cause. `metrics` must
  // outlive the listener.
  static Result<std::unique_ptr<MetricsListener>> Start(std::string_view address,
                                                        const ServerMetrics& metrics);

  // Stops serving and waits for the thread.
  ~MetricsListener();

  // The port bound (useful when the address asked for port 0).
  std::uint16_t port() const { return server_->port(); }

 private:
  explicit MetricsListener(std::unique_ptr<net::HttpServer> server);
  std::unique_ptr<net::HttpServer> server_;
  std::thread thread_;
};

}  // namespace inkfold::server

/*
 * Pins down how requests are sorted into routes, how a wrapped handler is counted, and what the
 * metrics listener answers. Requests are driven through handlers by RunHandler, and results are
 * read both from the counters and from the text the listener serves.
 */
#include "server/server_metrics.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/run_handler.h"

namespace inkfold::server {
namespace {

using testing::MakeRequest;
using testing::RunHandler;

// The asset prefix wins over the extension (/assets/x.md) but must end at a path segment (/assetsx
// is other), and extensions match by exact case (/a.MD is other).
TEST(ServerMetrics, RouteIsToldByThePath) {
  const struct {
    std::string_view path;
    Route route;
  } cases[] = {
      {"/a/b.md", Route::kPage},          {"/a b.markdown", Route::kPage},
      {"/assets/gfm.css", Route::kAsset}, {"/assets", Route::kAsset},
      {"/assets/x.md", Route::kAsset},    {"/", Route::kOther},
      {"/favicon.ico", Route::kOther},    {"/a.MD", Route::kOther},
      {"/assetsx", Route::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(RouteOf(c.path), c.route) << c.path;
}

// Each request counts once, when answered, under its status; one whose
// handler fails as 500, a status outside the list as "other".
TEST(ServerMetrics, CountsRequestsByRouteAndStatus) {
  ServerMetrics metrics;
  unsigned status = 200;
  bool fail = false;
  // Captures by reference, so assigning `status` or `fail` between runs changes what the same
  // wrapped handler does next.
  const net::Handler counted = metrics.CountRequests(
      [&](const net::Request&, net::Response& response) -> boost::asio::awaitable<void> {
        if (fail) throw std::runtime_error("broken");
        response.SetStatus(status);
        co_return;
      });
  RunHandler(counted, MakeRequest("/a.md"));
  RunHandler(counted, MakeRequest("/a.md"));
  status = 406;
  RunHandler(counted, MakeRequest("/favicon.ico"));
  status = 418;
  RunHandler(counted, MakeRequest("/assets/x"));
  fail = true;
  // The wrapper must count the failure and still pass the exception on to its caller.
  EXPECT_THROW(RunHandler(counted, MakeRequest("/b.md")), std::runtime_error);

  EXPECT_EQ(metrics.Requests(Route::kPage, 200), 2u);
  EXPECT_EQ(metrics.Requests(Route::kOther, 406), 1u);
  EXPECT_EQ(metrics.Requests(Route::kPage, 500), 1u);
  EXPECT_EQ(metrics.Requests(Route::kAsset, 200), 0u);
  // Back to zero even though the last handler threw.
  EXPECT_EQ(metrics.RequestsInFlight(), 0);
  const std::string text = metrics.Text();
  EXPECT_NE(text.find("inkfold_requests_total{route=\"asset\",code=\"other\"} 1\n"),
            std::string::npos)
      << text;
  // A route and status pair that was never counted gets no line at all, rather than a zero.
  EXPECT_EQ(text.find("route=\"asset\",code=\"200\""), std::string::npos) << text;
}

TEST(ServerMetrics, ListenerServesOnlyMetrics) {
  const ServerMetrics metrics;
  const struct {
    std::string_view target;
    net::http::verb method;
    unsigned status;
  } cases[] = {
      {"/metrics", net::http::verb::get, 200},  {"/metrics?x=1", net::http::verb::head, 200},
      {"/metrics", net::http::verb::post, 404}, {"/metrics/", net::http::verb::get, 404},
      {"/", net::http::verb::get, 404},
  };
  for (const auto& c : cases) {
    const net::Response r = RunHandler(metrics.Handler(), MakeRequest(c.target, c.method));
    EXPECT_EQ(r.status(), c.status) << c.target;
    if (c.status != 200) continue;
    EXPECT_EQ(r.headers()[net::http::field::content_type],
              "text/plain; version=0.0.4; charset=utf-8");
    // Checked for HEAD too: the handler fills in the full body whatever the verb.
    EXPECT_EQ(r.BodyString(), metrics.Text());
  }
}

}  // namespace
}  // namespace inkfold::server

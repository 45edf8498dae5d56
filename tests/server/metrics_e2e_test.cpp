// End-to-end: the metrics listener that INKFOLD_METRICS_ADDR turns on,
// scraped from the built executable after real requests.

#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace inkfold::testing {
namespace {

// One scrape, read line by line: every line must be a HELP, a TYPE or a
// sample of the family they announced (a histogram's through its _bucket,
// _sum and _count series). Samples are kept by name and labels as written.
struct Scrape {
  std::map<std::string, double> samples;  // "name{labels}" -> value
  std::vector<std::string> order;         // the same keys, in order
};

Scrape parse(const std::string& text) {
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram))");
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")"
      R"((?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\[\\"n])*")*\})? )"
      R"(([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?|[+-]Inf|NaN))");
  Scrape scrape;
  std::string helped, family, family_type;
  EXPECT_TRUE(text.ends_with("\n"));
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      helped = m[1];
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(m[1], helped) << "TYPE without its HELP: " << line;
      family = m[1];
      family_type = m[2];
    } else if (std::regex_match(line, m, sample)) {
      std::string name = m[1];
      if (family_type == "histogram") {
        for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
          if (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
        }
      }
      EXPECT_EQ(name, family) << "sample outside its family: " << line;
      const std::string key = std::string(m[1]) + std::string(m[2]);
      EXPECT_EQ(scrape.samples.count(key), 0u) << "repeated: " << line;
      scrape.samples[key] = std::stod(m[3]);
      scrape.order.push_back(key);
    } else {
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
  return scrape;
}

// A histogram's buckets: bounds ascending to +Inf, counts never falling,
// +Inf equal to _count. Returns the count.
double checkHistogram(const Scrape& scrape, const std::string& name) {
  SCOPED_TRACE(name);
  const std::regex bucket(name + R"re(_bucket\{le="([^"]+)"\})re");
  double last_bound = -1, last_count = 0;
  std::string last_le;
  for (const std::string& key : scrape.order) {
    std::smatch m;
    if (!std::regex_match(key, m, bucket)) continue;
    last_le = m[1];
    const double bound = last_le == "+Inf" ? 1e308 : std::stod(last_le);
    EXPECT_GT(bound, last_bound) << key;
    EXPECT_GE(scrape.samples.at(key), last_count) << key;
    last_bound = bound;
    last_count = scrape.samples.at(key);
  }
  EXPECT_EQ(last_le, "+Inf");
  EXPECT_EQ(scrape.samples.count(name + "_sum"), 1u);
  EXPECT_EQ(scrape.samples.count(name + "_count"), 1u);
  EXPECT_EQ(last_count, scrape.samples.at(name + "_count"));
  return last_count;
}

class MetricsE2e : public ::testing::Test {
 protected:
  // The server with metrics on any free port, and that port.
  void start() {
    root_.Write("doc.md", "# Title\n\nSome *text*.\n");
    root_.Write("fallback.md", "<textarea>\n\n*t*\n");  // the renderers cannot write it
    std::string large;
    while (large.size() < (1u << 20)) large += "## Part\n\nSome *text* and `code`.\n\n";
    root_.Write("large.md", large);  // a page over 1 MiB, sent while it is made
    server_ = ServerProcess::Start({"-root", root_.path()}, {"INKFOLD_METRICS_ADDR=127.0.0.1:0"});
    ASSERT_TRUE(server_) << StartFailure();
    constexpr std::string_view kLine = "[inkfold] metrics listen addr: 127.0.0.1:";
    ASSERT_TRUE(server_->WaitForOutput(kLine)) << server_->Output();
    ASSERT_TRUE(server_->WaitForOutput("\n", 0ms));
    const std::string out = server_->Output();
    const std::size_t at = out.find(kLine) + kLine.size();
    metrics_port_ = static_cast<std::uint16_t>(std::stoul(out.substr(at, out.find('\n', at) - at)));
  }

  Scrape scrape() {
    auto reply = Get(metrics_port_, "/metrics");
    EXPECT_TRUE(reply);
    if (!reply) return {};
    EXPECT_EQ(reply->status(), 200);
    EXPECT_EQ(reply->Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    return parse(reply->body);
  }

  TempDir root_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t metrics_port_ = 0;
};

TEST_F(MetricsE2e, ScrapeCountsWhatWasServed) {
  ASSERT_NO_FATAL_FAILURE(start());
  double page_bytes = 0;
  for (std::string_view path : {"/doc.md", "/fallback.md", "/large.md"}) {
    auto reply = Get(server_->port(), path);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status(), 200) << path;
    page_bytes += static_cast<double>(reply->body.size());
  }
  EXPECT_EQ(Get(server_->port(), "/assets/gfm.css")->status(), 200);
  EXPECT_EQ(Get(server_->port(), "/favicon.ico")->status(), 406);
  // The pages' listener knows no metrics route.
  EXPECT_EQ(Get(server_->port(), "/metrics")->status(), 406);
  EXPECT_EQ(Get(metrics_port_, "/")->status(), 404);

  const Scrape s = scrape();
  const std::map<std::string, double> expected = {
      {"inkfold_requests_total{route=\"page\",code=\"200\"}", 3},
      {"inkfold_requests_total{route=\"asset\",code=\"200\"}", 1},
      {"inkfold_requests_total{route=\"other\",code=\"406\"}", 2},
      {"inkfold_requests_in_flight", 0},
      {"inkfold_conversion_fallbacks_total", 1},
      {"inkfold_page_size_bytes_sum", page_bytes},
      {"inkfold_drains_total", 0},
      {"inkfold_drain_cut_connections_total", 0},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_EQ(s.samples.count(key), 1u) << key;
    EXPECT_EQ(s.samples.at(key), value) << key;
  }
  std::size_t request_series = 0;
  for (const auto& [key, value] : s.samples)
    request_series += key.starts_with("inkfold_requests_total");
  EXPECT_EQ(request_series, 3u);
  EXPECT_EQ(checkHistogram(s, "inkfold_conversion_seconds"), 3);
  EXPECT_EQ(checkHistogram(s, "inkfold_page_size_bytes"), 3);
  EXPECT_GT(s.samples.at("inkfold_conversion_seconds_sum"), 0);
}

// A stop signal shows as a drain while it runs; the server still stops
// cleanly, its metrics listener with it.
TEST_F(MetricsE2e, DrainIsCountedAndTheStopStaysClean) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A request whose body is still to come holds the drain open.
  RawConnection busy(server_->port());
  ASSERT_TRUE(busy.Send(
      "POST /doc.md HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  ASSERT_TRUE(busy.ReadReply());
  server_->Signal(SIGTERM);
  double drains = 0;
  for (int i = 0; i < 2000 && drains == 0; ++i) {
    drains = scrape().samples["inkfold_drains_total"];
    if (drains == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(drains, 1);
  ASSERT_TRUE(busy.Send("body"));
  auto reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), 200);
  busy.ShutdownSend();
  EXPECT_EQ(server_->WaitForExit(), 0);
  EXPECT_EQ(server_->ErrorOutput(), "");
}

// An empty address keeps no metrics; one that cannot be listened on is one
// ERROR line that says why, and the pages are served all the same.
TEST(MetricsStart, AnAddressThatCannotServeIsOneErrorLine) {
  const struct {
    std::string_view address, why;
  } cases[] = {
      {"", ""},
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: address 99999: invalid port"},
      {"no-port", "listen tcp no-port: address no-port: missing port in address"},
  };
  for (const auto& c : cases) {
    auto server = ServerProcess::Start({}, {"INKFOLD_METRICS_ADDR=" + std::string(c.address)});
    ASSERT_TRUE(server) << StartFailure();
    // Once a request is answered, start-up has logged all it will; the
    // line may still be on its way from the process's output.
    ASSERT_EQ(Get(server->port(), "/")->status(), 406);
    if (!c.why.empty()) server->WaitForOutput("metrics listener not started", 5s);
    std::vector<std::string> lines;
    const std::string out = server->Output();
    for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos;
         start = end + 1) {
      if (out.substr(start, end - start).find("metrics") != std::string::npos) {
        lines.push_back(out.substr(start, end - start));
      }
    }
    if (c.why.empty()) {
      EXPECT_TRUE(lines.empty()) << out;
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find("\x1b[31mERROR\x1b[0m\t"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("[inkfold] metrics listener not started: " + std::string(c.why)))
        << lines[0];
  }
}

}  // namespace
}  // namespace inkfold::testing

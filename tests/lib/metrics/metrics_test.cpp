/*
 * Checks that counters, gauges and histograms lose no concurrent update, that histogram buckets
 * are cumulative with inclusive bounds, and that the text writer's output matches byte for byte.
 * Each test updates its metrics first and reads them afterwards, through Value and Read or by
 * handing a histogram to the writer. The expected figures follow from the observed values and
 * bounds, so they must change together.
 */
#include "lib/metrics/metrics.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "lib/metrics/text_format.h"

namespace inkfold::metrics {
namespace {

// More threads than copies, so that some share one: every add still counts.
TEST(Metrics, AddsFromManyThreadsAllCount) {
  CounterArray<2> counters;
  Gauge gauge;
  Histogram histogram(std::array<std::uint64_t, 1>{10});
  constexpr int kThreads = 2 * kShards + 1, kAdds = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it while threads
    // run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        counters.Add(t % 2);
        gauge.Add(t % 2 == 0 ? 2 : -1);
        histogram.Observe(static_cast<std::uint64_t>(i % 20));
      }
    });
  }
  // Joining first makes every add visible to the reads below.
  for (auto& thread : threads) thread.join();
  // The thread count is odd, so even-numbered threads are one more than odd ones.
  EXPECT_EQ(counters.Value(0), (kThreads + 1) / 2 * kAdds);
  EXPECT_EQ(counters.Value(1), kThreads / 2 * kAdds);
  EXPECT_EQ(gauge.Value(), ((kThreads + 1) / 2 * 2 - kThreads / 2) * kAdds);
  const Histogram::Snapshot snapshot = histogram.Read();
  EXPECT_EQ(snapshot.count(), std::uint64_t{kThreads} * kAdds);
  // The 1000 adds of a thread are 50 full rounds of 0 to 19, each with 11 values in the first
  // bucket and a sum of 190. The division stays exact only while kAdds is a multiple of 20.
  EXPECT_EQ(snapshot.cumulative[0], std::uint64_t{kThreads} * kAdds / 20 * 11);  // 0 to 10
  EXPECT_EQ(snapshot.sum, std::uint64_t{kThreads} * kAdds / 20 * 190);
}

// A bound belongs to its own bucket (at most the bound); past the last,
// +Inf.
TEST(Metrics, HistogramBucketsAreCumulativeAndInclusive) {
  Histogram histogram(std::array<std::uint64_t, 3>{10, 100, 1000});
  for (std::uint64_t value : {0, 10, 11, 100, 1000, 1001, 5000}) histogram.Observe(value);
  const Histogram::Snapshot snapshot = histogram.Read();
  // Three bounds give four buckets, the last being +Inf.
  const std::vector<std::uint64_t> cumulative(snapshot.cumulative.begin(),
                                              snapshot.cumulative.begin() + 4);
  EXPECT_EQ(cumulative, (std::vector<std::uint64_t>{2, 4, 5, 7}));
  EXPECT_EQ(snapshot.count(), 7u);
  EXPECT_EQ(snapshot.sum, 7122u);
}

TEST(Metrics, TextFormat) {
  std::string out;
  TextWriter writer(out);
  writer.Family("x_total", Type::kCounter, "Help with \\ and\na new line.");
  writer.Sample("x_total", {{"route", "a\"b\\c\nd"}, {"code", "200"}}, std::uint64_t{7});
  writer.Family("x_in_flight", Type::kGauge, "Now.");
  writer.Sample("x_in_flight", {}, std::int64_t{-1});
  Histogram seconds(std::array<std::uint64_t, 3>{50'000, 250'000'000, 2'000'000'000});
  seconds.Observe(40'000);
  seconds.Observe(3'000'000'000);
  writer.Family("x_seconds", Type::kHistogram, "Time.");
  // The scale divides bounds and sum but not counts: 50,000 becomes 0.00005, and the sum
  // 3,000,040,000 becomes 3.00004.
  writer.HistogramSamples("x_seconds", seconds, 1e9);
  Histogram bytes(std::array<std::uint64_t, 1>{1024});
  bytes.Observe(1024);
  writer.Family("x_bytes", Type::kHistogram, "Size.");
  writer.HistogramSamples("x_bytes", bytes);
  EXPECT_EQ(out,
            "# HELP x_total Help with \\\\ and\\na new line.\n"
            "# TYPE x_total counter\n"
            "x_total{route=\"a\\\"b\\\\c\\nd\",code=\"200\"} 7\n"
            "# HELP x_in_flight Now.\n"
            "# TYPE x_in_flight gauge\n"
            "x_in_flight -1\n"
            "# HELP x_seconds Time.\n"
            "# TYPE x_seconds histogram\n"
            "x_seconds_bucket{le=\"0.00005\"} 1\n"
            "x_seconds_bucket{le=\"0.25\"} 1\n"
            "x_seconds_bucket{le=\"2\"} 1\n"
            "x_seconds_bucket{le=\"+Inf\"} 2\n"
            "x_seconds_sum 3.00004\n"
            "x_seconds_count 2\n"
            "# HELP x_bytes Size.\n"
            "# TYPE x_bytes histogram\n"
            "x_bytes_bucket{le=\"1024\"} 1\n"
            "x_bytes_bucket{le=\"+Inf\"} 1\n"
            "x_bytes_sum 1024\n"
            "x_bytes_count 1\n");
}

}  // namespace
}  // namespace inkfold::metrics

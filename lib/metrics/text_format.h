#pragma once
// The Prometheus text exposition format, version 0.0.4: families, each
// with its "# HELP" and "# TYPE" lines, then its samples, one a line:
//
//   # HELP http_requests_total Requests answered.
//   # TYPE http_requests_total counter
//   http_requests_total{route="page",code="200"} 1027
//
// Help texts and label values are escaped as the format asks; names are
// written as given and must be valid metric and label names.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "lib/metrics/metrics.h"

namespace inkfold::metrics {

// The Content-Type of a reply in this format.
inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class Type { kCounter, kGauge, kHistogram };

struct Label {
  std::string_view name;
  std::string_view value;
};

// Appends to one text.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}

  // Starts the family `name`: its HELP and TYPE lines.
  void Family(std::string_view name, Type type, std::string_view help);

  // One sample line of the family begun last.
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
  void Sample(std::string_view name, std::initializer_list<Label> labels, std::int64_t value);

  // The samples of a histogram family `name`: a "_bucket" line for each
  // bound and "+Inf", cumulative, then "_sum" and "_count". The bounds and
  // the sum are shown divided by `unit`, the histogram's own units in one
  // unit of the family (1e9 for seconds observed in nanoseconds).
  void HistogramSamples(std::string_view name, const Histogram& histogram, double unit = 1);

 private:
  // A sample line up to its value: the name, the suffix, the labels, a blank.
  void begin(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels);

  std::string& out_;
};

}  // namespace inkfold::metrics

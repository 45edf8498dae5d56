/*
 * Turns metric values into exposition lines appended to the caller's string. A family's two header
 * lines come first, then its samples: `begin` writes a line up to the value, and the sample
 * methods add the value and the closing line feed. The writer holds no state but the reference to
 * that string, so calling `Family` before its samples, with the same name, is up to the caller.
 */
#include "lib/metrics/text_format.h"

#include <array>
#include <charconv>
#include <cmath>

#include "lib/text/escape.h"

namespace inkfold::metrics {
namespace {

// Help text runs unquoted to the end of its line, so a double quote stays as it is here; label
// values stand between quotes and need it escaped too.
constexpr text::EscapeTable kHelpEscapes = text::MakeEscapeTable({{'\\', "\\\\"}, {'\n', "\\n"}});
constexpr text::EscapeTable kLabelValueEscapes =
    text::MakeEscapeTable({{'\\', "\\\\"}, {'"', "\\\""}, {'\n', "\\n"}});

std::string_view typeName(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room and its error code is not checked.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A double in a syntax that Go's float parser, which reads the format,
// takes: "+Inf", "-Inf", "NaN", else the shortest text that reads back as
// the same value, in plain decimals ("0.00005", "1048576", which is how
// queries name bucket bounds) unless it is far from 1.
std::string_view formatDouble(double value, std::array<char, 64>& digits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  const double magnitude = std::fabs(value);
  // The limits also keep plain decimals short enough for the 64-character buffer. The returned
  // view may point into `digits`, so it holds only until the next call with the same array.
  const auto format = magnitude == 0 || (magnitude >= 1e-9 && magnitude < 1e21)
                          ? std::chars_format::fixed
                          : std::chars_format::general;
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, format).ptr;
  return {digits.data(), static_cast<std::size_t>(end - digits.data())};
}

}  // namespace

void TextWriter::Family(std::string_view name, Type type, std::string_view help) {
  out_.append("# HELP ").append(name).push_back(' ');
  text::AppendEscaped(out_, help, kHelpEscapes);
  out_.append("\n# TYPE ").append(name).push_back(' ');
  out_.append(typeName(type)).push_back('\n');
}

void TextWriter::begin(std::string_view name, std::string_view suffix,
                       std::initializer_list<Label> labels) {
  out_.append(name).append(suffix);
  if (labels.size() != 0) {
    // Opens the list before the first label and becomes a comma for the rest; with no labels, no
    // braces are written.
    char separator = '{';
    for (const Label& label : labels) {
      out_.push_back(separator);
      out_.append(label.name).append("=\"");
      text::AppendEscaped(out_, label.value, kLabelValueEscapes);
      out_.push_back('"');
      separator = ',';
    }
    out_.push_back('}');
  }
  out_.push_back(' ');
}

void TextWriter::Sample(std::string_view name, std::initializer_list<Label> labels,
                        std::uint64_t value) {
  begin(name, "", labels);
  appendInteger(out_, value);
  out_.push_back('\n');
}

void TextWriter::Sample(std::string_view name, std::initializer_list<Label> labels,
                        std::int64_t value) {
  begin(name, "", labels);
  appendInteger(out_, value);
  out_.push_back('\n');
}

void TextWriter::HistogramSamples(std::string_view name, const Histogram& histogram, double unit) {
  const Histogram::Snapshot snapshot = histogram.Read();
  const auto bounds = histogram.bounds();
  std::array<char, 64> digits;
  // One pass more than there are bounds, for +Inf. With `unit` 1e9, a bound of 50000 is labelled
  // "0.00005".
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    const std::string_view le =
        i < bounds.size() ? formatDouble(static_cast<double>(bounds[i]) / unit, digits) : "+Inf";
    begin(name, "_bucket", {{"le", le}});
    appendInteger(out_, snapshot.cumulative[i]);
    out_.push_back('\n');
  }
  begin(name, "_sum", {});
  // Undivided sums stay integers, since a double would round those above 2^53.
  if (unit == 1) {
    appendInteger(out_, snapshot.sum);
  } else {
    out_.append(formatDouble(static_cast<double>(snapshot.sum) / unit, digits));
  }
  out_.push_back('\n');
  begin(name, "_count", {});
  appendInteger(out_, snapshot.count());
  out_.push_back('\n');
}

}  // namespace inkfold::metrics

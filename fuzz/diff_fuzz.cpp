// Fuzzes the text diff and the diff highlighter. The first byte picks the
// target. For the diff, the second byte says where the rest splits into the
// two texts; the segments must rebuild both and be tidy, and the search by
// tables of common subsequence lengths must give what the step-by-step
// search gives. For the highlighter, every input must highlight, and the
// markup without its spans, unescaped, must give back the text (NUL as
// U+FFFD).

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/diff/diff.h"
#include "lib/diff/diff_internal.h"
#include "markdown/highlight/highlight.h"

namespace {

using inkfold::diff::Op;
using inkfold::diff::Segment;

// Each reading is a millisecond later, so the one-second budget ends the
// search after a thousand steps whatever the machine's speed.
class SteppingClock final : public inkfold::diff::Clock {
 public:
  std::chrono::nanoseconds Now() override { return now_ += std::chrono::milliseconds(1); }

 private:
  std::chrono::nanoseconds now_{0};
};

// A clock that never moves: no comparison runs out of its budget.
class FrozenClock final : public inkfold::diff::Clock {
 public:
  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(0); }
};

void check(bool condition) {
  if (!condition) std::abort();
}

// The segments of comparing `a` and `b` with the narrow search on or off,
// as (op, text) pairs.
std::string segmentsOf(std::string_view a, std::string_view b, bool narrow) {
  FrozenClock clock;
  inkfold::diff::detail::UseNarrowSearch(narrow);
  inkfold::diff::Differ differ({.clock = &clock});
  std::string out;
  for (const Segment& s : differ.Compare(a, b)) {
    out.push_back(static_cast<char>('0' + static_cast<int>(s.op)));
    out.append(std::to_string(s.text.size())).push_back(':');
    out.append(s.text);
  }
  inkfold::diff::detail::UseNarrowSearch(true);
  return out;
}

void fuzzDiff(std::string_view data) {
  if (data.empty()) return;
  const std::size_t split = static_cast<unsigned char>(data[0]) * (data.size() - 1) / 255;
  const std::string_view a = data.substr(1, split), b = data.substr(1 + split);
  SteppingClock clock;
  inkfold::diff::Differ differ({.clock = &clock});
  std::string ra, rb;
  const Segment* before = nullptr;
  for (const Segment& s : differ.Compare(a, b)) {
    check(!s.text.empty());
    if (s.op != Op::kAdded) ra.append(s.text);
    if (s.op != Op::kRemoved) rb.append(s.text);
    if (before != nullptr) {
      check(before->op != s.op);
      check(!(before->op == Op::kAdded && s.op == Op::kRemoved));
    }
    before = &s;
  }
  check(ra == a && rb == b);
  // Both searches give the same edit script.
  check(segmentsOf(a, b, true) == segmentsOf(a, b, false));
}

void fuzzHighlight(std::string_view code) {
  const inkfold::highlight::Result r = inkfold::highlight::HighlightDiff(code);
  check(r.highlighted);
  std::string text;
  int depth = 0;
  std::string_view m = r.markup;
  while (!m.empty()) {
    if (m.starts_with("</span>")) {
      check(--depth >= 0);
      m.remove_prefix(7);
    } else if (m.starts_with("<span class=\"")) {
      ++depth;
      const std::size_t end = m.find("\">");
      check(end != std::string_view::npos);
      m.remove_prefix(end + 2);
    } else if (m[0] == '&') {
      constexpr std::pair<std::string_view, char> kEscapes[] = {
          {"&#34;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
      bool known = false;
      for (const auto& [escape, c] : kEscapes) {
        if (m.starts_with(escape)) {
          text += c;
          m.remove_prefix(escape.size());
          known = true;
          break;
        }
      }
      check(known);
    } else {
      check(m[0] != '<' && m[0] != '>' && m[0] != '\0');
      text += m[0];
      m.remove_prefix(1);
    }
  }
  check(depth == 0);
  std::string expected;
  for (char c : code) {
    if (c == '\0') {
      expected += "\xEF\xBF\xBD";
    } else {
      expected += c;
    }
  }
  check(text == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Longer inputs only make the quadratic search slower, not more varied.
  if (size == 0 || size > 4096) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input[0] & 1) {
    fuzzDiff(input.substr(1));
  } else {
    fuzzHighlight(input.substr(1));
  }
  return 0;
}

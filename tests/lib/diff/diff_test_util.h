#pragma once
// Helpers shared by the text diff tests: clocks that never or always run out,
// and a compact dump of segments.

#include <chrono>
#include <span>
#include <string>

#include "lib/diff/diff.h"

namespace inkfold::diff::testing {

// Time stands still: the budget never runs out.
class FrozenClock final : public Clock {
 public:
  std::chrono::nanoseconds Now() override { return std::chrono::nanoseconds(0); }
};

// Every call is one `step` later than the one before, so the budget runs out
// after budget / step readings of the clock.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::chrono::nanoseconds step) : step_(step) {}
  std::chrono::nanoseconds Now() override { return now_ += step_; }

 private:
  std::chrono::nanoseconds step_;
  std::chrono::nanoseconds now_{0};
};

// "=ab -c +d": one token per segment, its op and text.
inline std::string Dump(std::span<const Segment> segments) {
  std::string out;
  for (const Segment& s : segments) {
    if (!out.empty()) out += ' ';
    out += s.op == Op::kEqual ? '=' : s.op == Op::kRemoved ? '-' : '+';
    out.append(s.text);
  }
  return out;
}

// The removal text (equal and removed segments) or the addition text (equal
// and added segments) that the segments describe.
inline std::string Rebuild(std::span<const Segment> segments, Op side) {
  std::string out;
  for (const Segment& s : segments) {
    if (s.op == Op::kEqual || s.op == side) out.append(s.text);
  }
  return out;
}

}  // namespace inkfold::diff::testing

#pragma once
// What the render handler records of the pages it renders, for a server
// that keeps metrics.

#include <array>
#include <cstdint>

#include "lib/metrics/metrics.h"

namespace inkfold::page {

// Upper bounds of the conversion-time buckets, in nanoseconds: from 50 µs
// (a small document converts in about 100) to 10 s (hundreds of
// megabytes).
inline constexpr std::array<std::uint64_t, 17> kConversionNanosecondBounds = {
    50'000,      100'000,       250'000,       500'000,       1'000'000,     2'500'000,
    5'000'000,   10'000'000,    25'000'000,    50'000'000,    100'000'000,   250'000'000,
    500'000'000, 1'000'000'000, 2'500'000'000, 5'000'000'000, 10'000'000'000};

// Upper bounds of the page-size buckets, in bytes: 1 KiB to 256 MiB, each
// four times the one before.
inline constexpr std::array<std::uint64_t, 10> kPageByteBounds = {
    1 << 10, 1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20, 1 << 22, 1 << 24, 1 << 26, 1 << 28};

// Recorded for each page made to its end: not for an error block, nor for
// a page whose client went away while it was made.
struct PageMetrics {
  // The time spent converting the document, summed over the pieces of a
  // large one (not the time its client takes to read them).
  metrics::Histogram conversion_nanoseconds{kConversionNanosecondBounds};
  // The page's size: shell, fragment and closing tags.
  metrics::Histogram page_bytes{kPageByteBounds};
};

}  // namespace inkfold::page

/*
 * Deals out shard numbers in rotation and folds a histogram's shards into one cumulative snapshot.
 */
#include "lib/metrics/metrics.h"

namespace inkfold::metrics {
namespace detail {

std::size_t TakeShard() {
  static constinit std::atomic<std::size_t> next = 0;
  return next.fetch_add(1, std::memory_order_relaxed) % kShards;
}

}  // namespace detail

Histogram::Snapshot Histogram::Read() const {
  Snapshot snapshot;
  snapshot.bound_count = bound_count_;
  // Shards are read one by one without a lock, so counts and sum may differ slightly if updates
  // land meanwhile.
  for (const Shard& s : shards_) {
    for (std::size_t i = 0; i <= bound_count_; ++i) {
      snapshot.cumulative[i] += s.buckets[i].load(std::memory_order_relaxed);
    }
    snapshot.sum += s.sum.load(std::memory_order_relaxed);
  }
  // Must run upward, after all shards are added: counts 2, 3, 1 become 2, 5, 6, the last being the
  // total.
  for (std::size_t i = 1; i <= bound_count_; ++i) {
    snapshot.cumulative[i] += snapshot.cumulative[i - 1];
  }
  return snapshot;
}

}  // namespace inkfold::metrics

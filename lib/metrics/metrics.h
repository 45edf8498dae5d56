#pragma once
// Counters, gauges and histograms for a request's path: an update is one
// relaxed atomic add, with no lock and no allocation; a read (a scrape)
// sums what the threads have added.
//
// Each keeps kShards copies of its cells, each copy on cache lines of its
// own, and a thread adds only to the copy it was given when it first
// counted (threads are given the copies in turn). Event-loop threads on
// different cores then do not fight over one cache line for every request.
// A read sums the copies: it sees every update made before it began and
// any part of those made while it runs.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace inkfold::metrics {

// Copies per metric. Beyond this many threads, some share a copy, which
// stays correct and only costs speed.
inline constexpr std::size_t kShards = 16;

namespace detail {

inline constexpr std::size_t kCacheLine = 64;

// Gives the calling thread its copy, the next in turn.
std::size_t TakeShard();

// The copy the calling thread adds to.
inline std::size_t ThreadShard() {
  static constinit thread_local std::size_t shard = kShards;  // none yet
  if (shard == kShards) [[unlikely]]
    shard = TakeShard();
  return shard;
}

}  // namespace detail

// `N` counters that only go up, such as requests by route and status.
template <std::size_t N>
class CounterArray {
 public:
  void Add(std::size_t i, std::uint64_t n = 1) {
    shards_[detail::ThreadShard()].values[i].fetch_add(n, std::memory_order_relaxed);
  }
  std::uint64_t Value(std::size_t i) const {
    std::uint64_t total = 0;
    for (const Shard& s : shards_) total += s.values[i].load(std::memory_order_relaxed);
    return total;
  }
  static constexpr std::size_t size() { return N; }

 private:
  struct alignas(detail::kCacheLine) Shard {
    std::array<std::atomic<std::uint64_t>, N> values{};
  };
  std::array<Shard, kShards> shards_{};
};

// One counter that only goes up.
class Counter {
 public:
  void Add(std::uint64_t n = 1) { cells_.Add(0, n); }
  std::uint64_t Value() const { return cells_.Value(0); }

 private:
  CounterArray<1> cells_;
};

// A value that goes up and down, such as requests in flight. Each copy may
// go below zero (a thread may take away what another added); the sum is
// the value.
class Gauge {
 public:
  void Add(std::int64_t n) {
    shards_[detail::ThreadShard()].value.fetch_add(n, std::memory_order_relaxed);
  }
  std::int64_t Value() const {
    std::int64_t total = 0;
    for (const Shard& s : shards_) total += s.value.load(std::memory_order_relaxed);
    return total;
  }

 private:
  struct alignas(detail::kCacheLine) Shard {
    std::atomic<std::int64_t> value = 0;
  };
  std::array<Shard, kShards> shards_{};
};

// Counts observations, whole numbers in the histogram's own unit (say
// nanoseconds), into buckets with fixed upper bounds, and adds them up.
// A bucket holds the observations at most its bound and above the bound
// before it; the last one, above every bound, is +Inf.
class Histogram {
 public:
  static constexpr std::size_t kMaxBounds = 24;

  // `bounds` ascend; only the first kMaxBounds are kept.
  explicit Histogram(std::span<const std::uint64_t> bounds)
      : bound_count_(std::min(bounds.size(), kMaxBounds)) {
    std::copy_n(bounds.begin(), bound_count_, bounds_.begin());
  }

  void Observe(std::uint64_t value) {
    const std::uint64_t* first = bounds_.data();
    const std::size_t bucket = std::lower_bound(first, first + bound_count_, value) - first;
    Shard& s = shards_[detail::ThreadShard()];
    s.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    s.sum.fetch_add(value, std::memory_order_relaxed);
  }

  std::span<const std::uint64_t> bounds() const { return {bounds_.data(), bound_count_}; }

  // What a read saw. The count is the +Inf bucket itself, so the two always
  // agree; the sum is read apart and may hold an observation more or less.
  struct Snapshot {
    // Observations at most each bound, then all of them (+Inf).
    std::array<std::uint64_t, kMaxBounds + 1> cumulative{};
    std::size_t bound_count = 0;
    std::uint64_t sum = 0;
    std::uint64_t count() const { return cumulative[bound_count]; }
  };
  Snapshot Read() const;

 private:
  std::array<std::uint64_t, kMaxBounds> bounds_{};
  std::size_t bound_count_;
  struct alignas(detail::kCacheLine) Shard {
    std::array<std::atomic<std::uint64_t>, kMaxBounds + 1> buckets{};
    std::atomic<std::uint64_t> sum = 0;
  };
  std::array<Shard, kShards> shards_{};
};

}  // namespace inkfold::metrics

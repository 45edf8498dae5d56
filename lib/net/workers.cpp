#include "lib/net/workers.h"

#include <pthread.h>
#include <sched.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace inkfold::net {
namespace {

namespace asio = boost::asio;

// Tells the scheduler that the calling thread is CPU-bound (SCHED_BATCH):
// a woken event-loop thread then takes the CPU from it sooner, so replies
// that need no heavy work are not delayed behind a running conversion.
void markCpuBound() {
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

// The worker threads and their queue, an io_context they run in arrival
// order. One is shared by all event loops of a server, so that a worker
// free anywhere takes the next piece of work.
class WorkerQueue {
 public:
  ~WorkerQueue() { Drop(); }

  void Start(unsigned threads) {
    std::lock_guard lock(lock_);
    if (!threads_.empty()) return;
    queue_.emplace();
    guard_.emplace(queue_->get_executor());
    for (unsigned i = 0; i < threads; ++i) {
      threads_.emplace_back([this] {
        markCpuBound();
        queue_->run();
      });
    }
  }

  void Stop() {
    std::lock_guard lock(lock_);
    if (threads_.empty()) return;
    guard_.reset();
    queue_->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // Stops, then destroys the work still queued (with it the coroutines
  // that wait for it).
  void Drop() {
    Stop();
    std::lock_guard lock(lock_);
    guard_.reset();
    queue_.reset();
  }

  // The queue, or null when no workers run.
  asio::io_context* queue() {
    std::lock_guard lock(lock_);
    return threads_.empty() ? nullptr : &*queue_;
  }

 private:
  std::mutex lock_;
  std::optional<asio::io_context> queue_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

// The workers of an event loop, kept as a service of its io_context so that
// a coroutine finds them from its executor.
class WorkerPool : public asio::execution_context::service {
 public:
  using key_type = WorkerPool;
  static inline asio::execution_context::id id;

  explicit WorkerPool(asio::execution_context& owner) : service(owner) {}

  void Attach(std::shared_ptr<WorkerQueue> workers) {
    std::lock_guard lock(lock_);
    workers_ = std::move(workers);
  }

  std::shared_ptr<WorkerQueue> workers() {
    std::lock_guard lock(lock_);
    return workers_;
  }

 private:
  // Work still queued holds coroutines of this loop (and of the others
  // sharing the workers): it is destroyed when the first loop goes, while
  // the services of every loop still exist.
  void shutdown() override {
    if (auto shared = workers()) shared->Drop();
  }

  std::mutex lock_;
  std::shared_ptr<WorkerQueue> workers_;
};

WorkerPool& poolOf(asio::execution_context& loop) { return asio::use_service<WorkerPool>(loop); }

}  // namespace

asio::awaitable<void> RunOnWorkers(std::function<void()> work) {
  auto executor = co_await asio::this_coro::executor;
  const std::shared_ptr<WorkerQueue> workers =
      poolOf(asio::query(executor, asio::execution::context)).workers();
  asio::io_context* queue = workers ? workers->queue() : nullptr;
  if (queue == nullptr) {
    work();
    co_return;
  }
  std::exception_ptr failure;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto resume) {
        asio::post(*queue, [&work, &failure, resume = std::move(resume)]() mutable {
          try {
            work();
          } catch (...) {
            failure = std::current_exception();
          }
          // Back to the caller's own executor (its connection's loop).
          auto home = asio::get_associated_executor(resume);
          asio::post(home, std::move(resume));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

void StartWorkers(std::span<asio::io_context* const> loops, unsigned threads) {
  if (loops.empty()) return;
  auto workers = poolOf(*loops.front()).workers();
  if (workers == nullptr) workers = std::make_shared<WorkerQueue>();
  for (asio::io_context* loop : loops) poolOf(*loop).Attach(workers);
  workers->Start(threads);
}

void StopWorkers(std::span<asio::io_context* const> loops) {
  if (loops.empty()) return;
  if (auto workers = poolOf(*loops.front()).workers()) workers->Stop();
}

}  // namespace detail
}  // namespace inkfold::net

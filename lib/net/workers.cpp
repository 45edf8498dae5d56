#include "lib/net/workers.h"

#include <pthread.h>
#include <sched.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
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

// The workers of one event loop, kept as a service of its io_context so
// that a coroutine finds them from its executor. The queue is its own
// io_context, run by the worker threads in arrival order.
class WorkerPool : public asio::execution_context::service {
 public:
  using key_type = WorkerPool;
  static inline asio::execution_context::id id;

  explicit WorkerPool(asio::execution_context& owner) : service(owner) {}
  ~WorkerPool() override { Stop(); }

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

  // The queue, or null when no workers run.
  asio::io_context* queue() {
    std::lock_guard lock(lock_);
    return threads_.empty() ? nullptr : &*queue_;
  }

 private:
  // Work still queued holds coroutines of the owning loop: it is destroyed
  // here, while that loop's services still exist.
  void shutdown() override {
    Stop();
    queue_.reset();
  }

  std::mutex lock_;
  std::optional<asio::io_context> queue_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace

asio::awaitable<void> RunOnWorkers(std::function<void()> work) {
  auto executor = co_await asio::this_coro::executor;
  asio::io_context* queue =
      asio::use_service<WorkerPool>(asio::query(executor, asio::execution::context)).queue();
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
          // Back to the caller's own executor (its connection's strand).
          auto home = asio::get_associated_executor(resume);
          asio::post(home, std::move(resume));
        });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

namespace detail {

void StartWorkers(asio::io_context& loop, unsigned threads) {
  asio::use_service<WorkerPool>(static_cast<asio::execution_context&>(loop)).Start(threads);
}

void StopWorkers(asio::io_context& loop) {
  asio::use_service<WorkerPool>(static_cast<asio::execution_context&>(loop)).Stop();
}

}  // namespace detail
}  // namespace inkfold::net

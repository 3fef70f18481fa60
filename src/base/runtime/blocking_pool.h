#pragma once
// The pool for blocking work: file access, blocking drivers, waiting for
// child processes. It starts a thread whenever a job finds no idle one (up to
// a maximum), and lets a thread go after it has idled a while, so one slow
// call never holds the other jobs up behind it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

namespace vesk::base {

class BlockingPool : public boost::asio::execution_context {
 public:
  using Job = std::move_only_function<void()>;

  explicit BlockingPool(std::size_t max_threads = 64,
                        std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(10));
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Queues `job`. After shutdown the job is dropped unrun.
  void submit(Job job);

  // Drops the jobs not started yet and waits for those running. Calling it
  // twice is harmless.
  void shutdown();

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;

  class Executor {
   public:
    explicit Executor(BlockingPool& pool) noexcept : pool_(&pool) {}

    template <class Function>
    void execute(Function&& function) const {
      pool_->submit(Job(std::forward<Function>(function)));
    }
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.pool_ != b.pool_; }

   private:
    BlockingPool* pool_;
  };

  Executor get_executor() noexcept { return Executor(*this); }

 private:
  void worker_main();
  void reap_exited_locked();

  const std::size_t max_threads_;
  const std::chrono::steady_clock::duration keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> exited_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Lets awaitables running on `context` find `pool` (see run_blocking).
void attach_blocking_pool(boost::asio::execution_context& context, BlockingPool& pool);

// The pool attached to the context of `executor`; throws std::logic_error
// when there is none.
BlockingPool& blocking_pool_of(const boost::asio::any_io_executor& executor);

}  // namespace vesk::base

#pragma once  // Notes on this area: docs/base/runtime.md

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/async/task.h"
#include "base/runtime/blocking_pool.h"

namespace vesk::base {

// A multi-threaded async runtime: an io_context served by worker threads, and
// a separate pool for blocking work (files, blocking drivers, child
// processes) so that it never stalls a worker.
class Runtime {
 public:
  struct Options {
    // 0 means one worker per processor core.
    unsigned threads = 0;
    // The most threads the blocking pool runs at once.
    unsigned blocking_threads = 64;
    // Name given to every worker thread (cut to the 15 bytes Linux keeps);
    // empty leaves the name inherited.
    std::string worker_name;
  };

  // `threads` 0 means one worker per processor core.
  explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 64);
  explicit Runtime(const Options& options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::any_io_executor executor();
  boost::asio::any_io_executor blocking_executor();
  BlockingPool& blocking_pool() { return blocking_; }

  // Runs `task` on the runtime and blocks the calling thread until it
  // completes; an exception that ends the task is rethrown here, and a task
  // dropped by a shutdown throws std::runtime_error. Never call it on one of
  // the runtime's own threads.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    auto result = spawn(executor(), std::move(task)).join_blocking();
    if (!result) {
      if (result.error().kind == JoinError::Kind::Failed) std::rethrow_exception(result.error().exception);
      throw std::runtime_error(result.error().message());
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Stops the workers, lets the blocking pool finish the calls it runs, and
  // drops every task still waiting (their frames are destroyed, so what they
  // hold is released). Executors of the runtime are invalid afterwards.
  // Called by the destructor; calling it twice is harmless. Nothing may post
  // to the runtime from another thread while it shuts down.
  void shutdown();

 private:
  BlockingPool blocking_;
  std::optional<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Names the calling thread, cut to the 15 bytes Linux keeps.
void set_current_thread_name(const std::string& name);

}  // namespace vesk::base

#pragma once

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace vesk::base {

// A multi-threaded async runtime: an io_context served by worker threads, and
// a separate pool for blocking work (files, blocking drivers, child
// processes) so that it never stalls a worker.
class Runtime {
 public:
  // `threads` 0 means one worker per processor core.
  explicit Runtime(unsigned threads = 0, unsigned blocking_threads = 8);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  boost::asio::any_io_executor executor();
  boost::asio::any_io_executor blocking_executor();

  // Runs `task` on the runtime and blocks the calling thread until it
  // completes; an exception that ends the task is rethrown here.
  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(executor(), std::move(task), [&promise](std::exception_ptr error, auto... value) {
      if (error) {
        promise.set_exception(error);
      } else {
        promise.set_value(std::move(value)...);
      }
    });
    return future.get();
  }

  // Stops the workers, abandoning tasks that still wait, and joins every
  // thread. Called by the destructor; calling it twice is harmless.
  void shutdown();

 private:
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace vesk::base

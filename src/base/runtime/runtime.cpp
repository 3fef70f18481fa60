#include "base/runtime/runtime.h"

#include <boost/asio/executor_work_guard.hpp>

namespace vesk::base {

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : io_(static_cast<int>(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads)),
      work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      blocking_(blocking_threads) {
  const unsigned count = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads;
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

boost::asio::any_io_executor Runtime::executor() { return io_.get_executor(); }

boost::asio::any_io_executor Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker.join();
  blocking_.stop();
  blocking_.join();
}

}  // namespace vesk::base

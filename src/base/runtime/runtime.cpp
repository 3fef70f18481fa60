#include "base/runtime/runtime.h"

#include <pthread.h>

#include <algorithm>

#include "base/runtime/serving_runtime.h"
#include "base/runtime/worker_pool.h"

namespace vesk::base {

namespace {

thread_local unsigned serving_depth = 0;

unsigned worker_count(unsigned threads) { return threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads; }

}  // namespace

void set_current_thread_name(const std::string& name) {
  // Linux refuses names longer than 15 bytes instead of cutting them.
  const std::string cut = name.substr(0, 15);
  pthread_setname_np(pthread_self(), cut.c_str());
}

bool serving_runtime_on_this_thread() { return serving_depth > 0; }

detail::ServingRuntimeMark::ServingRuntimeMark() { ++serving_depth; }

detail::ServingRuntimeMark::~ServingRuntimeMark() { --serving_depth; }

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : Runtime(Options{threads, blocking_threads, std::string()}) {}

Runtime::Runtime(const Options& options) : blocking_(options.blocking_threads) {
  const unsigned count = worker_count(options.threads);
  io_.emplace(static_cast<int>(count));
  attach_blocking_pool(*io_, blocking_);
  work_.emplace(io_->get_executor());
  workers_.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back([this, name = options.worker_name] {
        if (!name.empty()) set_current_thread_name(name);
        serve_blocking_pool_on_this_thread(&blocking_);
        const detail::ServingRuntimeMark serving;
        io_->run();
        serve_blocking_pool_on_this_thread(nullptr);
      });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

boost::asio::any_io_executor Runtime::executor() { return io_->get_executor(); }

boost::asio::any_io_executor Runtime::blocking_executor() { return blocking_.get_executor(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_->stop();
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  // Blocking calls still running may hand results to waiting tasks; they
  // finish before those tasks' frames go.
  blocking_.shutdown();
  // Destroying the context destroys every pending handler, and with them the
  // frames of the tasks that still wait.
  io_.reset();
}

}  // namespace vesk::base

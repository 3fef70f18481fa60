#include "base/runtime/blocking_pool.h"

#include <stdexcept>
#include <system_error>

#include <boost/asio/query.hpp>

#include "base/runtime/runtime.h"

namespace vesk::base {

namespace {

// Records, on an execution context, the blocking pool that serves it.
class BlockingPoolLink : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPoolLink;
  static inline boost::asio::execution_context::id id;

  explicit BlockingPoolLink(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  BlockingPool* pool = nullptr;

 private:
  void shutdown() override {}
};

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::steady_clock::duration keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {
  // Awaitables running on the pool itself find it as any other context's.
  attach_blocking_pool(*this, *this);
}

BlockingPool::~BlockingPool() {
  shutdown();
  // Services of this context (none but what callers add) go first, while
  // the pool's members still exist.
  boost::asio::execution_context::shutdown();
  boost::asio::execution_context::destroy();
}

void BlockingPool::submit(Job job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // `job` is dropped here, outside the lock
  }
  jobs_.push_back(std::move(job));
  reap_exited_locked();
  if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
    wake_.notify_one();
    return;
  }
  try {
    std::thread thread([this] { worker_main(); });
    const auto id = thread.get_id();
    threads_.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    // No thread to be had: the job waits for one that is running, unless
    // there is none at all.
    if (threads_.empty()) {
      Job lost = std::move(jobs_.back());
      jobs_.pop_back();
      lock.unlock();
      throw;
    }
    wake_.notify_one();
  }
}

void BlockingPool::worker_main() {
  // A new thread inherits its creator's name, which would pass pool threads
  // off as runtime workers.
  set_current_thread_name("vesk-blocking");
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty() && !stopping_) {
      ++idle_;
      const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woken) {
        // Idle too long: leave, and let the next submit or the shutdown join
        // this thread.
        auto self = threads_.find(std::this_thread::get_id());
        if (self != threads_.end()) {
          exited_.push_back(std::move(self->second));
          threads_.erase(self);
        }
        return;
      }
    }
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void BlockingPool::reap_exited_locked() {
  // These threads have released the mutex for good and are only returning.
  for (auto& thread : exited_) thread.join();
  exited_.clear();
}

void BlockingPool::shutdown() {
  std::deque<Job> dropped;
  std::unordered_map<std::thread::id, std::thread> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    std::swap(dropped, jobs_);
    std::swap(running, threads_);
    reap_exited_locked();
  }
  wake_.notify_all();
  // Dropped before the wait: what they hold (a reply slot, say) may be what a
  // running call waits for.
  dropped.clear();
  for (auto& [id, thread] : running) thread.join();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void attach_blocking_pool(boost::asio::execution_context& context, BlockingPool& pool) {
  boost::asio::make_service<BlockingPoolLink>(context).pool = &pool;
}

BlockingPool& blocking_pool_of(const boost::asio::any_io_executor& executor) {
  boost::asio::execution_context& context = boost::asio::query(executor, boost::asio::execution::context);
  if (boost::asio::has_service<BlockingPoolLink>(context)) return *boost::asio::use_service<BlockingPoolLink>(context).pool;
  throw std::logic_error("no blocking pool serves this executor");
}

}  // namespace vesk::base

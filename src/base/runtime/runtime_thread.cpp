/*
 * Starts a pthread that builds a Runtime, drives the caller's main coroutine on a separate loop of
 * its own, and shuts the runtime down once that coroutine ends. Options and main travel to the new
 * thread in one heap-allocated Start, whose ownership passes through the void pointer of
 * pthread_create. The handle's joinable flag lets the thread be joined or detached at most once.
 */
#include "base/runtime/runtime_thread.h"

#include <unistd.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "base/runtime/serving_runtime.h"
#include "base/runtime/worker_pool.h"

namespace vesk::base {

namespace {

struct Start {
  RuntimeThreadOptions options;
  RuntimeThread::Main main;
};

// A partial write continues where it stopped; an error or a zero return drops the rest of the
// line.
void write_line(const std::string& line) {
  const std::string text = line + "\n";
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

// Runs main, then stops the thread's loop, whether main returned or threw.
Async<void> run_main(Async<void> work, boost::asio::io_context& loop, std::string name) {
  try {
    co_await std::move(work);
  } catch (const std::exception& e) {
    write_line(name + ": " + e.what());
  }
  // Stopping makes run() return even while other work is still pending on this loop.
  loop.stop();
}

void thread_main(std::unique_ptr<Start> start) {
  set_current_thread_name(start->options.name);
  // Declared before the loop, so the blocking pool attached to that loop outlives it.
  std::optional<Runtime> runtime;
  try {
    runtime.emplace(Runtime::Options{start->options.workers, start->options.blocking_threads,
                                     start->options.worker_name});
  } catch (const std::exception& e) {
    write_line(start->options.name + ": could not start the async runtime: " + e.what());
    return;
  }
  {
    // main runs here, on this thread; its loop is a context of its own that
    // shares the runtime's blocking pool.
    boost::asio::io_context loop(1);
    attach_blocking_pool(loop, runtime->blocking_pool());
    // `start` lives until the thread function returns, so a coroutine that refers to captures of
    // main finds them alive.
    spawn(loop.get_executor(), run_main(start->main(*runtime), loop, start->options.name));
    serve_blocking_pool_on_this_thread(&runtime->blocking_pool());
    {
      const detail::ServingRuntimeMark serving;
      loop.run();
    }
    // Cleared before shutdown, so run_off_worker called from a frame dropped there runs its work
    // at once instead of submitting it to a pool that is ending.
    serve_blocking_pool_on_this_thread(nullptr);
    runtime->shutdown();
  }
}

void* runtime_thread_entry(void* arg) {
  thread_main(std::unique_ptr<Start>(static_cast<Start*>(arg)));
  return nullptr;
}

}  // namespace

std::expected<RuntimeThread, std::error_code> RuntimeThread::start(RuntimeThreadOptions options, Main main) {
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0) {
    return std::unexpected(std::error_code(error, std::system_category()));
  }
  // A refused stack size is held in `error`: creation is skipped, but the attributes are still
  // destroyed below.
  int error = pthread_attr_setstacksize(&attr, options.stack_size);
  pthread_t thread{};
  auto start = std::make_unique<Start>(Start{std::move(options), std::move(main)});
  // On failure `start` still owns the block and frees it; after success the new thread may already
  // have destroyed it, so it must not be read again.
  if (error == 0) error = pthread_create(&thread, &attr, runtime_thread_entry, start.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return std::unexpected(std::error_code(error, std::system_category()));
  start.release();  // the thread owns it now
  return RuntimeThread(thread);
}

// The source loses its joinable flag, so its destructor leaves the thread alone.
RuntimeThread::RuntimeThread(RuntimeThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

RuntimeThread::~RuntimeThread() { join(); }

// Blocks until main has ended and the runtime is shut down; does nothing after an earlier join,
// detach or move.
void RuntimeThread::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

void RuntimeThread::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(thread_);
}

}  // namespace vesk::base

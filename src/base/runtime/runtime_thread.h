#pragma once
// A dedicated operating-system thread with an async runtime of its own. The
// thread runs the given main coroutine on itself until it returns; the
// tasks that main spawns on the runtime run on the runtime's named workers.
// When main returns the runtime shuts down, dropping the tasks still running,
// and the thread ends.

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <system_error>

#include "base/async/async.h"
#include "base/runtime/runtime.h"

namespace vesk::base {

struct RuntimeThreadOptions {
  // The thread's own name (cut to 15 bytes).
  std::string name;
  unsigned workers = 2;
  std::string worker_name;
  unsigned blocking_threads = 64;
  std::size_t stack_size = 2 * 1024 * 1024;
};

class RuntimeThread {
 public:
  // `main` is called on the new thread with the runtime; the awaitable it
  // gives runs there. When the runtime cannot be built the thread writes a
  // line on standard error and ends without calling `main`.
  using Main = std::move_only_function<Async<void>(Runtime&)>;

  // Starts the thread; fails with the operating system's error when the
  // thread cannot be created.
  static std::expected<RuntimeThread, std::error_code> start(RuntimeThreadOptions options, Main main);

  RuntimeThread(RuntimeThread&& other) noexcept;
  RuntimeThread& operator=(RuntimeThread&&) = delete;
  RuntimeThread(const RuntimeThread&) = delete;
  // Joins the thread unless it was detached.
  ~RuntimeThread();

  void join();
  // Lets the thread run on by itself; nobody joins it.
  void detach();

 private:
  explicit RuntimeThread(pthread_t thread) : thread_(thread), joinable_(true) {}

  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace vesk::base

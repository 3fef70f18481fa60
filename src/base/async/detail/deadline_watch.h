#pragma once
// Internal to the runtime kit: the one thread that watches every running
// time limit of the process.
//
// A time limit nearly always ends in time. Cancelling an Asio timer posts its
// handler, and on a runtime of several workers that wakes another thread for
// nothing, on every page and statement. Here a limit that ends in time is
// only taken off a list; the thread wakes when a limit passes or when a limit
// nearer than the one it sleeps towards comes in.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace vesk::base::detail {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // What is told when its deadline passes.
  struct Due {
    virtual ~Due() = default;
    // Runs on the watch's thread with its lock held, so it must only hand
    // the news on (a post), never wait or call back into the watch. It is
    // never called after `forget` has returned.
    virtual void passed() = 0;

    // On the list; guarded by the watch's lock.
    bool listed = false;
  };

  using Key = std::multimap<Clock::time_point, std::shared_ptr<Due>>::iterator;

  // The process's watch; its thread starts on first use and is never joined.
  static DeadlineWatch& instance();

  Key watch(Clock::time_point deadline, std::shared_ptr<Due> due);
  // Takes `due` off the list unless it has passed already. Once this has
  // returned, `passed` is not called any more.
  void forget(Key key, Due& due);

 private:
  DeadlineWatch() = default;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::shared_ptr<Due>> deadlines_;
  // What the thread sleeps towards; a nearer deadline wakes it.
  Clock::time_point sleeping_until_ = Clock::time_point::max();
};

}  // namespace vesk::base::detail

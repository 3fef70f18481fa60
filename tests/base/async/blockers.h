/*
 * Supplies the parameter list for tests that park a task on a primitive. A test picks an entry of
 * `all_blockers`, calls `make` and spawns `park`, which runs the blocker's `wait`; once the task
 * is gone, `check_still_serves` uses the same primitive again. Each blocker therefore owns its
 * primitive as a member and sets it up so that the wait cannot finish by itself: an empty channel,
 * a full one, a held lock, too few permits. The member ends also keep channels open, so the wait
 * does not end through a closed peer.
 */
#pragma once
// One object per kind of wait the runtime kit offers, for the tests of
// aborting a waiting task and of shutting a runtime down under waiting tasks.
// `wait` tells `ready` and then waits on the object's primitive for good;
// `check_still_serves` shows, after the waiting task went away, that the
// primitive was left consistent (no value taken, no permit or lock lost).

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/async_mutex.h"
#include "base/async/broadcast.h"
#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/oneshot.h"
#include "base/async/semaphore.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/async/watch.h"
#include "base/runtime/run_blocking.h"

namespace vesk::base::testing {

// An implementation of `wait` has to send `ready` before its last `co_await`, because nothing
// after that is reached while the task is parked. The coroutines use `this` after suspending, so
// the object must outlive them.
class Blocker {
 public:
  virtual ~Blocker() = default;
  virtual Async<void> wait(OneshotSender<int> ready) = 0;
  // The default checks nothing, for waits that leave no primitive behind to examine.
  virtual Async<void> check_still_serves() { co_return; }
  // Whether a runtime can shut down while a task waits here.
  virtual bool survives_shutdown() const { return true; }
};

class UnboundedRecvBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await receiver_.recv();
  }
  // Had the abandoned `recv` stayed registered and taken the value, `try_recv` would not find the
  // 1.
  Async<void> check_still_serves() override {
    sender_.send(1);
    EXPECT_EQ(receiver_.try_recv(), 1);
    co_return;
  }

 private:
  // Declared before the two references, which bind to its halves; members are initialised in
  // declaration order.
  std::pair<UnboundedSender<int>, UnboundedReceiver<int>> channel_ = unbounded_channel<int>();
  UnboundedSender<int>& sender_ = channel_.first;
  UnboundedReceiver<int>& receiver_ = channel_.second;
};

class BoundedSendBlocker : public Blocker {
 public:
  // Fills the only slot of the channel, so the `send(2)` in `wait` finds no room.
  BoundedSendBlocker() { EXPECT_TRUE(sender_.try_send(1).has_value()); }
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await sender_.send(2);
  }
  Async<void> check_still_serves() override {
    // The 1 from the constructor must come out first; a 2 after it would show that the aborted
    // send still got through.
    EXPECT_EQ(receiver_.try_recv(), 1);
    // The abandoned send queued nothing, and its place is free.
    EXPECT_EQ(receiver_.try_recv().error(), TryRecvError::Empty);
    EXPECT_TRUE(co_await sender_.send(3));
    EXPECT_EQ(receiver_.try_recv(), 3);
  }

 private:
  std::pair<BoundedSender<int>, BoundedReceiver<int>> channel_ = bounded_channel<int>(1);
  BoundedSender<int>& sender_ = channel_.first;
  BoundedReceiver<int>& receiver_ = channel_.second;
};

class OneshotRecvBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await receiver_.recv();
  }
  // A oneshot carries a single value, so this succeeds only if the aborted wait neither used up
  // nor closed the receiving end.
  Async<void> check_still_serves() override {
    EXPECT_TRUE(sender_.send(5));
    EXPECT_EQ(receiver_.try_recv(), 5);
    co_return;
  }

 private:
  std::pair<OneshotSender<int>, OneshotReceiver<int>> channel_ = oneshot_channel<int>();
  OneshotSender<int>& sender_ = channel_.first;
  OneshotReceiver<int>& receiver_ = channel_.second;
};

class BroadcastRecvBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    // The subscription lives in the coroutine frame and is made before `ready`, so the test knows
    // it existed. Destroying the frame must end it.
    auto receiver = sender_.subscribe();
    ready.send(1);
    co_await receiver.recv();
  }
  Async<void> check_still_serves() override {
    // The expected 1 counts `receiver_` alone; the aborted task's own receiver must no longer be
    // included.
    EXPECT_EQ(sender_.send(4), 1u);
    EXPECT_EQ(co_await receiver_.recv(), 4);
  }

 private:
  std::pair<BroadcastSender<int>, BroadcastReceiver<int>> channel_ = broadcast_channel<int>(4);
  BroadcastSender<int>& sender_ = channel_.first;
  BroadcastReceiver<int>& receiver_ = channel_.second;
};

class WatchChangedBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    auto receiver = sender_.subscribe();
    ready.send(1);
    co_await receiver.changed();
  }
  Async<void> check_still_serves() override {
    // Only `receiver_` may be left, as the one subscribed in `wait` went with its frame.
    EXPECT_EQ(sender_.receiver_count(), 1u);
    sender_.send(2);
    EXPECT_TRUE(co_await receiver_.changed());
  }

 private:
  std::pair<WatchSender<int>, WatchReceiver<int>> channel_ = watch_channel(0);
  WatchSender<int>& sender_ = channel_.first;
  WatchReceiver<int>& receiver_ = channel_.second;
};

class MutexLockBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await mutex_.lock();
  }
  Async<void> check_still_serves() override {
    // Unlocking must not hand the lock to the task that went away.
    held_.reset();
    // The temporary guard is dropped at once; what counts is that the lock could be taken.
    EXPECT_TRUE(mutex_.try_lock().has_value());
    co_return;
  }

 private:
  AsyncMutex mutex_;
  // Takes the lock at construction, so `wait` always finds it held. It must follow `mutex_`: it is
  // then initialised after the mutex and destroyed before it.
  std::optional<AsyncMutex::Guard> held_ = mutex_.try_lock();
};

class SemaphoreAcquireBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    // Asks for 2 where only 1 exists, so the request stays pending.
    co_await semaphore_.acquire(2);
  }
  Async<void> check_still_serves() override {
    // The free permit must not have stuck to the abandoned request. Adding one gives 1 + 1 = 2,
    // just enough for the `try_acquire(2)` that follows.
    EXPECT_EQ(semaphore_.available_permits(), 1u);
    semaphore_.add_permits(1);
    EXPECT_TRUE(semaphore_.try_acquire(2).has_value());
    co_return;
  }

 private:
  Semaphore semaphore_{1};
};

class CancelledBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await handle_.cancelled();
  }
  Async<void> check_still_serves() override {
    // Aborting a task that waits for cancellation must not itself cancel the handle. After
    // `cancel`, a new wait has to return.
    EXPECT_FALSE(handle_.is_cancelled());
    handle_.cancel();
    co_await handle_.cancelled();
  }

 private:
  CancelHandle handle_;
};

// Waits for the handle's finish and not for its cancellation; `finish` is called only in the
// check.
class FinishedWaitBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await handle_.wait();
  }
  Async<void> check_still_serves() override {
    handle_.finish();
    co_await handle_.wait();
  }

 private:
  CancelHandle handle_;
};

// The hour only has to outlast the test. There is nothing shared to check, so the default check
// stays.
class SleepBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    co_await sleep_for(std::chrono::hours(1));
  }
};

// Yields -1 when `recv` ends without a value.
inline Async<int> wait_for_release(OneshotReceiver<int> release) { co_return (co_await release.recv()).value_or(-1); }

class JoinBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    auto [release, release_rx] = oneshot_channel<int>();
    // Kept in the member and not in the frame: otherwise aborting the waiter would drop the sender
    // and let the joined task end early.
    release_ = std::move(release);
    auto joined = spawn(co_await boost::asio::this_coro::executor, wait_for_release(std::move(release_rx)));
    // Taken before `join` consumes the handle, so the check can still reach the inner task. Both
    // members are set before `ready` is sent, hence usable once it has arrived.
    joined_ = joined.core();
    ready.send(1);
    co_await std::move(joined).join();
  }
  Async<void> check_still_serves() override {
    // Giving up the join left the joined task running.
    EXPECT_FALSE(joined_->is_finished());
    release_.send(1);
    co_await joined_->wait_finished();
  }

 private:
  OneshotSender<int> release_;
  std::shared_ptr<detail::TaskCore> joined_;
};

class RunBlockingBlocker : public Blocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    ready.send(1);
    // Named first: GCC 12 destroys a capturing lambda written inside a
    // co_await statement twice.
    auto call = [released = released_] { released->wait(false); };
    co_await run_blocking(std::move(call));
  }
  Async<void> check_still_serves() override {
    // The call itself runs on until released; only the wait was given up.
    released_->store(true);
    // Comes after the store: a thread woken while the flag is still false would go back to
    // waiting.
    released_->notify_all();
    EXPECT_EQ(co_await run_blocking([] { return 2; }), 2);
  }
  // The thread inside `released->wait(false)` leaves only when the flag turns true, and only
  // `check_still_serves` sets it.
  bool survives_shutdown() const override { return false; }

 private:
  // Shared with the lambda, which holds its own copy, so the flag stays valid for the running call
  // even if the blocker goes first.
  std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

class ScopedRecvBlocker : public UnboundedRecvBlocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    // The class-qualified call runs the base version directly; an unqualified `wait` would
    // dispatch back here and recurse. The fresh handle is never cancelled, so only an abort ends
    // the wait.
    co_await with_cancel_scope(CancelHandle(), UnboundedRecvBlocker::wait(std::move(ready)));
  }
};

class TimeoutRecvBlocker : public UnboundedRecvBlocker {
 public:
  Async<void> wait(OneshotSender<int> ready) override {
    // Puts the timeout around the inherited wait, so an abort has to pass through the wrapper to
    // reach the `recv`. The inherited check then covers the channel.
    co_await with_timeout(std::chrono::hours(1), UnboundedRecvBlocker::wait(std::move(ready)));
  }
};

// `name` becomes part of a GoogleTest test name, so it must be unique and made of letters, digits
// or underscores.
struct BlockerKind {
  std::string name;
  std::shared_ptr<Blocker> (*make)();
};

template <class T>
std::shared_ptr<Blocker> make_blocker() {
  // Each call creates a new object, so no state passes from one test to the next.
  return std::make_shared<T>();
}

// A new blocker is tested only once it is listed here.
inline std::vector<BlockerKind> all_blockers() {
  return {
      {"UnboundedRecv", make_blocker<UnboundedRecvBlocker>},
      {"BoundedSend", make_blocker<BoundedSendBlocker>},
      {"OneshotRecv", make_blocker<OneshotRecvBlocker>},
      {"BroadcastRecv", make_blocker<BroadcastRecvBlocker>},
      {"WatchChanged", make_blocker<WatchChangedBlocker>},
      {"MutexLock", make_blocker<MutexLockBlocker>},
      {"SemaphoreAcquire", make_blocker<SemaphoreAcquireBlocker>},
      {"Cancelled", make_blocker<CancelledBlocker>},
      {"FinishedWait", make_blocker<FinishedWaitBlocker>},
      {"Sleep", make_blocker<SleepBlocker>},
      {"Join", make_blocker<JoinBlocker>},
      {"RunBlocking", make_blocker<RunBlockingBlocker>},
      {"ScopedRecv", make_blocker<ScopedRecvBlocker>},
      {"TimeoutRecv", make_blocker<TimeoutRecvBlocker>},
  };
}

// The waiting task: `alive` goes with its frame.
inline Async<void> park(std::shared_ptr<Blocker> blocker, OneshotSender<int> ready,
                        [[maybe_unused]] OneshotSender<int> alive) {
  // The parameters live in this coroutine's frame: `blocker` keeps the primitive alive during the
  // wait, and `alive` is never sent, so its receiver sees a disconnect only when the frame is
  // destroyed.
  co_await blocker->wait(std::move(ready));
}

}  // namespace vesk::base::testing

#include "core/driver/pool.h"

#include <deque>
#include <mutex>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/semaphore.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "base/async/timeout.h"
#include "base/async/watch.h"

namespace vesk::core {

using Clock = std::chrono::steady_clock;

namespace {

DbClientError pool_closed() {
  return DbClientError::of_class(DbErrorClass::PoolClosed, "attempted to acquire a connection on a closed pool");
}

DbClientError pool_timed_out() {
  return DbClientError::of_class(DbErrorClass::PoolTimedOut, "pool timed out while waiting for an open connection");
}

base::Async<bool> taking_given_up() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

struct Idle {
  std::unique_ptr<PoolMember> member;
  Clock::time_point created;
  Clock::time_point idle_since;
};

}  // namespace

// Lock order: `mutex` is never held while awaiting or while closing a
// connection's socket is likely to block (closing is quick for every driver).
struct PoolCore::State {
  State(PoolSettings s, Opener o)
      : settings(s), opener(std::move(o)), permits(s.max_connections), open_count(base::watch_channel<std::size_t>(0)) {}

  const PoolSettings settings;
  const Opener opener;
  // One permit per connection that may be in use: waiters queue here, first
  // come first served, and closing the pool wakes them all with nothing.
  base::Semaphore permits;
  mutable std::mutex mutex;
  std::deque<Idle> idle;  // oldest return first
  std::size_t size = 0;   // open connections, idle and in use, and those being opened
  bool closed = false;
  std::pair<base::WatchSender<std::size_t>, base::WatchReceiver<std::size_t>> open_count;
  base::AbortOnDrop<void> upkeep;

  bool expired(const Idle& entry, Clock::time_point now) const {
    return now - entry.idle_since >= settings.idle_limit || now - entry.created >= settings.lifetime;
  }
  void publish_size() { open_count.first.send(size); }
};

namespace pool_detail {

Lease::Lease() = default;
Lease::Lease(std::unique_ptr<PoolMember> m, std::unique_ptr<base::SemaphorePermit> p, std::shared_ptr<PoolCore> c)
    : member(std::move(m)), permit(std::move(p)), core(std::move(c)) {}
Lease::Lease(Lease&&) noexcept = default;
Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    member = std::move(other.member);
    permit = std::move(other.permit);
    core = std::move(other.core);
    close_instead = other.close_instead;
    placeless = other.placeless;
    created = other.created;
  }
  return *this;
}
Lease::~Lease() { release(); }

void Lease::release() {
  if (member != nullptr && core != nullptr) {
    // The connection goes back before the permit does, so the waiter the
    // permit wakes finds it idle.
    if (placeless) {
      core->take_back(std::move(member), created, close_instead);
    } else {
      core->give_back(std::move(member), created, close_instead);
    }
  }
  member.reset();
  permit.reset();
  core.reset();
}

void Lease::leave_place() {
  if (placeless || core == nullptr) return;
  core->forget_one();
  permit.reset();
  placeless = true;
}

std::unique_ptr<PoolMember> Lease::detach() {
  auto out = std::move(member);
  if (core != nullptr && !placeless) core->forget_one();
  permit.reset();
  core.reset();
  return out;
}

}  // namespace pool_detail

PoolCore::PoolCore(PoolSettings settings, Opener opener)
    : state_(std::make_unique<State>(settings, std::move(opener))) {}

PoolCore::~PoolCore() {
  std::deque<Idle> idle;
  {
    std::lock_guard lock(state_->mutex);
    idle.swap(state_->idle);
  }
  for (auto& entry : idle) entry.member->close();
}

namespace {

// Closes what has idled or lived too long; ends when the pool is gone.
base::Async<void> upkeep(std::weak_ptr<PoolCore> pool, Clock::duration period) {
  for (;;) {
    co_await base::sleep_for(period);
    auto core = pool.lock();
    if (core == nullptr || core->is_closed()) co_return;
    core->reap();
  }
}

}  // namespace

std::shared_ptr<PoolCore> PoolCore::create(const boost::asio::any_io_executor& executor, PoolSettings settings,
                                           Opener opener) {
  std::shared_ptr<PoolCore> core(new PoolCore(settings, std::move(opener)));
  const auto shortest = std::min(settings.idle_limit, settings.lifetime);
  const auto period = std::clamp<Clock::duration>(shortest / 4, std::chrono::milliseconds(10), std::chrono::seconds(30));
  core->state_->upkeep = base::AbortOnDrop<void>(base::spawn(executor, upkeep(core, period)));
  return core;
}

bool PoolCore::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t PoolCore::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->size;
}

std::size_t PoolCore::idle() const {
  std::lock_guard lock(state_->mutex);
  return state_->idle.size();
}

void PoolCore::reap() {
  std::vector<std::unique_ptr<PoolMember>> stale;
  {
    std::lock_guard lock(state_->mutex);
    const auto now = Clock::now();
    for (auto it = state_->idle.begin(); it != state_->idle.end();) {
      if (state_->expired(*it, now)) {
        stale.push_back(std::move(it->member));
        it = state_->idle.erase(it);
        --state_->size;
      } else {
        ++it;
      }
    }
    if (!stale.empty()) state_->publish_size();
  }
  for (auto& member : stale) member->close();
}

void PoolCore::forget_one() {
  std::lock_guard lock(state_->mutex);
  --state_->size;
  state_->publish_size();
}

void PoolCore::give_back(std::unique_ptr<PoolMember> member, Clock::time_point created, bool close) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(state_->mutex);
    if (!close && !state_->closed && member->reusable() && now - created < state_->settings.lifetime) {
      member->before_return();
      state_->idle.push_back(Idle{std::move(member), created, now});
      return;
    }
    --state_->size;
    state_->publish_size();
  }
  member->close();
}

// A connection whose place was freed while it was held comes back only into
// a free place: the pool may have opened others up to its limit meanwhile.
void PoolCore::take_back(std::unique_ptr<PoolMember> member, Clock::time_point created, bool close) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(state_->mutex);
    if (!close && !state_->closed && state_->size < state_->settings.max_connections && member->reusable() &&
        now - created < state_->settings.lifetime) {
      ++state_->size;
      state_->publish_size();
      member->before_return();
      state_->idle.push_back(Idle{std::move(member), created, now});
      return;
    }
  }
  member->close();
}

base::Async<DbResult<pool_detail::Lease>> PoolCore::acquire() {
  if (is_closed()) co_return db_fail(pool_closed());
  auto taken = co_await base::with_timeout(state_->settings.obtain_limit, take());
  if (!taken) co_return db_fail(pool_timed_out());
  co_return std::move(*taken);
}

// Gives a connection's place in the pool up unless disarmed: on every way out
// of a taking that did not hand the connection over, cancellation included.
struct PoolCore::PlaceGuard {
  PoolCore& core;
  bool armed = true;
  ~PlaceGuard() {
    if (armed) core.forget_one();
  }
};

base::Async<DbResult<pool_detail::Lease>> PoolCore::take() {
  auto permit = co_await state_->permits.acquire();
  if (!permit) co_return db_fail(pool_closed());
  auto held = std::make_unique<base::SemaphorePermit>(std::move(*permit));
  for (;;) {
    std::optional<Idle> candidate;
    std::vector<std::unique_ptr<PoolMember>> stale;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->closed) co_return db_fail(pool_closed());
      const auto now = Clock::now();
      while (!state_->idle.empty() && !candidate) {
        Idle entry = std::move(state_->idle.back());  // the most recently used answers fastest
        state_->idle.pop_back();
        if (state_->expired(entry, now)) {
          stale.push_back(std::move(entry.member));
          --state_->size;
        } else {
          candidate = std::move(entry);
        }
      }
      if (!candidate) ++state_->size;  // a place for the connection about to be opened
      state_->publish_size();
    }
    for (auto& member : stale) member->close();

    if (candidate) {
      // If this task is dropped during the test, the connection is closed
      // with `candidate` and its place given up.
      PlaceGuard forget{*this};
      bool alive = Clock::now() - candidate->idle_since < state_->settings.recent_use && candidate->member->quiet();
      if (!alive) {
        auto tested = co_await base::with_timeout(state_->settings.test_limit, candidate->member->test());
        alive = tested && *tested;
      }
      if (alive) {
        forget.armed = false;
        pool_detail::Lease lease(std::move(candidate->member), std::move(held), shared_from_this());
        lease.created = candidate->created;
        co_return lease;
      }
      candidate->member->close();
      // A test cut short because this taking was given up says nothing of
      // the connections still idle: stop here rather than try the next.
      if (co_await taking_given_up()) throw boost::system::system_error(boost::asio::error::operation_aborted);
      continue;  // `forget` gave the dead connection's place up
    }

    PlaceGuard reservation{*this};
    auto opened = co_await state_->opener();
    if (!opened) co_return db_fail(std::move(opened.error()));
    reservation.armed = false;
    pool_detail::Lease lease(std::move(*opened), std::move(held), shared_from_this());
    lease.created = Clock::now();
    co_return lease;
  }
}

base::Async<void> PoolCore::close() {
  std::deque<Idle> idle;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    idle.swap(state_->idle);
    state_->size -= idle.size();
    state_->publish_size();
  }
  state_->permits.close();
  for (auto& entry : idle) entry.member->close();
  auto receiver = state_->open_count.first.subscribe();
  co_await base::with_timeout(state_->settings.close_limit,
                              receiver.wait_for([](const std::size_t& open) { return open == 0; }));
}

}  // namespace vesk::core

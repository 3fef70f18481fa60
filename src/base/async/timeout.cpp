#include "base/async/timeout.h"

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/detail/cut_short.h"
#include "base/async/detail/deadline_watch.h"

namespace vesk::base::detail {

namespace {

using Clock = std::chrono::steady_clock;

struct TimeLimit final : DeadlineWatch::Due {
  explicit TimeLimit(std::shared_ptr<CutShort> cut_run) : run(std::move(cut_run)) {}
  void passed() override { run->cut(); }
  std::shared_ptr<CutShort> run;
};

// Takes the deadline off the watch on every way out, the frame's destruction
// at a context's shutdown included: nothing is posted to a context that is
// gone.
class Watched {
 public:
  Watched(Clock::time_point deadline, std::shared_ptr<TimeLimit> limit)
      : limit_(limit), key_(DeadlineWatch::instance().watch(deadline, std::move(limit))) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
  ~Watched() { DeadlineWatch::instance().forget(key_, *limit_); }

 private:
  // Kept here too: a deadline that passed is off the watch's list.
  std::shared_ptr<TimeLimit> limit_;
  DeadlineWatch::Key key_;
};

}  // namespace

Clock::time_point deadline_after(Clock::duration limit) {
  const auto now = Clock::now();
  if (limit > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + limit;
}

Async<bool> run_until_deadline(Clock::time_point deadline, Async<void> work) {
  auto run = std::make_shared<CutShort>(co_await boost::asio::this_coro::executor);
  const Watched watched(deadline, std::make_shared<TimeLimit>(run));
  co_return co_await run_cut_short(std::move(run), std::move(work));
}

}  // namespace vesk::base::detail

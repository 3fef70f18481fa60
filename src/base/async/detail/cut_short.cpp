#include "base/async/detail/cut_short.h"

#include <exception>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::base::detail {

void CutShort::cut() {
  boost::asio::post(executor_, [self = shared_from_this()] {
    if (self->ended_) return;
    self->cut_ = true;
    self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

// Hands a cancel of the awaiting task on to the work. Holds the run, so it
// may stay in the task's slot after the frame is gone.
struct CutShort::Forward {
  std::shared_ptr<CutShort> run;
  void operator()(boost::asio::cancellation_type type) const {
    if (!run->ended_) run->signal_.emit(type);
  }
};

Async<bool> run_cut_short(std::shared_ptr<CutShort> run, Async<void> work) {
  boost::asio::cancellation_slot outer = (co_await boost::asio::this_coro::cancellation_state).slot();
  // The work's own slot is the run's signal, so the awaiting task's cancel
  // reaches it only through this handler.
  if (outer.is_connected()) outer.assign(CutShort::Forward{run});
  std::exception_ptr failure;
  try {
    co_await boost::asio::co_spawn(run->executor_, std::move(work),
                                   boost::asio::bind_cancellation_slot(run->signal_.slot(), boost::asio::use_awaitable));
  } catch (...) {
    failure = std::current_exception();
  }
  run->ended_ = true;
  if (outer.is_connected()) outer.clear();
  if (run->cut_) co_return true;
  if (failure) std::rethrow_exception(failure);
  co_return false;
}

}  // namespace vesk::base::detail

#pragma once
// Internal to the runtime kit: work run as a child of the awaiting task that
// something outside it (a deadline, a cancel handle) may cut short.
//
// Racing the work against a task that waits for the outside event costs a
// second child, a wake-up and an exception in the loser every time, though
// the event nearly never comes. Here the event only posts a cancel to the
// work, and an event that does not come costs nothing.

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "base/async/async.h"

namespace vesk::base::detail {

class CutShort : public std::enable_shared_from_this<CutShort> {
 public:
  explicit CutShort(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  CutShort(const CutShort&) = delete;
  CutShort& operator=(const CutShort&) = delete;

  // Cuts the work short unless it has ended; may be called from any thread,
  // more than once.
  void cut();

 private:
  friend Async<bool> run_cut_short(std::shared_ptr<CutShort> run, Async<void> work);
  struct Forward;

  // The rest is only touched on the awaiting task's executor (its strand),
  // where `cut` posts.
  boost::asio::any_io_executor executor_;
  boost::asio::cancellation_signal signal_;
  bool ended_ = false;
  bool cut_ = false;
};

// Runs `work` as a child of the awaiting task (its cancel scope included)
// until it ends or `run` is cut; true when cut short first, by which time
// the work has stopped. The work's failure is rethrown unless cut short.
// Cancelling the awaiting task cancels the work. `run` is made on the
// awaiting task's executor.
Async<bool> run_cut_short(std::shared_ptr<CutShort> run, Async<void> work);

}  // namespace vesk::base::detail

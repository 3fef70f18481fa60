#pragma once
// Large objects destroyed on a thread of their own. Freeing a structure of
// tens of thousands of small blocks (a table draft of 10,000 rows, in the
// several copies a save lets go of) cost a save about as much as its own
// statements, and the save's answer waited for it. An object handed over is
// destroyed soon after, in the order handed over; while too many wait, the
// caller destroys its own at once, so what waits has a bound.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::base {

// At most this many objects wait to be destroyed.
inline constexpr std::size_t max_waiting_frees = 16;

class HeldForFree {
 public:
  virtual ~HeldForFree() = default;
};

template <class T>
class HeldValue final : public HeldForFree {
 public:
  explicit HeldValue(T value) : value_(std::move(value)) {}

 private:
  T value_;
};

// Destroys `held` on the freeing thread, or here when `max_waiting_frees`
// already wait or the process is exiting.
void free_held_later(std::unique_ptr<HeldForFree> held);

// Takes `value` (moved, so a container hands over its blocks without a
// copy) and destroys it later.
template <class T>
void free_later(T&& value) {
  free_held_later(std::make_unique<HeldValue<std::decay_t<T>>>(std::forward<T>(value)));
}

// Returns once every object handed over before the call is destroyed: what
// gives freed memory back to the system calls it first.
void wait_for_later_frees();

// While one lives on a thread, what that thread hands over is held in it
// and goes to the freeing thread when it ends. glibc frees a block into the
// heap it came from, under that heap's lock: freed while the work that let
// go of it still runs on those heaps, the two contend block by block and
// the work ends later than with the frees done in line. Not moved between
// threads; a coroutine holds one only where it does not suspend.
class HeldFrees {
 public:
  HeldFrees();
  HeldFrees(const HeldFrees&) = delete;
  HeldFrees& operator=(const HeldFrees&) = delete;
  ~HeldFrees();

  void add(std::unique_ptr<HeldForFree> held);

 private:
  HeldFrees* outer_;
  std::vector<std::unique_ptr<HeldForFree>> held_;
};

}  // namespace vesk::base

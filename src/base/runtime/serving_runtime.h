#pragma once
// Whether the calling thread serves a runtime's loop right now: a worker of
// a `Runtime` or the thread of a `RuntimeThread`. False on a thread that
// only waits in `block_on`, and while a runtime shuts down and drops the
// tasks still waiting, so code run from a dropped frame can tell that
// nothing it spawns would ever run.

namespace vesk::base {

bool serving_runtime_on_this_thread();

namespace detail {

// Marks the calling thread as serving a runtime's loop while it lives.
class ServingRuntimeMark {
 public:
  ServingRuntimeMark();
  ServingRuntimeMark(const ServingRuntimeMark&) = delete;
  ServingRuntimeMark& operator=(const ServingRuntimeMark&) = delete;
  ~ServingRuntimeMark();
};

}  // namespace detail

}  // namespace vesk::base

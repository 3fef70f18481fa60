/*
 * A function-local static gives all callers one mutex, initialised on first use.
 */
#include "engine/layout/view_layout_lock.h"

namespace vesk::engine {

std::mutex& view_layout_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace vesk::engine

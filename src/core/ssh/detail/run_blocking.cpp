/*
 * Holds the process-wide pool of four threads, created on first use.
 */
#include "core/ssh/detail/run_blocking.h"

namespace vesk::core::detail {

boost::asio::thread_pool& blocking_threads() {
  static boost::asio::thread_pool pool(4);
  return pool;
}

}  // namespace vesk::core::detail

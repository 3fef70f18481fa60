/*
 * Holds the process-wide pool of eight threads, started on first use.
 */
#include "server/http/blocking_call_stand_in.h"

namespace vesk::server {

boost::asio::thread_pool& blocking_pool_stand_in() {
  static boost::asio::thread_pool pool(8);
  return pool;
}

}  // namespace vesk::server

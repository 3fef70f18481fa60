/*
 * Gives tests the calling thread's name, at most 15 bytes and a terminating zero.
 */
#pragma once

#include <pthread.h>

#include <string>

namespace vesk::base::testing {

inline std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace vesk::base::testing

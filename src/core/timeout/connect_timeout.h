#pragma once

#include <chrono>
#include <cstdint>

namespace vesk::core {

// The time allowed for opening a database connection, process-wide: 8 s
// until the owner's connection time-out setting is applied. The settings
// code stores the setting (whole seconds times 1,000,000,000) at start-up and
// after every change; each connect reads it once, when it starts.
std::uint64_t connect_timeout_nanos();
void set_connect_timeout_nanos(std::uint64_t nanos);

// The same value as a duration.
std::chrono::nanoseconds connect_timeout();

}  // namespace vesk::core

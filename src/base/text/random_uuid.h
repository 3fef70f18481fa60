#pragma once

#include <string>

namespace vesk::base {

// A new random (version 4) UUID from the system's random source, in its
// 36-character hyphenated lower-case form. Every id the system makes for
// the owner's records (connections, groups, labels, sessions, tunnels)
// comes from here.
std::string new_random_uuid();

}  // namespace vesk::base

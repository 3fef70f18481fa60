#pragma once

#include <string>

namespace vesk::server {

// The token of the "/agent" route, made afresh at every start: 24 bytes of
// the system's random source as 48 lower-case hexadecimal digits. A random
// source that fails is a broken platform: it throws.
std::string make_agent_token();

}  // namespace vesk::server

#pragma once

#include <string>
#include <vector>

#include "core/ssh/known_hosts.h"

namespace vesk::core {

// The host-key algorithms offered to a server, best first: those that fit
// the keys already recorded for it (in their order), then the rest of
// ssh-ed25519, ecdsa-sha2-nistp256/384/521, rsa-sha2-512, rsa-sha2-256, so
// the server presents a key of a type we know for it when it has one. RSA
// with SHA-1 ("ssh-rsa") is never offered.
std::vector<std::string> host_key_algorithm_preference(const KnownHostKeys& known);

}  // namespace vesk::core

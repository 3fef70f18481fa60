/*
 * Builds the list of host-key algorithms to offer, with those of the recorded keys first and the
 * remaining supported ones after them in their fixed order.
 */
#include "core/ssh/host_key_preference.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vesk::core {

namespace {

constexpr std::array<std::string_view, 6> supported{
    "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256",
};

// Keeps the first position of an algorithm, so a later repeat cannot move it down.
void add(std::vector<std::string>& list, std::string_view algorithm) {
  if (std::find(list.begin(), list.end(), algorithm) == list.end()) list.emplace_back(algorithm);
}

}  // namespace

std::vector<std::string> host_key_algorithm_preference(const KnownHostKeys& known) {
  std::vector<std::string> list;
  for (const auto& key : known.keys) {
    // "ssh-rsa" names the key type here, and one such key can sign with either SHA-2 variant. A
    // recorded ssh-rsa key thus puts both at its place in the list.
    if (key.algorithm == "ssh-rsa") {
      add(list, "rsa-sha2-512");
      add(list, "rsa-sha2-256");
    } else if (std::find(supported.begin(), supported.end(), key.algorithm) != supported.end()) {
      add(list, key.algorithm);
    }
  }
  for (const auto algorithm : supported) add(list, algorithm);
  return list;
}

}  // namespace vesk::core

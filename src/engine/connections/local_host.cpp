/*
 * Decides from the spelling of a host name alone, with no lookup, whether it means this machine;
 * both tests first normalize it through bare_host.
 */
#include "engine/connections/local_host.h"

#include <string>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::engine {

namespace {

bool is_loopback_name(const std::string& host) {
  return host.empty() || host == "::1" || host == "localhost" || host == "127.0.0.1";
}

}  // namespace

std::string bare_host(std::string_view host) {
  // White space goes before the brackets, so " [::1] " becomes "::1", while "[ ::1 ]" keeps its
  // inner spaces and matches nothing.
  host = base::trim_white_space(host);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return core::ascii_lower(host);
}

bool is_local_host(std::string_view host) {
  const std::string bare = bare_host(host);
  return is_loopback_name(bare) || (bare.size() >= 6 && bare.ends_with(".local"));
}

bool is_loopback_host(std::string_view host) { return is_loopback_name(bare_host(host)); }

}  // namespace vesk::engine

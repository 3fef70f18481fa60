#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// What forgetting one server's keys did.
struct ForgetOutcome {
  std::uint64_t removed = 0;       // lines taken out of the app's known_hosts file
  bool still_in_user_file = false;  // the owner's own file still records a plain key
};

// Removes every plain entry for the host and port from the app's known_hosts
// file, keeping comments, other hosts, marked lines and lines that do not
// parse, in their order. The file is rewritten only when a line was removed,
// under the same lock the core's append takes, so neither undoes the other.
// The owner's own file is only asked, never edited. Blocking.
core::Result<ForgetOutcome> forget_host_key(const core::CoreConfig& config, std::string_view host,
                                            std::uint16_t port);

// The form a known_hosts path is shown in: HOME replaced by "~" when the path
// lies below it.
std::string home_relative_path(std::string_view home, std::string_view path);

// The app file's and the owner's file's display forms; without an owner's
// file, the place OpenSSH keeps it.
std::pair<std::string, std::string> known_hosts_display_paths(const core::CoreConfig& config);

}  // namespace vesk::engine

#pragma once

#include <filesystem>
#include <optional>

#include "core/ssh/ssh_settings.h"

namespace vesk::core {

// Resolves a connection's SSH settings against the owner's client
// configuration: a host alias becomes its HostName, Port, User and first
// IdentityFile where the settings leave them open, and a ProxyJump line
// (its first hop only) becomes the ProxyJump host. Without a file, or for a
// host the file does not define, the settings come back unchanged. Never
// fails; reads the file afresh on every call.
SshSettings resolve_ssh_target(SshSettings settings, const std::optional<std::filesystem::path>& config_file);

}  // namespace vesk::core

#pragma once
// Where this process records the SSM sessions it starts: the data folder's
// "ssm-sessions.tsv", set once a role has opened its data folder.

#include <filesystem>
#include <optional>

namespace vesk::core {

// Replaces the process-wide path; none stops all recording and reading.
// Thread-safe.
void set_ssm_sessions_path(std::optional<std::filesystem::path> path);

// A copy of the process-wide path; none until a role has set one.
std::optional<std::filesystem::path> own_sessions_file_path();

}  // namespace vesk::core

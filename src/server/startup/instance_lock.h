#pragma once
// One UI server per data folder: an advisory lock on "instance.lock", held
// for as long as its file stays open. The operating system drops it when
// the process ends, a crash included, so a stale file never blocks.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/fs/unique_fd.h"

namespace vesk::server {

struct LockOutcome {
  enum class State { Held, Busy };
  State state = State::Held;
  // Held: the open lock file; closing it releases the lock.
  base::UniqueFd file;
  // Busy: the holder's process id as its file gives it, when readable.
  std::optional<std::int32_t> holder_pid;
};

// Creates the folder when missing, then tries the lock without waiting.
// Only "another process holds it" is Busy; every other failure is an error.
std::expected<LockOutcome, std::error_code> take_instance_lock(const std::filesystem::path& data_folder);

// The process id written in a lock file: its text without surrounding white
// space, as a signed decimal 32-bit number.
std::optional<std::int32_t> parse_lock_pid(std::string_view text);

}  // namespace vesk::server

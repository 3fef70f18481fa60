#pragma once
// Temporary parts that a process killed half-way through a save or export
// left beside its destination: files and folders named as `temp_save_path`
// names them. A part whose process still runs is that process's work in
// progress and is never touched.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/fs/held_folder.h"

namespace vesk::engine {

// Whether a process of that id runs (or may run: one of another user
// counts as running). A reused id reads as running, so the part waits.
bool process_running(pid_t pid);

// The process id of a part of `file_name`'s saves, or none when `entry`
// (a name in the destination's folder) is no such part.
std::optional<pid_t> part_owner(std::string_view entry, std::string_view file_name);

// Removes from `folder` the parts of `file_name`'s saves whose process is
// not running: files and links by their own entry, folders with all they
// hold. Parts of this process and of running ones stay. Best effort: what
// cannot be read or removed is left. Blocking.
void sweep_stale_parts(const base::HeldFolder& folder, std::string_view file_name,
                       const std::function<bool(pid_t)>& running = process_running);

}  // namespace vesk::engine

#pragma once
// Where this process's long writes (backups, exports) keep their temporary
// part beside the owner's destination, remembered in the state database
// while the part exists. A process killed mid-way leaves its part there; a
// later write of the same name sweeps it, but a name never written again
// would keep it for good. The record lets the next start of any role find
// it: the part is removed once its writer no longer runs.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/task.h"
#include "base/fs/held_folder.h"
#include "engine/owner_files/atomic_save.h"

namespace vesk::engine {

class Store;

// The most records kept: what killed writers left beyond it is forgotten,
// oldest first, so a peer that starts writes without end cannot grow the
// state database with them.
inline constexpr std::size_t started_parts_kept = 256;

// Records, before the part is made, that `part` (a `temp_save_name` of
// `file_name`) is about to appear in `folder`. Gives the record's key for
// `forget_started_part`; empty when it could not be written (the part is
// then left to a later write of the same name, as without a record).
// Blocking.
std::string record_started_part(Store& store, const base::HeldFolder& folder, std::string_view part,
                                std::string_view file_name);

// The `BeforePart` of a write that records its part with
// `record_started_part`, putting the record's key in `key` (which must
// outlive the write's start).
BeforePart recording_part(Store& store, std::string& key);

// Drops the record once its part was renamed or removed. An empty key is
// nothing to drop. Best effort; blocking.
void forget_started_part(Store& store, std::string_view key);
// The same from a write's job, on the blocking pool.
base::Async<void> forget_started_part_async(std::shared_ptr<Store> store, std::string key);

// Removes each recorded part whose writer no longer runs, through its
// folder opened again (the same real folder as recorded, the part's own
// entry, never what a link names), and drops its record; a record whose
// part or folder is gone, or that is no record of ours, is dropped too.
// Parts of running writers stay with their records. Run at start; best
// effort and blocking.
void sweep_started_parts(Store& store, const std::function<bool(pid_t)>& running);

}  // namespace vesk::engine

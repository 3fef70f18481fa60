#pragma once
// What the shell state keeps, under its save lock, about saving the open
// tabs: the document last written and the save task that is waiting.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/async/task.h"
#include "engine/workspace/saved_tabs.h"

namespace vesk::engine {

struct LastSavedTabs {
  // None until a document was written in this run.
  std::optional<SavedTabs> written;
  // The workspace's `save_generation` that `written` reflects.
  std::uint64_t save_generation = 0;
};

struct TabsSaveSlot {
  LastSavedTabs last;
  // At most one save task waits; a new request replaces (aborts) it.
  base::AbortOnDrop<void> pending;
  // The text of the last failed save; none after a success.
  std::optional<std::string> last_error;
};

// Asked before every write of "ui.tabs": false skips the write. A process
// that must not overwrite the running app's tabs says so here (and writes
// its own line).
using TabsWriteCheck = std::function<bool()>;

}  // namespace vesk::engine

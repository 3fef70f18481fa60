#pragma once
// The map both plan registries keep: reviewed plans by id under one mutex,
// each with its handle, catalog version and applying mark. A plan marked
// applying is left alone by everything but the apply that marked it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// "This draft is no longer available" (NotFound) with its hint.
core::VeskError draft_unavailable_error();
// "This change is already being applied" (Conflict).
core::VeskError already_applying_error();

template <class Entry>
class PlanMap {
 public:
  // Ids only grow, and none is given twice while the process runs.
  std::uint64_t next_id() { return last_id_.fetch_add(1) + 1; }

  // Marks the plan applying and gives a copy.
  core::Result<Entry> begin_apply(std::uint64_t id) {
    std::lock_guard guard(mutex);
    auto found = plans.find(id);
    if (found == plans.end()) return std::unexpected(draft_unavailable_error());
    if (found->second.applying) return std::unexpected(already_applying_error());
    found->second.applying = true;
    return found->second;
  }

  std::optional<Entry> find(std::uint64_t id) {
    std::lock_guard guard(mutex);
    auto found = plans.find(id);
    if (found == plans.end()) return std::nullopt;
    return found->second;
  }

  // Removes the plan, or clears its applying mark; an id no longer there is
  // ignored.
  void finish(std::uint64_t id, bool remove) {
    std::lock_guard guard(mutex);
    auto found = plans.find(id);
    if (found == plans.end()) return;
    if (remove) {
      plans.erase(found);
    } else {
      found->second.applying = false;
    }
  }

  // Removes a plan unless it is being applied; true when one went.
  bool discard(std::uint64_t id) {
    std::lock_guard guard(mutex);
    auto found = plans.find(id);
    if (found == plans.end() || found->second.applying) return false;
    plans.erase(found);
    return true;
  }

  // The catalog of `handle` is now at `version`: its plans of other
  // versions that are not applying go.
  void drop_stale(std::uint64_t handle, std::uint64_t version) {
    std::lock_guard guard(mutex);
    std::erase_if(plans, [&](const auto& item) {
      return item.second.handle == handle && !item.second.applying && item.second.catalog_version != version;
    });
  }

  std::mutex mutex;
  std::map<std::uint64_t, Entry> plans;

 private:
  std::atomic<std::uint64_t> last_id_{0};
};

}  // namespace vesk::engine

/*
 * Keeps completion's column lists in one map behind a mutex, where find hands out copies, so a
 * later store or forget cannot pull a list away from its reader.
 */
#include "engine/editor/column_cache.h"

#include <utility>

namespace vesk::engine {

std::optional<std::vector<std::string>> CompletionColumnCache::find(const ColumnCacheKey& key) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void CompletionColumnCache::store(ColumnCacheKey key, std::vector<std::string> columns) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.first.handle == key.handle && entry.first.catalog_version != key.catalog_version;
  });
  // Counted after the stale versions are gone, so they alone cannot force a clear. At 4096
  // remaining entries the map is emptied and holds just the new one.
  if (entries_.size() >= max_entries) entries_.clear();
  entries_.insert_or_assign(std::move(key), std::move(columns));
}

void CompletionColumnCache::forget_handle(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.handle == handle; });
}

std::size_t CompletionColumnCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace vesk::engine

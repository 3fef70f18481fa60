#pragma once
// The column names the SQL editor's completion asked the database worker
// for, kept per connection handle and catalog version: a catalog change
// raises the version, so older entries are never read again (and are
// dropped when the handle's next entry is stored).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesk::engine {

struct ColumnCacheKey {
  std::uint64_t handle = 0;
  std::uint64_t catalog_version = 0;
  std::string schema;
  std::string table;

  friend auto operator<=>(const ColumnCacheKey&, const ColumnCacheKey&) = default;
  friend bool operator==(const ColumnCacheKey&, const ColumnCacheKey&) = default;
};

// Each call takes the lock alone and only for its own look-up or store.
class CompletionColumnCache {
 public:
  static constexpr std::size_t max_entries = 4096;

  std::optional<std::vector<std::string>> find(const ColumnCacheKey& key) const;
  // Also drops the handle's entries of other versions; a full cache starts
  // over.
  void store(ColumnCacheKey key, std::vector<std::string> columns);
  void forget_handle(std::uint64_t handle);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<ColumnCacheKey, std::vector<std::string>> entries_;
};

}  // namespace vesk::engine

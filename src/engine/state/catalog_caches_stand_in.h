#pragma once
// STAND-IN for the object browser's catalog caches until they land: the
// catalog version of each core handle and the two table-structure caches,
// reduced to which entries exist and the version each was filled at. The
// object-browser issue replaces this file with the caches that hold the
// structures themselves.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace vesk::engine {

class CatalogCaches {
 public:
  // (handle, schema, table) to the catalog version it was read at.
  using TableMap = std::map<std::tuple<std::uint64_t, std::string, std::string>, std::uint64_t>;
  // Handle to the catalog version its whole listing was read at.
  using HandleMap = std::map<std::uint64_t, std::uint64_t>;

  // Each map behind its own mutex; the versions' mutex may be taken while a
  // structure map's mutex is held, never the reverse.
  mutable std::mutex versions_mutex;
  std::map<std::uint64_t, std::uint64_t> versions;
  std::mutex tables_mutex;
  TableMap tables;
  std::mutex handles_mutex;
  HandleMap handles;
};

}  // namespace vesk::engine

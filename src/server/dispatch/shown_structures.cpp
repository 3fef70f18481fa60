/*
 * Keeps, under one mutex, the last structure number shown for each connection, schema and table
 * name; a later showing replaces the earlier number.
 */
#include "server/dispatch/shown_structures.h"

namespace vesk::server {

void ShownStructures::shown(std::uint64_t conn, std::string_view schema, std::string_view name,
                            std::uint64_t structure) {
  std::lock_guard guard(mutex_);
  shown_.insert_or_assign(Key{conn, std::string(schema), std::string(name)}, structure);
}

bool ShownStructures::shows(std::uint64_t conn, std::string_view schema, std::string_view name,
                            std::uint64_t current) const {
  std::lock_guard guard(mutex_);
  auto found = shown_.find(Key{conn, std::string(schema), std::string(name)});
  // A table that was never shown answers false, just like one whose number has changed.
  return found != shown_.end() && found->second == current;
}

}  // namespace vesk::server

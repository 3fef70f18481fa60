#pragma once
// The object browser's list of a database's views, triggers, routines and
// sequences, read through the connection's database worker and kept per
// catalog version, and the lookup of one object's definition in it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/catalog/object_list.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// How many objects the groups hold, and how many bytes of each definition
// are kept for lookups.
inline constexpr std::size_t object_list_entry_limit = 5000;
inline constexpr std::size_t kept_definition_limit = 65536;

struct ObjectListEntry {
  core::ObjectRef object;
  std::vector<std::string> dependencies;
  std::vector<std::string> dependents;
  std::vector<core::ObjectProperty> properties;
  std::uint64_t definition_bytes = 0;  // before any cut
};

// An object as the catalog returned it, its definition perhaps cut.
struct KeptObject {
  core::ObjectEntry entry;
  bool cut = false;
};

struct ObjectList {
  std::vector<ObjectListEntry> views;  // views and materialized views
  std::vector<ObjectListEntry> triggers;
  std::vector<ObjectListEntry> routines;  // functions and procedures
  std::vector<ObjectListEntry> sequences;
  bool truncated = false;  // the catalog returned more than the groups hold
  std::vector<core::ObjectKind> capabilities;
  std::optional<std::string> dependency_note;
  std::vector<core::ObjectFailure> failed;
  // Every object returned, also past the groups' limit.
  std::vector<KeptObject> kept;
  std::uint64_t catalog_version = 0;  // noted before the read
};

struct ObjectDefinition {
  core::ObjectRef object;
  std::string definition;
  std::vector<std::string> dependencies;
  std::vector<std::string> dependents;
  std::vector<core::ObjectProperty> properties;
  std::optional<std::string> dependency_note;
  std::uint64_t catalog_version = 0;
};

// A capability word ("materialized_view", " Function ") as a kind; none for
// a word that names no kind the browser handles.
std::optional<core::ObjectKind> parse_object_kind(std::string_view word);

// The engine's list from the catalog's, stamped with `version`.
ObjectList object_list_from_catalog(core::ObjectList catalog, std::uint64_t version);

// The longest prefix of at most `limit` bytes that does not split a UTF-8
// sequence.
std::string_view cut_at_character(std::string_view text, std::size_t limit);

// One uncached "objects" read, stamped with `version`.
base::Async<core::Result<std::shared_ptr<const ObjectList>>> read_object_list(EngineContext engine,
                                                                               std::uint64_t handle,
                                                                               std::uint64_t version);
// The cached list while the catalog version stands still.
base::Async<core::Result<std::shared_ptr<const ObjectList>>> refresh_object_list(EngineContext engine,
                                                                                  std::uint64_t handle);

ObjectDefinition object_definition_result(const core::ObjectEntry& entry, std::optional<std::string> dependency_note,
                                          std::uint64_t version);
// NotFound "This object no longer exists".
core::VeskError object_gone_error();

// The object's whole definition: from the cached list, or, when the list
// keeps only its beginning, from a fresh read.
base::Async<core::Result<ObjectDefinition>> lookup_object_definition(EngineContext engine, std::uint64_t handle,
                                                                 core::ObjectRef object);

}  // namespace vesk::engine

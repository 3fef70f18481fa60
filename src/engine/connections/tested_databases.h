#pragma once
// The databases a draft's test listed, each with the settings it would get.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/admin/database_entry.h"
#include "engine/connections/environment.h"
#include "engine/store/database_settings.h"

namespace vesk::engine {

struct TestedDatabase {
  std::string name;
  bool current = false;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> size_words;
  std::optional<std::string> file;
  std::optional<Environment> env;
  std::optional<Environment> env_suggested;
  bool read_only = false;
  bool hidden = false;
  bool is_default = false;
  bool can_connect = true;
  std::optional<std::string> label_id;

  friend bool operator==(const TestedDatabase&, const TestedDatabase&) = default;
};

// What the saved connection behind a draft keeps about its databases.
struct SavedDatabaseContext {
  std::vector<DatabaseSettings> rows;
  // The connection still holds an environment from before per-database
  // settings; it goes to the database the connection lands on.
  bool legacy_env_pending = false;
  std::optional<std::string> database;  // trimmed, none when empty
  Environment env = Environment::Dev;
};

// The label assigned to a database of the saved connection, if any.
using AssignedLabelLookup = std::function<std::optional<std::string>(std::string_view database)>;

// In the core's order. Without a saved connection no entry is the default
// and none has saved settings.
std::vector<TestedDatabase> decorate_tested_databases(const std::vector<core::DatabaseEntry>& listed,
                                                      const std::optional<SavedDatabaseContext>& saved,
                                                      const AssignedLabelLookup& assigned_label);

}  // namespace vesk::engine

/*
 * Turns a test's listing into one entry for each database, in the same order. For a saved
 * connection each entry is matched by exact name to its stored settings and assigned label.
 * Without an assigned label the environment's text serves as the label, and only a database with
 * neither gets a suggested environment.
 */
#include "engine/connections/tested_databases.h"

#include <algorithm>

#include "engine/connections/byte_size.h"
#include "engine/connections/environment_suggestion.h"

namespace vesk::engine {

std::vector<TestedDatabase> decorate_tested_databases(const std::vector<core::DatabaseEntry>& listed,
                                                      const std::optional<SavedDatabaseContext>& saved,
                                                      const AssignedLabelLookup& assigned_label) {
  std::vector<TestedDatabase> out;
  out.reserve(listed.size());
  for (const core::DatabaseEntry& entry : listed) {
    TestedDatabase db;
    db.name = entry.name;
    db.current = entry.current;
    db.size_bytes = entry.size_bytes;
    if (entry.size_bytes) db.size_words = format_byte_size(*entry.size_bytes);
    db.file = entry.file;
    db.can_connect = entry.can_connect;
    if (saved) {
      const auto row = std::find_if(saved->rows.begin(), saved->rows.end(),
                                    [&](const DatabaseSettings& r) { return r.name == entry.name; });
      if (row != saved->rows.end()) {
        db.env = row->env;
        db.read_only = row->read_only.value_or(false);
        db.hidden = row->hidden;
      }
      // The row's own environment wins. The older one is used only where the connection names no
      // database, since the current entry is then where it landed.
      if (!db.env && saved->legacy_env_pending && !saved->database && entry.current) db.env = saved->env;
      if (assigned_label) db.label_id = assigned_label(entry.name);
      db.is_default = saved->database && *saved->database == entry.name;
    }
    if (!db.label_id && db.env) db.label_id = std::string(environment_text(*db.env));
    if (!db.label_id && !db.env) db.env_suggested = suggest_environment("", entry.name, "");
    out.push_back(std::move(db));
  }
  return out;
}

}  // namespace vesk::engine

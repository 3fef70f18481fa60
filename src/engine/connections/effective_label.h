#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/connections/environment.h"
#include "engine/connections/labels.h"
#include "engine/connections/saved_connection.h"
#include "engine/store/database_settings.h"

namespace vesk::engine {

struct EngineState;

// The database's settings row as the caller has it: not read yet (the
// operation reads it), known to be absent, or read.
struct RowNotRead {};
struct NoRow {};
using DatabaseRowArgument = std::variant<RowNotRead, NoRow, DatabaseSettings>;

// The environment and read-only flag that apply to one database.
struct EffectiveLabel {
  std::optional<Environment> environment;
  bool read_only = false;

  friend bool operator==(const EffectiveLabel&, const EffectiveLabel&) = default;
};

// SQLite: the connection's own environment and flag. Otherwise the
// database's row decides, then an owner's label assigned to it, then the
// legacy environment kept on the connection. Store failures count as
// nothing stored. Never fails.
EffectiveLabel effective_database_label(const EngineState& engine, const SavedConnection& connection,
                                        const std::optional<std::string>& database,
                                        DatabaseRowArgument row = RowNotRead{});

// What the labels of many databases are decided by, read once for all of
// them: a listing of thousands of connections otherwise read the store
// three times a row. `rows` is none when the database rows could not all be
// read; each database's own row is then read as for one.
struct LabelReadings {
  // By connection id, then database name.
  std::optional<std::map<std::string, std::map<std::string, DatabaseSettings, std::less<>>, std::less<>>> rows;
  LabelAssignments assignments;
  std::vector<Label> labels;
  std::set<std::string, std::less<>> legacy_pending;  // connection ids
};
LabelReadings read_label_readings(const EngineState& engine);

// `effective_database_label` decided on the readings.
EffectiveLabel effective_database_label(const EngineState& engine, const LabelReadings& readings,
                                        const SavedConnection& connection, const std::optional<std::string>& database);
// `assigned_label_of` read from the readings.
std::optional<std::string> assigned_label_in(const LabelReadings& readings, std::string_view connection_key,
                                             std::string_view database);

// Whether the label of any database of the connection asks for verified TLS.
bool connection_requires_strict_tls(const EngineState& engine, std::string_view connection_key);

}  // namespace vesk::engine

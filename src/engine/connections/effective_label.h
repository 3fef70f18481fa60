#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/connections/environment.h"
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

// Whether the label of any database of the connection asks for verified TLS.
bool connection_requires_strict_tls(const EngineState& engine, std::string_view connection_key);

}  // namespace vesk::engine

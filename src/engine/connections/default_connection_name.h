#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/connection_settings.h"
#include "core/engine/engine_kind.h"

namespace vesk::engine {

// The name a new connection gets when the owner gives none: the SQLite
// file's display name; for a server "Local server", the database's display
// name, "{database} on {host part}" or the host part's display name, where
// the host part is an address as written or the first telling label of the
// host name ("acme-corp" of "db.pg.acme-corp.internal").
std::string default_connection_name(core::EngineKind engine, std::string_view host,
                                    const std::optional<std::string>& database, const std::optional<std::string>& file);

inline std::string default_connection_name(const core::ConnectionSpec& spec) {
  return default_connection_name(spec.engine, spec.host, spec.database, spec.file);
}

}  // namespace vesk::engine

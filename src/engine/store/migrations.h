#pragma once

#include <array>
#include <cstdint>

#include "engine/store/store_error.h"

struct sqlite3;

namespace vesk::engine {

// The schema version a fully migrated state database carries in
// `user_version`.
inline constexpr std::int32_t store_schema_version = 10;

// Migration N (from 1) is entry N-1: one or more statements run as a batch.
extern const std::array<const char*, store_schema_version> store_migrations;

// Runs migration `number`'s statements, then sets `user_version` to it. The
// caller owns the transaction.
StoreResult<void> run_store_migration(sqlite3* db, std::int32_t number);

// Brings a database at `version` (0 to 10) up to the current schema, inside
// the caller's transaction. A version-8 file whose eighth migration created
// the tunnel catalog (an older ordering) gets the per-database table first.
StoreResult<void> migrate_store(sqlite3* db, std::int32_t version);

}  // namespace vesk::engine

#pragma once
// The parts of an atomic script run that need no database: the checks of
// the owner's statements, the tables a MySQL run must find on InnoDB, the
// BEGIN/COMMIT wrapper, and how the wrapped run's events and summary are
// turned back into the owner's terms.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

// Refuses, before anything runs, statements that one transaction cannot
// undo together: a text holding several statements, a transaction command,
// and on MySQL anything that is neither a read nor a data change (DDL commits
// implicitly there).
Result<void> check_atomic_statements(std::span<const ScriptStatement> statements, EngineKind kind);

// The table name a token spells: a word as written, or a quoted name without
// its quotes, doubled backticks and then doubled double quotes made single.
std::optional<std::string> referenced_table_name(const TokenText& token);

// A table a statement names after UPDATE, FROM, JOIN or INTO.
struct AtomicTableRef {
  std::optional<std::string> schema;
  std::string table;

  friend bool operator==(const AtomicTableRef&, const AtomicTableRef&) = default;
};

struct AtomicTableRefs {
  std::vector<AtomicTableRef> tables;  // each once, in order of first mention
  bool every_table = false;            // a write that names no table concerns them all

  friend bool operator==(const AtomicTableRefs&, const AtomicTableRefs&) = default;
};

AtomicTableRefs collect_atomic_table_refs(std::span<const ScriptStatement> statements, SqlDialect dialect);

// The base tables outside the system schemas: schema, table, storage engine,
// and "1" when the schema is the current database.
extern const std::string mysql_base_tables_sql;

// Refuses the run when a concerned table of `rows` (as `mysql_base_tables_sql`
// answers) does not use InnoDB, which alone can roll a change back.
Result<void> check_atomic_storage_engines(const AtomicTableRefs& refs, std::span<const RawRow> rows);

// "BEGIN", the statements, "COMMIT" on the line after the last one.
std::vector<ScriptStatement> wrap_atomic_script(std::span<const ScriptStatement> statements);

// What the owner sees of one event of the wrapped run of `count` statements:
// indexes shifted back by one, and the wrapper's statements reported as
// `Wrapper` events (nothing for a skipped one, nor for their start).
std::optional<RunEvent> atomic_caller_event(std::size_t count, RunEvent event);

// The wrapped run's summary with `stopped_at` counted in the owner's statements.
RunSummary atomic_caller_summary(std::size_t count, RunSummary summary);

}  // namespace vesk::core

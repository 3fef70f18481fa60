#pragma once
// A table's staged work as the SQL that stands for it, for reading and
// copying only: one transaction script with a statement per staged update,
// new row and delete, each row found by its key columns. The save builds
// its own parameterised statements.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_ref.h"
#include "core/engine/engine_kind.h"
#include "engine/state/engine_state.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

inline constexpr std::string_view nothing_staged_text = "-- Nothing is staged.";

// How literals are written for one connection: a MySQL session that reads
// backslash escapes needs its backslashes doubled too.
struct LiteralStyle {
  core::EngineKind engine = core::EngineKind::Postgres;
  bool backslash_escapes = false;
};

struct StagedCellChange {
  std::string column;
  Cell value;
};
struct StagedUpdateSql {
  RowKey key;
  std::vector<StagedCellChange> cells;  // the changed cells, in column order
};
struct StagedInsertSql {
  std::vector<StagedCellChange> cells;  // the cells that are not Default
};

// "<column> = <literal>" per key column in key order, as far as the key
// has values, joined by " AND ".
std::string key_where_clause(std::span<const TableColumn> columns, const LiteralStyle& style, const RowKey& key);

std::string render_staged_sql(const LiteralStyle& style, const core::TableRef& table,
                              std::span<const TableColumn> columns, std::span<const StagedUpdateSql> updates,
                              std::span<const StagedInsertSql> inserts, std::span<const RowKey> deletes);

// The script, or "-- Nothing is staged."; new rows with a cell that does
// not fit are left out and counted in a closing comment.
std::string staged_changes_as_sql(const TableDraft& draft, const LiteralStyle& style, const core::TableRef& table,
                                  std::span<const TableColumn> columns);

struct BoundResult;
// An edited result's script: one group of statements per source table in
// one transaction, or "-- " and why its edits cannot be placed.
std::string result_changes_as_sql(const TableDraft& draft, const BoundResult& bound, const LiteralStyle& style,
                                  std::span<const TableColumn> columns);

// The preview of the open table's draft, read under its state's lock; a
// table that is not open, or a connection that is gone, has nothing staged.
std::string staged_sql_preview(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                               std::string_view name, bool backslash_escapes);

}  // namespace vesk::engine

namespace vesk::engine {

enum class ChangesFormat : std::uint8_t { Sql, Csv, Json, Markdown };

// The draft as text to copy: the SQL script, or one record per changed cell
// in review order (table, change, row, column, from, to) as CSV, JSON or a
// Markdown table (which leaves the table label out).
std::string render_staged_changes(const TableDraft& draft, ChangesFormat format, const LiteralStyle& style,
                                  const core::TableRef& table, std::string_view label,
                                  std::span<const TableColumn> columns);

// The copy of the open table's draft, labelled with the table's name; the
// empty text when the table is not open or the connection is gone.
std::string copy_staged_changes(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                std::string_view name, ChangesFormat format, bool backslash_escapes);

}  // namespace vesk::engine

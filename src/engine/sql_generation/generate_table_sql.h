#pragma once
// SQL text written from a table's structure: a SELECT of every column,
// INSERT, UPDATE and DELETE with :pN parameters keyed on the table's key, an
// upsert in the engine's own form, or the table's DDL. Nothing is run.

#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// The columns that identify a row: the primary key in key order, else the
// first unique index without a predicate whose every column is a NOT NULL
// column of the table; empty when there is none.
std::vector<const core::StructureColumn*> table_key_columns(const core::TableStructure& table);

// `kind` is one of "select", "insert", "update", "delete", "merge", "ddl",
// compared exactly.
core::Result<std::string> generate_table_sql(const core::TableStructure& table, core::EngineKind engine,
                                             std::string_view kind);

}  // namespace vesk::engine

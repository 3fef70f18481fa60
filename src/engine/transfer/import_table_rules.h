#pragma once
// The rules that tie an import's source columns to its target table: the
// columns of a new table and the names each database keeps, the mapping by
// name onto an existing table, and the keys an upsert can name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// Which value fills one target column: its default, NULL, or a source
// column (0-based, in header order).
struct MappingEntry {
  enum class Kind : std::uint32_t { Default = 0, Null = 1, Source = 2 };
  Kind kind = Kind::Default;
  std::uint32_t column = 0;  // for Source only

  static MappingEntry default_value() { return {Kind::Default, 0}; }
  static MappingEntry null() { return {Kind::Null, 0}; }
  static MappingEntry source(std::uint32_t column) { return {Kind::Source, column}; }
  friend bool operator==(const MappingEntry&, const MappingEntry&) = default;
};

// A target column as the draft and its reply see it.
struct ImportColumn {
  std::string name;
  std::string type_name;
  std::optional<std::uint16_t> pk_position;
  bool generated = false;
  bool nullable = true;
  core::ValueClass value_class = core::ValueClass::Text;

  friend bool operator==(const ImportColumn&, const ImportColumn&) = default;
};

// One column of a table the import creates.
struct NewTableColumn {
  std::string name;
  std::string type_name;
  std::string default_text;
  bool nullable = true;
  bool primary_key = false;

  friend bool operator==(const NewTableColumn&, const NewTableColumn&) = default;
};

// The engine's text type: "text" on PostgreSQL and MySQL, "TEXT" on SQLite.
std::string_view default_import_type(core::EngineKind engine);

// One nullable column per header, named as the header stands, typed by
// `types` (one per header) or the engine's text type.
core::Result<std::vector<NewTableColumn>> new_table_columns(const std::vector<std::string>& headers,
                                                            const std::optional<std::vector<std::string>>& types,
                                                            core::EngineKind engine);

// The table name, then each column name, within what the database keeps
// (PostgreSQL 63 bytes, MySQL 64 characters); then no two columns equal as
// the database compares names (PostgreSQL exactly, MySQL in Unicode lower
// case, SQLite in ASCII lower case).
core::Result<void> check_new_table_names(core::EngineKind engine, const std::optional<std::string>& table_name,
                                         const std::vector<NewTableColumn>& columns);

// Each target column from the first header byte-equal to its name, Default
// when none; generated columns always Default.
std::vector<MappingEntry> map_columns_by_name(const std::vector<std::string>& headers,
                                              const std::vector<ImportColumn>& columns);

// The key column lists an upsert can use: the unique indexes without a
// predicate over plain columns, in index order, with the primary key first
// unless one of them already is it.
std::vector<std::vector<std::string>> table_upsert_keys(const core::TableStructure& structure);

// The structure's columns as the import sees them.
std::vector<ImportColumn> import_columns_of(const core::TableStructure& structure);

}  // namespace vesk::engine

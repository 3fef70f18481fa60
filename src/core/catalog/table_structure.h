#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_ref.h"
#include "core/catalog/value_class.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Every field of these records takes part in equality: the plan currency
// check reloads a structure and compares it with the one a draft was planned
// against, so a loader must fill them the same way on each read of an
// unchanged table.

struct StructureColumn {
  std::string name;
  std::string declared;  // the type as the server prints it in DDL
  ValueClass value_class = ValueClass::Text;
  bool nullable = true;
  bool generated = false;
  std::optional<std::uint16_t> pk_ordinal;
  std::optional<std::string> default_value;  // "default" in the catalog's words
  std::optional<std::string> generation_expression;
  std::optional<std::string> identity;  // "ALWAYS", "BY DEFAULT", "AUTO_INCREMENT", "rowid alias"
  std::optional<std::string> collation;
  std::optional<std::string> comment;
  std::optional<std::string> extra;  // MySQL EXTRA, only when it holds more than white space

  friend bool operator==(const StructureColumn&, const StructureColumn&) = default;
};

struct IndexKey {
  std::string expression;
  std::optional<std::string> column;  // absent for an expression key
  bool descending = false;
  bool included = false;  // a non-key column carried by the index

  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

struct TableIndex {
  std::string name;
  std::string method;
  std::vector<IndexKey> keys;
  std::optional<std::string> predicate;
  std::optional<std::string> definition;
  bool unique = false;
  bool primary = false;
  bool constraint_owned = false;

  friend bool operator==(const TableIndex&, const TableIndex&) = default;
};

enum class ConstraintKind : std::uint8_t {
  PrimaryKey = 0,
  Unique = 1,
  ForeignKey = 2,
  Check = 3,
  Exclusion = 4,
  Other = 5,
};

struct TableConstraint {
  std::string name;
  std::vector<std::string> columns;
  std::string definition;
  ConstraintKind kind = ConstraintKind::Other;

  friend bool operator==(const TableConstraint&, const TableConstraint&) = default;
};

struct TableTrigger {
  std::string name;
  std::string definition;

  friend bool operator==(const TableTrigger&, const TableTrigger&) = default;
};

// One foreign key; all names unquoted as the catalog stores them.
struct TableForeignKey {
  std::string name;
  std::string schema;
  std::string table;
  std::vector<std::string> columns;
  std::string ref_schema;
  std::string ref_table;
  std::vector<std::string> ref_columns;  // paired by position with `columns`
  std::string update;
  std::string delete_action;  // "delete" in the catalog's words
  std::string definition;

  friend bool operator==(const TableForeignKey&, const TableForeignKey&) = default;
};

struct TableStructure {
  std::string schema;
  std::string name;
  bool is_view = false;
  std::vector<StructureColumn> columns;
  std::vector<TableIndex> indexes;
  std::vector<TableConstraint> constraints;
  std::vector<TableForeignKey> foreign_keys;           // this table references another
  std::vector<TableForeignKey> incoming_foreign_keys;  // any table that references this one
  std::vector<TableTrigger> triggers;
  std::optional<std::string> definition;
  std::optional<std::string> comment;

  friend bool operator==(const TableStructure&, const TableStructure&) = default;
};

// The one equality the "table changed" checks use: every field, except the
// next AUTO_INCREMENT value that MySQL's CREATE TABLE text carries among its
// table options, which every insert moves and which is no part of the
// table's design.
bool table_structure_eq(const TableStructure& a, const TableStructure& b);

TableStructure new_table_structure(const TableRef& table, bool is_view);

// NotFound, "That table does not exist", detail schema "." name unquoted.
VeskError table_not_found_error(const TableRef& table);

// PostgreSQL's contype letters and MySQL's CONSTRAINT_TYPE words, exact and
// case-sensitive; anything else is Other.
ConstraintKind constraint_kind_from_text(std::string_view text);

// Each name quoted for the dialect, joined with ", ".
std::string join_quoted_idents(SqlDialect dialect, std::span<const std::string> names);

}  // namespace vesk::core

#pragma once
// Records that the catalog, paging and export operations return on every engine.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/catalog/table_structure.h"

namespace vesk::core {

// One table or view of `Engine::list_tables`.
struct TableEntry {
  std::string schema;  // "main" on SQLite
  std::string name;
  bool is_view = false;
  std::optional<std::uint64_t> est_rows;  // absent when the server gives no estimate

  friend bool operator==(const TableEntry&, const TableEntry&) = default;
};

struct TableColumns {
  TableEntry table;
  std::vector<GridColumn> columns;

  friend bool operator==(const TableColumns&, const TableColumns&) = default;
};

// Every column of every table (in `list_tables` order) and every foreign key.
struct CatalogSnapshot {
  std::vector<TableColumns> tables;
  std::vector<TableForeignKey> foreign_keys;

  friend bool operator==(const CatalogSnapshot&, const CatalogSnapshot&) = default;
};

// One page row: the cells of the visible columns, NULL absent.
using PageRow = std::vector<std::optional<std::string>>;

struct TablePage {
  std::vector<PageRow> rows;
  std::uint64_t offset = 0;  // the request's offset, unchanged
  // SQLite only: for each row, the storage class of each visible cell, one
  // letter a cell ('i' integer, 'r' real, 't' text, 'b' blob, 'n' NULL). A
  // column without a type holds any of them, and a copy writes each value
  // back as what it is.
  std::vector<std::string> storage_classes;

  friend bool operator==(const TablePage&, const TablePage&) = default;
};

// One value of one exported column.
struct ExportCell {
  // Number: a value the engine stored as a number whatever the column's
  // type (an SQLite integer or real), written as a number, not as text.
  enum class Kind : std::uint8_t { Null, Text, Hex, Number };
  Kind kind = Kind::Null;
  std::string text;  // the engine's text form, or hex digits for a binary value

  static ExportCell null() { return {}; }
  static ExportCell of_text(std::string value) { return {Kind::Text, std::move(value)}; }
  static ExportCell of_hex(std::string digits) { return {Kind::Hex, std::move(digits)}; }

  friend bool operator==(const ExportCell&, const ExportCell&) = default;
};

// One exported row, its cells in the order of the exported columns.
struct ExportRow {
  std::vector<ExportCell> cells;

  friend bool operator==(const ExportRow&, const ExportRow&) = default;
};

}  // namespace vesk::core

#pragma once
// The text forms of exported cells. The table export and the result export
// of query runs share them, so a file written by either reads the same.

#include <string>
#include <string_view>

#include "core/catalog/engine_records.h"
#include "core/catalog/export_rows.h"
#include "core/catalog/grid_column.h"
#include "core/engine/engine_kind.h"

namespace vesk::core {

enum class ExportFormat : std::uint8_t { Csv = 0, Json = 1, Sql = 2 };

struct ExportOptions {
  std::string null_text;             // how a CSV null cell is written
  bool neutralize_formulas = false;  // keep spreadsheets from reading texts as formulas
  bool byte_order_mark = false;      // CSV only

  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

// A single quote before a text starting with "=", "+", "-", "@", a tab or a
// carriage return; any other text unchanged.
std::string neutralize_formula(std::string_view text);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

// The field between double quotes (inner ones doubled) when it holds a comma,
// a double quote, a carriage return or a line feed; else unchanged.
std::string csv_quote(std::string_view text);

std::string csv_cell(const ExportCell& cell, const ExportOptions& options);
void append_csv_cell(std::string& out, ExportCellView cell, const ExportOptions& options);

// The literal that writes the cell back: the cell's kind decides, never the
// text it holds.
std::string sql_literal(EngineKind kind, const ExportCell& cell);
void append_sql_literal(std::string& out, EngineKind kind, ExportCellView cell);

// The literals of `sql_literal` for a text and for a hexadecimal value,
// appended to `out` (statements of many values are built in one text).
void append_text_literal(std::string& out, EngineKind kind, std::string_view text);
void append_hex_literal(std::string& out, EngineKind kind, std::string_view hex);
// A number as the engine wrote it, bare; SQLite's "Inf" and "-Inf" as 9e999
// and -9e999, which read back as those infinities.
void append_number_literal(std::string& out, std::string_view number);

// A JSON string with only the escapes JSON requires.
void append_json_string(std::string& out, std::string_view text);

// The JSON value of one cell of a column, appended to `out`.
void append_json_cell(std::string& out, const GridColumn& column, ExportCellView cell);

}  // namespace vesk::core

#include "engine/transfer/import_row_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/parse.h"
#include "base/text/white_space.h"
#include "core/dialect/cell_checks.h"
#include "core/dialect/cell_texts.h"
#include "core/transfer/encode/cell_encoders.h"
#include "core/transfer/import/import_source.h"

namespace vesk::engine {

namespace {

using core::VeskError;
using Cell = core::ImportSourceCell;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An even number of hex digits (none counts), lower-cased; else none.
std::optional<std::string> even_hex_digits(std::string_view text) {
  if (text.size() % 2 != 0 || !std::all_of(text.begin(), text.end(), is_hex_digit)) return std::nullopt;
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// {"$binary": "<hex>"} as the export writes binary values in JSON.
std::optional<std::string> json_binary_digits(std::string_view trimmed) {
  if (!trimmed.starts_with('{')) return std::nullopt;
  auto parsed = base::json::parse(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const base::json::Value* digits = parsed->as_object().find("$binary");
  if (digits == nullptr || !digits->is_string()) return std::nullopt;
  return even_hex_digits(digits->as_string());
}

std::string binary_cell_text(std::string_view text) {
  if (core::is_binary_cell_text(text)) return std::string(text);
  const std::string_view trimmed = base::trim_white_space(text);
  std::optional<std::string> digits = json_binary_digits(trimmed);
  if (!digits && (trimmed.starts_with("0x") || trimmed.starts_with("0X") || trimmed.starts_with("\\x"))) {
    digits = even_hex_digits(trimmed.substr(2));
  }
  if (!digits) digits = core::hex_lower(text);
  std::string out(core::binary_cell_prefix);
  out += *digits;
  return out;
}

// What the row check needs of each target column, worked out once.
struct ColumnPlan {
  const ImportColumn* column = nullptr;
  MappingEntry entry;
  bool binary = false;
};

std::vector<ColumnPlan> plan_columns(const std::vector<ImportColumn>& columns, const std::vector<MappingEntry>& mapping) {
  std::vector<ColumnPlan> plans;
  plans.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    core::GridColumn grid;
    grid.data_type = columns[i].type_name;
    grid.value_class = columns[i].value_class;
    plans.push_back({&columns[i], mapping[i], core::is_binary_or_spatial_type(grid)});
  }
  return plans;
}

// A row that failed, with the column it failed on.
struct RowFailure {
  const ImportColumn* column = nullptr;  // none when a mapped cell is missing
  std::string message;
};

// Maps one row. With `pad`, a cell past the row's end reads as Missing (the
// check's own rows); without, it is the missing-column error.
std::expected<MappedRow, RowFailure> map_row(const core::ImportSourceRow& row, std::span<const ColumnPlan> plans,
                                             bool pad) {
  static const Cell missing = Cell::absent();
  MappedRow out;
  out.reserve(plans.size());
  for (const ColumnPlan& plan : plans) {
    const ImportColumn& column = *plan.column;
    if (column.generated || plan.entry.kind == MappingEntry::Kind::Default) continue;
    std::optional<std::string> value;
    if (plan.entry.kind == MappingEntry::Kind::Source) {
      const Cell* cell = &missing;
      if (plan.entry.column < row.size()) {
        cell = &row[plan.entry.column];
      } else if (!pad) {
        return std::unexpected(RowFailure{nullptr, "A mapped source column is missing"});
      }
      if (cell->kind == Cell::Kind::Absent) continue;
      if (cell->kind == Cell::Kind::Text) value = plan.binary ? binary_cell_text(cell->text) : cell->text;
    }
    // A binary column's text is a well-formed binary cell text by now.
    if (!value || !plan.binary) {
      if (auto refusal = core::validate_cell_input(column.nullable, column.value_class, value)) {
        return std::unexpected(RowFailure{&column, std::string(*refusal)});
      }
    }
    out.push_back(core::ImportCell{column.name, std::move(value)});
  }
  return out;
}

VeskError row_error(std::size_t position, RowFailure failure) {
  if (failure.column == nullptr) return VeskError::other(std::move(failure.message));
  return VeskError::other(fmt::format("Row {}, {}: {}", position + 1, failure.column->name, failure.message));
}

ImportProblem row_problem(std::uint64_t row_number, std::optional<std::string> column, std::string_view message) {
  ImportProblem problem;
  problem.row = row_number;
  problem.column = std::move(column);
  problem.message = core::truncate_with_ellipsis(message, import_problem_chars);
  return problem;
}

bool mapping_fits(const ImportSource& source, const std::vector<ImportColumn>& columns,
                  const std::vector<MappingEntry>& mapping, VeskError& error) {
  if (mapping.size() != columns.size()) {
    error = VeskError::other("Column mapping does not match the table");
    return false;
  }
  for (const MappingEntry& entry : mapping) {
    if (entry.kind == MappingEntry::Kind::Source && entry.column >= source.headers.size()) {
      error = VeskError::other("A mapped source column is missing");
      return false;
    }
  }
  return true;
}

}  // namespace

core::Result<MappedRow> map_source_row(const core::ImportSourceRow& row, std::size_t position,
                                       const std::vector<ImportColumn>& columns,
                                       const std::vector<MappingEntry>& mapping) {
  if (mapping.size() != columns.size()) return core::fail(VeskError::other("Column mapping does not match the table"));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping);
  auto mapped = map_row(row, plans, false);
  if (!mapped) return core::fail(row_error(position, std::move(mapped.error())));
  return std::move(*mapped);
}

core::Result<std::vector<MappedRow>> map_source_rows(std::span<const core::ImportSourceRow> rows,
                                                     const std::vector<ImportColumn>& columns,
                                                     const std::vector<MappingEntry>& mapping) {
  if (mapping.size() != columns.size()) return core::fail(VeskError::other("Column mapping does not match the table"));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping);
  std::vector<MappedRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto mapped = map_row(rows[i], plans, false);
    if (!mapped) return core::fail(row_error(i, std::move(mapped.error())));
    out.push_back(std::move(*mapped));
  }
  return out;
}

core::Result<ImportRowCheck> check_import_rows(const ImportSource& source, const std::vector<ImportColumn>& columns,
                                               const std::vector<MappingEntry>& mapping, core::EngineKind engine) {
  VeskError unfit = VeskError::other("");
  if (!mapping_fits(source, columns, mapping, unfit)) return core::fail(std::move(unfit));
  const std::vector<ColumnPlan> plans = plan_columns(columns, mapping);

  ImportRowCheck check;
  check.rows.reserve(source.rows.size());
  // One pass while every row maps; the rows mapped so far stay when one
  // fails, and the rest goes row by row so every failing row is reported.
  std::size_t next = 0;
  for (; next < source.rows.size(); ++next) {
    auto mapped = map_row(source.rows[next], plans, true);
    if (!mapped) break;
    check.rows.push_back(std::move(*mapped));
  }
  check.row_numbers.resize(check.rows.size());
  for (std::size_t i = 0; i < check.row_numbers.size(); ++i) check.row_numbers[i] = i;
  for (; next < source.rows.size(); ++next) {
    auto mapped = map_row(source.rows[next], plans, true);
    if (mapped) {
      check.rows.push_back(std::move(*mapped));
      check.row_numbers.push_back(next);
      continue;
    }
    if (check.problems.size() >= import_row_problem_cap) {
      check.truncated = true;
      continue;
    }
    RowFailure& failure = mapped.error();
    std::optional<std::string> column;
    if (failure.column != nullptr) column = failure.column->name;
    check.problems.push_back(row_problem(next + 1, std::move(column), failure.message));
  }
  reject_nul_text(check, engine);
  return check;
}

void reject_nul_text(ImportRowCheck& check, core::EngineKind engine) {
  if (engine != core::EngineKind::Postgres) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < check.rows.size(); ++i) {
    const MappedRow& row = check.rows[i];
    const auto bad = std::find_if(row.begin(), row.end(), [](const core::ImportCell& cell) {
      return cell.value && cell.value->find('\0') != std::string::npos && !core::is_binary_cell_text(*cell.value);
    });
    if (bad == row.end()) {
      if (kept != i) {
        check.rows[kept] = std::move(check.rows[i]);
        check.row_numbers[kept] = check.row_numbers[i];
      }
      ++kept;
      continue;
    }
    if (check.problems.size() >= import_row_problem_cap) {
      check.truncated = true;
    } else {
      check.problems.push_back(
          row_problem(check.row_numbers[i] + 1, bad->column, "PostgreSQL text cannot hold a NUL character"));
    }
  }
  check.rows.resize(kept);
  check.row_numbers.resize(kept);
}

}  // namespace vesk::engine

/*
 * Turns a row into the record its detail panel shows, and turns an edited JSON object back into
 * cell values. Reading JSON is a comparison: each member is set against the JSON form of the
 * current cell, and only members that differ become new values, which are then checked against the
 * original row. `blocked_column_in_json` applies the same comparison to find a change to a refused
 * column, so the two must agree on what counts as changed. `check_row_json` runs both under the
 * table's lock as a trial and stages nothing.
 */
#include "engine/tables/row_json.h"

#include <algorithm>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/white_space.h"
#include "core/dialect/cell_checks.h"
#include "core/sql/sql_words.h"
#include "core/dialect/cell_json.h"
#include "core/dialect/cell_texts.h"
#include "core/dialect/cut_value_text.h"
#include "engine/state/engine_state.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace json = base::json;

namespace {

// The column a JSON member names, exactly.
const TableColumn* column_named(std::span<const TableColumn> columns, std::string_view name) {
  auto it = std::ranges::find(columns, name, &TableColumn::name);
  return it == columns.end() ? nullptr : &*it;
}

}  // namespace

// The cut marker is tried first, so a text that reads as one is never described as binary. Two hex
// digits make a byte: six digits give a size of 3. Null, ordinary text and an odd number of digits
// give a Plain summary.
CellSummary value_marker_summary(const Cell& value) {
  if (!value) return {};
  if (auto cut = core::parse_cut_marker(*value)) {
    return {CellSummary::Kind::Cut, cut->full_length, core::cut_value_text(*value).value_or(std::string())};
  }
  if (auto hex = core::binary_cell_hex(*value); hex && hex->size() % 2 == 0) {
    const std::uint64_t bytes = hex->size() / 2;
    return {CellSummary::Kind::Binary, bytes, core::binary_size_text(bytes)};
  }
  return {};
}

RowDetail build_row_detail(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                           const EditAccess& access, std::string_view locked_sentence, const RowValues& original,
                           const RowValues& values) {
  RowDetail detail;
  RowKeyResult key = row_key_of(columns, original);
  const RowKey* formed = std::get_if<RowKey>(&key);
  switch (access.form) {
    case EditAccess::Form::Editable:
      // The table allows edits but this row has no usable key, so the sentence from `row_key_of`
      // becomes the reason for the whole row.
      if (!formed) detail.read_only = std::get<std::string>(key);
      break;
    case EditAccess::Form::Locked: detail.read_only = std::string(locked_sentence); break;
    case EditAccess::Form::Unavailable: detail.read_only = std::string(unavailable_text); break;
    case EditAccess::Form::ReadOnly: detail.read_only = access.reason; break;
  }
  if (formed) detail.key = *formed;
  detail.values = values;
  detail.original = original;
  for (std::size_t i = 0; i < std::max(values.size(), original.size()); ++i) {
    // A position that only one of the two rows has counts as changed. The original "1", "a"
    // against the values "1", "b" gives the single index 1.
    if (i >= values.size() || i >= original.size() || values[i] != original[i]) detail.dirty.push_back(i);
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& column = columns[i];
    const Cell& before = i < original.size() ? original[i] : Cell{};
    // Judged by the original cell and not the staged one: a loaded binary value stays uneditable
    // whatever the draft holds.
    detail.editable.push_back(access.form == EditAccess::Form::Editable && formed && !is_key_column(column) &&
                              !column.generated && !core::column_is_binary(engine_kind, column) &&
                              !is_binary_marker(before));
    // A reason that covers the whole row goes to every column and hides the column's own, so key
    // and generated columns explain themselves only in an editable row.
    if (detail.read_only) {
      detail.reasons.push_back(detail.read_only);
    } else if (auto refusal = cell_edit_refusal(engine_kind, column, before)) {
      detail.reasons.emplace_back(std::string(*refusal));
    } else {
      detail.reasons.emplace_back();
    }
  }
  for (const Cell& cell : values) detail.cells.push_back(value_marker_summary(cell));
  for (const Cell& cell : original) detail.original_cells.push_back(value_marker_summary(cell));
  return detail;
}

std::optional<bool> parse_bool_text(std::string_view text) {
  const std::string word = core::ascii_lower(base::trim_white_space(text));
  if (word == "1" || word == "t" || word == "true") return true;
  if (word == "0" || word == "f" || word == "false") return false;
  return std::nullopt;
}

// `original` is the row as loaded and `values` the row with staged changes. Members are compared
// with `values`, while the boolean step and the final check use `original`.
RowJsonResult read_row_json(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                            const RowValues& original, const RowValues& values, std::string_view text) {
  auto parsed = json::parse_located(text);
  if (!parsed) {
    return "Not valid JSON on line " + std::to_string(parsed.error().line) + ": " + parsed.error().code.message();
  }
  const json::Object* object = parsed->if_object();
  if (!object) return std::string("A row is one object, wrapped in { }.");
  for (const json::Member& member : *object) {
    // Unknown names are refused before any value is read, so a misspelt field is reported instead
    // of being silently ignored.
    if (!column_named(columns, member.key())) {
      return "This table has no field called \u201c" + std::string(member.key()) + "\u201d.";
    }
  }
  RowValues next = values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TableColumn& column = columns[i];
    const json::Value* given = object->find(column.name);
    // A column left out of the object keeps its current value; it is not set to null.
    if (!given) continue;
    const Cell current = i < values.size() ? values[i] : Cell{};
    // Skipping equal members lets a cut value's marker come back untouched without being refused.
    // Only a marker that was altered, or put on another cell, reaches the test below.
    if (core::cell_to_json(column.value_class, current) == *given) continue;
    if (i >= next.size()) next.resize(i + 1);
    if (const json::Object* marker = given->if_object(); marker && marker->contains("$truncated")) {
      return column.name + " is too big to edit here. Open it in the value sheet to load it whole.";
    }
    if (given->is_null()) {
      next[i] = std::nullopt;
    } else if (given->is_string()) {
      // A Json column stores JSON text, so a string keeps its quotes and escapes there, while
      // other columns take the bare characters. The member "a" is stored as three characters in
      // the first case and as one in the second.
      next[i] = column.value_class == ValueKind::Json ? json::to_string(*given) : std::string(given->as_string());
    } else if (given->is_bool() || given->is_number()) {
      next[i] = json::to_string(*given);
    } else if (column.value_class == ValueKind::Json) {
      next[i] = json::to_string(*given);
    } else {
      // Arrays and objects fit only Json columns, which the branch above has already taken.
      return "Use a single value for " + column.name;
    }
  }
  for (std::size_t i = 0; i < columns.size() && i < next.size() && i < original.size(); ++i) {
    if (columns[i].value_class != ValueKind::Bool || !original[i] || !next[i]) continue;
    const auto was = parse_bool_text(*original[i]);
    // Another spelling of the same boolean is not a change. An original "t" shown as JSON true and
    // toggled back from a staged false reads as "true"; both mean true, so "t" is restored.
    // Testing `was` first keeps two unreadable texts from counting as equal.
    if (was && was == parse_bool_text(*next[i])) next[i] = original[i];
  }
  if (auto problem = check_changed_cells(engine_kind, columns, original, next)) return std::move(*problem);
  return next;
}

std::optional<std::string> blocked_column_in_json(std::span<const std::optional<std::string>> reasons,
                                                  std::span<const TableColumn> columns, const RowValues& values,
                                                  std::string_view text) {
  // With no refused column there is nothing to find, and the parse is saved.
  if (std::ranges::none_of(reasons, [](const auto& reason) { return reason.has_value(); })) return std::nullopt;
  auto parsed = json::parse(text);
  // Invalid text and values that are not objects are left to `read_row_json`, which has the
  // message for them.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const json::Value* given = parsed->as_object().find(columns[i].name);
    if (!given) continue;
    const Cell current = i < values.size() ? values[i] : Cell{};
    if (core::cell_to_json(columns[i].value_class, current) == *given) continue;
    // Looked at only after the member proved different, so an object that repeats a refused
    // column's current value is accepted.
    if (i < reasons.size() && reasons[i]) return reasons[i];
  }
  return std::nullopt;
}

std::optional<std::string> check_row_json(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                          std::string_view name, const RowKey& key, std::string_view text) {
  EditTargetResult target = open_table_for_edit(engine, handle, schema, name);
  if (auto* refusal = std::get_if<std::string>(&target)) return std::move(*refusal);
  const EditTarget& found = std::get<EditTarget>(target);
  std::shared_ptr<TableState> state = table_state_get_or_open(*engine.tables, handle, schema, name);
  std::lock_guard guard(state->mutex);
  refresh_locked_state(engine, handle, *state, found.columns);
  // The lambdas in the row commands do not make this check themselves; here it comes first, so a
  // locked or read-only table is reported before anything about the row or its text.
  if (auto refusal = check_table_editable(*state, found.columns)) return refusal;
  RowValues original;
  if (auto staged = state->draft.updates.find(key); staged != state->draft.updates.end()) {
    // A staged row is compared with the original kept in the draft, even if the loaded copy has
    // since changed or gone.
    original = staged->second.original;
  } else if (auto loaded = state->loaded_rows.find(key); loaded != state->loaded_rows.end()) {
    original = loaded->second.values;
  } else {
    return std::string(row_not_loaded_text);
  }
  const RowValues current = row_values_with_staged(state->draft.updates, found.columns, original);
  if (auto reason = blocked_column_in_json(state->column_refusals, found.columns, current, text)) return reason;
  RowJsonResult read = read_row_json(found.engine, found.columns, original, current, text);
  if (auto* problem = std::get_if<std::string>(&read)) return std::move(*problem);
  // The values that were read are dropped here; only the fact that they could be read matters.
  return std::nullopt;
}

}  // namespace vesk::engine

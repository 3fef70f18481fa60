#include "engine/clipboard/row_copy.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "core/bridge/core_client.h"
#include "core/bridge/core_request.h"
#include "core/dialect/cell_texts.h"
#include "core/transfer/export/insert_columns.h"
#include "engine/clipboard/clip_text.h"
#include "engine/clipboard/last_copy.h"
#include "engine/runs/count_text.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/dialect_probe.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_reads.h"
#include "engine/tables/table_refresh.h"
#include "engine/tables/table_state.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {

namespace {

constexpr int copy_attempts = 3;

// The rows read from the database, each kept as its text in the copy: far
// smaller than its cells, and the copy needs nothing else of it.
using FetchedRows = std::map<RowKey, std::string>;
// A copied row: a copy of one held in memory, or the text of one read.
using CopiedRow = std::variant<core::PageRow, const std::string*>;

core::VeskError not_found(std::string message) { return core::VeskError(core::ErrorKind::NotFound, std::move(message)); }

std::vector<TableColumn> key_columns_of(std::span<const TableColumn> columns) {
  std::vector<TableColumn> keys;
  for (const TableColumn& column : columns) {
    if (column.pk_ordinal) keys.push_back(column);
  }
  std::ranges::stable_sort(keys, {}, [](const TableColumn& column) { return *column.pk_ordinal; });
  return keys;
}

// The requested keys, each once and in request order, that no source in
// memory holds. `loaded` is false when the loaded rows cannot serve (they do
// not keep SQLite's storage classes). Under the state's lock.
std::vector<RowKey> keys_to_fetch(const TableState& state, std::span<const RowKey> keys, const FetchedRows& fetched,
                                  bool loaded) {
  std::vector<RowKey> missing;
  std::set<RowKey> listed;
  for (const RowKey& key : keys) {
    if (state.draft.updates.contains(key) || state.draft.deletes.contains(key) ||
        (loaded && state.loaded_rows.contains(key)) || fetched.contains(key) || !listed.insert(key).second) {
      continue;
    }
    missing.push_back(key);
  }
  return missing;
}

// One row per requested key, or nothing when some key is in no source.
// Under the state's lock.
std::optional<std::vector<CopiedRow>> assemble_copied_rows(const TableState& state, std::span<const RowKey> keys,
                                                           const FetchedRows& fetched, bool loaded) {
  std::vector<CopiedRow> rows;
  rows.reserve(keys.size());
  for (const RowKey& key : keys) {
    if (auto staged = state.draft.updates.find(key); staged != state.draft.updates.end()) {
      rows.push_back(staged->second.values);
    } else if (auto deleted = state.draft.deletes.find(key); deleted != state.draft.deletes.end()) {
      rows.push_back(deleted->second);
    } else if (auto found = fetched.find(key); found != fetched.end()) {
      rows.emplace_back(&found->second);
    } else if (auto held = state.loaded_rows.find(key); loaded && held != state.loaded_rows.end()) {
      rows.push_back(held->second.values);
    } else {
      return std::nullopt;
    }
  }
  return rows;
}

std::string joined(const RowKey& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) text += ", ";
    text += key[i];
  }
  return text;
}

// What the values read whole during one copy may hold, as copying result
// rows allows.
constexpr std::uint64_t whole_values_bytes = 2 * 1024 * 1024;

// Replaces every partly loaded value of the copied columns of `row` (the row
// of `key`) by the whole value read from the database: a copy is pasted and
// saved as data, so it never holds a preview. `read_bytes` counts the values
// so read during the whole copy.
base::Async<std::optional<core::VeskError>> read_cut_cells(EngineContext engine, const CopyRowsRequest& request,
                                                           std::span<const TableColumn> columns,
                                                           std::span<const std::size_t> output, const RowKey& key,
                                                           core::PageRow& row, std::uint64_t& read_bytes) {
  std::vector<std::size_t> cut;
  for (const std::size_t index : output) {
    if (index >= row.size() || !row[index]) continue;
    const auto marker = core::parse_cut_marker(*row[index]);
    if (!marker) continue;
    if (!has_row_key(columns)) {
      co_return core::VeskError::other(
          "A value in these rows is only partly loaded, and this table has no primary key or unique key to read it "
          "whole by. Export the table to a file to copy it whole.");
    }
    read_bytes = marker->full_length > whole_values_bytes ? whole_values_bytes + 1 : read_bytes + marker->full_length;
    if (read_bytes > whole_values_bytes) {
      co_return core::VeskError::other(
          "These rows hold more than 2 MiB of long values, which is too much to copy at once. Copy fewer rows, or "
          "export the table to a file.");
    }
    cut.push_back(index);
  }
  for (const std::size_t index : cut) {
    auto reading = read_cell_value(engine, request.handle, request.schema, request.name, columns[index].name, key);
    core::Result<Cell> read = co_await std::move(reading);
    if (!read) co_return std::move(read.error());
    row[index] = std::move(*read);
  }
  co_return std::nullopt;
}

// Reads the missing rows by key, a batch per request, into `fetched`.
base::Async<std::optional<core::VeskError>> fetch_missing_rows(EngineContext engine, core::EngineKind engine_kind,
                                                               const CopyRowsRequest& request,
                                                               const std::vector<TableColumn>& columns,
                                                               std::span<const std::size_t> output,
                                                               std::vector<RowKey> missing,
                                                               const core::CopiedRowsText& text,
                                                               FetchedRows& fetched, std::uint64_t& read_bytes) {
  const std::vector<TableColumn> key_columns = key_columns_of(columns);
  if (key_columns.empty()) {
    co_return core::VeskError::other(
        "This table has no primary key or unique key to find its rows by, so its rows cannot be found again");
  }
  for (const RowKey& key : missing) {
    if (key.size() != key_columns.size()) co_return core::VeskError::other(std::string(key_mismatch_text));
    // PostgreSQL text holds no NUL, so no row has such a key; the driver
    // would refuse to send it.
    if (engine_kind == core::EngineKind::Postgres &&
        std::ranges::any_of(key, [](const std::string& part) { return part.find('\0') != std::string::npos; })) {
      co_return not_found("The row " + joined(key) + " is no longer in the table, so it cannot be copied");
    }
  }
  // The read of batch `first` is sent; its reply is awaited later.
  auto send_batch = [&](std::size_t first) {
    const std::size_t count = std::min(copy_fetch_batch, missing.size() - first);
    core::requests::FetchTablePage fetch{.connection = request.handle,
                                         .table = {request.schema, request.name},
                                         .columns = columns};
    fetch.page.filter = key_lookup_filter(columns, std::span(missing).subspan(first, count));
    fetch.page.limit = static_cast<std::uint32_t>(count);
    return core::send_core_request(engine->core.requests, core::CoreRequest(std::move(fetch)));
  };
  std::optional<core::CoreReplyReceiver> next;
  if (!missing.empty()) next = send_batch(0);
  for (std::size_t first = 0; first < missing.size(); first += copy_fetch_batch) {
    core::CoreReplyReceiver asked = std::move(*next);
    next.reset();
    // The next batch is read while this one's rows become text, so the
    // database does not wait on the text between batches. One batch ahead
    // at most: the rows held stay two batches'.
    if (first + copy_fetch_batch < missing.size()) next = send_batch(first + copy_fetch_batch);
    auto replying = core::await_core_reply(std::move(asked));
    core::Result<core::TablePage> page =
        core::reply_as<core::requests::FetchTablePage::Reply>(co_await std::move(replying));
    if (!page) co_return std::move(page.error());
    for (std::size_t r = 0; r < page->rows.size(); ++r) {
      core::PageRow& row = page->rows[r];
      RowKeyResult key = row_key_of(columns, row);
      auto* found = std::get_if<RowKey>(&key);
      if (!found) continue;
      auto reading = read_cut_cells(engine, request, columns, output, *found, row, read_bytes);
      if (std::optional<core::VeskError> failed = co_await std::move(reading)) co_return std::move(*failed);
      const std::string_view storage =
          r < page->storage_classes.size() ? std::string_view(page->storage_classes[r]) : std::string_view();
      fetched[std::move(*found)] = text.row_text(row, storage);
    }
  }
  for (const RowKey& key : missing) {
    if (!fetched.contains(key)) {
      co_return not_found("The row " + joined(key) + " is no longer in the table, so it cannot be copied");
    }
  }
  co_return std::nullopt;
}

core::CopySettings copy_settings_of(const ClipFormat& format, bool backslash_escapes) {
  return core::CopySettings{format.null_text, static_cast<char32_t>(format.delimiter), backslash_escapes};
}

}  // namespace

base::Async<core::Result<std::string>> copy_table_rows(EngineContext engine, CopyRowsRequest request) {
  EditTargetResult target = open_table_for_edit(*engine, request.handle, request.schema, request.name);
  if (auto* refusal = std::get_if<std::string>(&target)) co_return core::fail(core::VeskError::other(*refusal));
  EditTarget edit = std::move(std::get<EditTarget>(target));
  const std::vector<TableColumn>& columns = edit.columns;
  if (request.keys.size() > copy_row_cap) {
    co_return core::fail(core::VeskError::other("Too many rows to copy at once: the most is " +
                                                format_thousands(copy_row_cap) + ". Select fewer rows."));
  }
  for (const std::uint64_t col : request.cols) {
    if (col >= columns.size()) co_return core::fail(not_found("Column " + std::to_string(col) + " does not exist"));
  }
  std::vector<std::size_t> output;
  auto add_column = [&](std::size_t col) {
    if (columns[col].data_type == "ROWID") return;
    if (std::ranges::find(output, col) == output.end()) output.push_back(col);
  };
  if (request.cols.empty()) {
    for (std::size_t col = 0; col < columns.size(); ++col) add_column(col);
  } else {
    for (const std::uint64_t col : request.cols) add_column(col);
  }

  const ClipFormat clip = clip_format_from_settings(*engine);
  // The INSERT text follows the session's mode, as the review script does.
  bool backslash_escapes = true;
  if (edit.engine == core::EngineKind::MySql && request.format == core::CopyRowsFormat::Insert) {
    auto probing = probe_dialect_settings(engine, request.handle, edit.engine);
    backslash_escapes = (co_await std::move(probing)).backslash_escapes;
  }
  core::CopySettings settings = copy_settings_of(clip, backslash_escapes);
  // An INSERT writes the columns as the SQL export does: identity columns
  // kept, other generated ones left out.
  std::vector<TableColumn> text_columns = columns;
  if (request.format == core::CopyRowsFormat::Insert) {
    auto reading = ask_core_for(*engine, core::requests::TableStructure{request.handle, {request.schema, request.name}});
    core::Result<core::TableStructure> structure = co_await std::move(reading);
    if (!structure) co_return core::fail(std::move(structure.error()));
    settings.override_identity = core::keep_identity_columns(text_columns, *structure);
  }
  core::CopiedRowsText text(request.format, edit.engine, core::TableRef{request.schema, request.name}, text_columns,
                           output, settings);

  std::shared_ptr<TableState> state =
      table_state_get_or_open(*engine->tables, request.handle, request.schema, request.name);
  // Rows held in memory keep no storage classes, so they are read again
  // where the copy writes by them (rows without a key to find them by stay
  // as held).
  const bool read_again = text.uses_storage_classes() && !key_columns_of(columns).empty();
  FetchedRows fetched;
  std::uint64_t read_bytes = 0;
  std::optional<std::vector<CopiedRow>> rows;
  for (int attempt = 0; attempt < copy_attempts && !rows; ++attempt) {
    std::vector<RowKey> missing;
    {
      std::lock_guard guard(state->mutex);
      missing = keys_to_fetch(*state, request.keys, fetched, !read_again);
    }
    if (!missing.empty()) {
      auto fetching =
          fetch_missing_rows(engine, edit.engine, request, columns, output, std::move(missing), text, fetched, read_bytes);
      std::optional<core::VeskError> failed = co_await std::move(fetching);
      if (failed) co_return core::fail(std::move(*failed));
    }
    std::lock_guard guard(state->mutex);
    rows = assemble_copied_rows(*state, request.keys, fetched, !read_again);
  }
  if (!rows) co_return core::fail(core::VeskError::other("The rows changed while they were being copied. Try again."));
  // The rows held in memory become text first, so the whole text is sized
  // once instead of growing through copies of itself.
  std::vector<std::string> held;
  std::size_t bytes = 0;
  for (std::size_t r = 0; r < rows->size(); ++r) {
    CopiedRow& row = (*rows)[r];
    if (const auto* read = std::get_if<const std::string*>(&row)) {
      bytes += (*read)->size();
      continue;
    }
    core::PageRow& values = std::get<core::PageRow>(row);
    auto reading = read_cut_cells(engine, request, columns, output, request.keys[r], values, read_bytes);
    if (std::optional<core::VeskError> failed = co_await std::move(reading)) co_return core::fail(std::move(*failed));
    bytes += held.emplace_back(text.row_text(values)).size();
    values = {};
  }
  text.reserve(bytes, rows->size());
  std::size_t next_held = 0;
  for (const CopiedRow& row : *rows) {
    const auto* read = std::get_if<const std::string*>(&row);
    text.add_row_text(read ? **read : held[next_held++]);
  }
  std::string copied = std::move(text).finish();
  if (request.format == core::CopyRowsFormat::Tsv || request.format == core::CopyRowsFormat::Csv) {
    last_copied_text().remember(copied, request.format == core::CopyRowsFormat::Csv ? ',' : clip.delimiter);
  }
  co_return copied;
}

base::Async<core::Result<std::string>> copy_cell_text(EngineContext engine, std::uint64_t handle,
                                                      std::string schema, std::string name, RowKey key,
                                                      std::string column) {
  std::optional<OpenTableView> open = copy_open_table(*engine, handle, schema, name);
  if (!open) co_return core::fail(not_found(std::string(not_open_text)));
  const auto position = std::ranges::find(open->columns, column, &TableColumn::name);
  if (position == open->columns.end()) co_return core::fail(not_found(std::string(no_such_column_text)));
  const auto index = static_cast<std::size_t>(position - open->columns.begin());

  std::optional<Cell> value;
  if (std::shared_ptr<TableState> state = table_state_get(*engine->tables, handle, schema, name)) {
    std::lock_guard guard(state->mutex);
    const RowValues* original = nullptr;
    if (auto staged = state->draft.updates.find(key); staged != state->draft.updates.end()) {
      original = &staged->second.original;
    } else if (auto deleted = state->draft.deletes.find(key); deleted != state->draft.deletes.end()) {
      original = &deleted->second;
    } else if (auto loaded = state->loaded_rows.find(key); loaded != state->loaded_rows.end()) {
      original = &loaded->second.values;
    }
    if (original) {
      const RowValues current = row_values_with_staged(state->draft.updates, open->columns, *original);
      if (index < current.size()) value = current[index];
    }
  }
  if (!value || (*value && core::parse_cut_marker(**value))) {
    auto reading = read_cell_value(engine, handle, std::move(schema), std::move(name), std::move(column),
                                   std::move(key));
    core::Result<Cell> read = co_await std::move(reading);
    if (!read) co_return std::unexpected(std::move(read.error()));
    value = std::move(*read);
  }
  if (!*value) co_return clip_format_from_settings(*engine).null_text;
  if (auto hex = core::binary_cell_hex(**value); hex && hex->size() % 2 == 0) co_return "0x" + std::string(*hex);
  co_return std::string(core::unmarked_text(**value));
}

}  // namespace vesk::engine

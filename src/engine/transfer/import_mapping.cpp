/*
 * Points an import draft at a table and decides which source column fills each table column.
 * set_import_mapping takes a shared reference to the parsed source under the drafts' lock,
 * resolves the target and builds the mapping with the lock released, then locks again and looks
 * the draft up afresh before storing anything. Existing and new tables are first reduced to one
 * Target, so the size, range and generated-column steps are the same for both. Discarding a draft
 * uses the same lock and the same running test.
 */
#include "engine/transfer/import_mapping.h"

#include <mutex>
#include <utility>

#include "base/text/white_space.h"
#include "core/bridge/core_request.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/core_requests.h"

namespace vesk::engine {

namespace {

using core::VeskError;

// The columns drive the mapping and the reply, while `stored` is what the draft keeps. For a new
// table `upsert_keys` stays empty.
struct Target {
  std::string schema;
  std::string name;
  bool creates_table = false;
  std::vector<ImportColumn> columns;
  std::vector<std::vector<std::string>> upsert_keys;
  ImportTarget stored;
};

base::Async<core::Result<Target>> existing_target(EngineContext engine, std::uint64_t handle,
                                                  ImportTarget::Existing existing) {
  core::requests::TableStructure request{handle, core::TableRef{existing.schema, existing.name}};
  auto structure = co_await ask_core_for(*engine, std::move(request));
  if (!structure) co_return std::unexpected(std::move(structure.error()));
  if (structure->is_view) co_return core::fail(VeskError::other("Import requires a table"));
  Target target;
  target.schema = existing.schema;
  target.name = existing.name;
  target.columns = import_columns_of(*structure);
  target.upsert_keys = table_upsert_keys(*structure);
  // The schema and name were copied out above, so this move has to come after them.
  target.stored = ImportTarget{std::move(existing)};
  co_return target;
}

core::Result<Target> new_target(const ImportSource& source, core::EngineKind engine, ImportTarget::New requested) {
  // Trimmed before the empty tests, so a name of blanks only is refused; the trimmed forms are
  // also what the draft stores.
  const std::string name(base::trim_white_space(requested.name));
  const std::string schema(base::trim_white_space(requested.schema));
  if (name.empty()) return core::fail(VeskError::other("Name the table"));
  if (schema.empty()) return core::fail(VeskError::other("Choose a schema for the new table"));
  auto columns = new_table_columns(source.headers, requested.types, engine);
  if (!columns) return std::unexpected(std::move(columns.error()));
  for (const NewTableColumn& column : *columns) {
    if (column.name.empty()) return core::fail(VeskError::other("Every column needs a name"));
  }
  if (auto names = check_new_table_names(engine, name, *columns); !names) return std::unexpected(std::move(names.error()));
  Target target;
  target.schema = schema;
  target.name = name;
  target.creates_table = true;
  for (NewTableColumn& column : *columns) {
    // Each column carries the Text value class whatever its type name is.
    target.columns.push_back({std::move(column.name), std::move(column.type_name), std::nullopt, false, true,
                              core::ValueClass::Text});
  }
  target.stored = ImportTarget{ImportTarget::New{schema, name, std::move(requested.types)}};
  return target;
}

}  // namespace

base::Async<core::Result<ImportMappingResult>> set_import_mapping(EngineContext engine, ImportMappingRequest request) {
  SharedImportSource source;
  std::uint64_t handle = 0;
  bool running = false;
  {
    ImportDrafts& table = *engine->import_drafts;
    std::lock_guard guard(table.mutex);
    auto draft = checked_import_draft(*engine, table.drafts, request.draft_id);
    if (!draft) co_return std::unexpected(std::move(draft.error()));
    // A shared pointer to const data: the source stays alive and unchanged after the lock is
    // released, even if the draft is removed meanwhile.
    source = (*draft)->source;
    handle = (*draft)->core_handle;
    running = (*draft)->running;
  }
  auto connection = resolve_import_connection(*engine, handle);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // Read under the lock but answered only here, so a connection error takes precedence over it.
  if (running) co_return core::fail(import_running_error());

  // Both branches below assign the target, so this error is only a starting value.
  core::Result<Target> target = core::fail(VeskError::other("Import requires a table"));
  if (auto* existing = std::get_if<ImportTarget::Existing>(&request.target.value)) {
    auto reading = existing_target(engine, handle, std::move(*existing));
    target = co_await std::move(reading);
  } else {
    target = new_target(*source, connection->engine, std::get<ImportTarget::New>(std::move(request.target.value)));
  }
  if (!target) co_return std::unexpected(std::move(target.error()));

  std::vector<MappingEntry> mapping;
  if (target->creates_table) {
    // Column i of a new table is fed by source column i, so three columns give sources 0, 1 and 2;
    // a mapping sent with the request is not used.
    for (std::uint32_t i = 0; i < target->columns.size(); ++i) mapping.push_back(MappingEntry::source(i));
  } else if (request.mapping) {
    mapping = std::move(*request.mapping);
  } else {
    mapping = map_columns_by_name(source->headers, target->columns);
  }
  // The loop over generated columns below indexes both lists with one counter and relies on this.
  if (mapping.size() != target->columns.size()) {
    co_return core::fail(VeskError::other("Column mapping does not match the table"));
  }
  for (const MappingEntry& entry : mapping) {
    // With 4 headers, source columns 0 to 3 pass and 4 is refused.
    if (entry.kind == MappingEntry::Kind::Source && entry.column >= source->headers.size()) {
      co_return core::fail(VeskError::other("A mapped source column is missing"));
    }
  }
  for (std::size_t i = 0; i < mapping.size(); ++i) {
    // Runs after the range check, so a generated column mapped to a missing source column is still
    // refused rather than reset.
    if (target->columns[i].generated) mapping[i] = MappingEntry::default_value();
  }
  ImportMode mode = request.mode.value_or(ImportMode{});

  {
    ImportDrafts& table = *engine->import_drafts;
    std::lock_guard guard(table.mutex);
    // The draft may have been discarded or started while the lock was released, so neither the
    // earlier pointer nor the earlier flag can be reused.
    ImportDraft* draft = find_import_draft(table.drafts, request.draft_id);
    if (draft == nullptr) co_return core::fail(import_draft_gone_error());
    if (draft->running) co_return core::fail(import_running_error());
    // A validation speaks for the mapping it checked, so a new mapping drops it, together with any
    // table creation plan it held.
    std::optional<ImportValidation> replaced = std::exchange(draft->validation, std::nullopt);
    if (replaced && replaced->create_table_plan) discard_schema_plan(*engine, *replaced->create_table_plan);
    draft->target = target->stored;
    draft->mapping = mapping;
    draft->mode = mode;
    // Goes up for each stored mapping, even one identical to the last.
    ++draft->revision;
  }

  ImportMappingResult result;
  result.draft_id = request.draft_id;
  result.schema = std::move(target->schema);
  result.name = std::move(target->name);
  result.creates_table = target->creates_table;
  result.columns = std::move(target->columns);
  result.mapping = std::move(mapping);
  result.mode = std::move(mode);
  result.upsert_keys = std::move(target->upsert_keys);
  co_return result;
}

bool discard_import_draft(const EngineState& engine, std::uint64_t draft_id) {
  // Lookup, running test and removal share one lock, so the draft cannot change between the test
  // and the removal.
  ImportDrafts& table = *engine.import_drafts;
  std::lock_guard guard(table.mutex);
  const ImportDraft* draft = find_import_draft(table.drafts, draft_id);
  if (draft == nullptr || draft->running) return false;
  remove_import_draft(engine, table.drafts, draft_id);
  return true;
}

}  // namespace vesk::engine

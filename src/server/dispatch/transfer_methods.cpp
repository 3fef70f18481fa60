/*
 * Answers the steps of a row import and the start of a table export: request params become engine
 * types, the engine's task is awaited, and its outcome becomes a JSON reply.
 * handle_transfer_method picks the step and awaits it through spawn_and_await, except
 * importDiscard, which it answers in place. The import steps are tied together by the draft id
 * that importParse replies with and the later steps send back. Params turned down here become
 * refused errors, while engine failures pass through error_with_refused_kind.
 */
#include "server/dispatch/transfer_methods.h"

#include <utility>
#include <vector>

#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/text/unicode_text.h"
#include "engine/transfer/import_job.h"
#include "engine/transfer/import_mapping.h"
#include "engine/transfer/import_parse.h"
#include "engine/transfer/import_validate.h"
#include "server/dispatch/engine_errors.h"
#include "server/dispatch/family_frame.h"
#include "server/dispatch/query_from_dto.h"
#include "server/dispatch/task_await.h"
#include "server/params/import_params.h"
#include "server/session/socket_frames.h"
#include "server/wire/data_import_replies.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {

namespace {

using base::Async;
using base::json::Array;
using base::json::Object;
using base::json::Value;

// More than the members a reply's envelope adds around its result.
constexpr std::size_t reply_envelope_allowance = 256;

// Also the answer when neither is given, because import_parse tests both cases with one
// comparison.
constexpr std::string_view both_or_neither = "Give a file path or the text to import, not both";

std::unexpected<ErrorDto> refused(std::string message) { return std::unexpected(ErrorDto::refused(std::move(message))); }

// Shared by importStart and exportStart, so both name their job under the same key.
Value job_id_reply(std::uint64_t job_id) { return Value(Object{{"jobId", Value(job_id)}}); }

// ---- importParse

std::optional<core::ImportEncoding> detected_as_encoding(const std::optional<core::DetectedEncoding>& detected) {
  // No detection stays unset in the reply instead of turning into a claim of Utf8.
  if (!detected) return std::nullopt;
  // Whatever is not Utf16 is reported as Utf8, so a new DetectedEncoding value would end up there
  // too.
  return *detected == core::DetectedEncoding::Utf16 ? core::ImportEncoding::Utf16 : core::ImportEncoding::Utf8;
}

// Copies from the outcome instead of moving out of it, because import_parse still needs its
// draft_id afterwards. The connection id is passed in beside it, as the request gave it.
ImportDraftResult draft_result(const engine::ImportParseOutcome& outcome, std::uint64_t conn) {
  ImportDraftResult result;
  result.draft_id = outcome.draft_id;
  result.conn = conn;
  result.format = outcome.format;
  result.headers = outcome.headers;
  for (const auto& row : outcome.preview) {
    std::vector<PreviewCellDto> cells;
    cells.reserve(row.size());
    for (const engine::ImportPreviewCell& cell : row) {
      using Kind = engine::ImportPreviewCell::Kind;
      // Null and absent stay two different cells in the preview. The text is read for the Text
      // kind alone, and a kind added later would show as absent until it gets its own arm.
      cells.push_back(cell.kind == Kind::Text   ? core::ImportSourceCell::of_text(cell.text)
                      : cell.kind == Kind::Null ? core::ImportSourceCell::null()
                                                : core::ImportSourceCell::absent());
    }
    result.preview.push_back(std::move(cells));
  }
  result.total_rows = outcome.total_rows;
  result.options = outcome.options;
  result.legacy = outcome.legacy;
  result.detected_encoding = detected_as_encoding(outcome.detected_encoding);
  result.suggested_delimiter = outcome.suggested_delimiter;
  result.warnings = outcome.warnings;
  result.file_bytes = outcome.file_bytes;
  return result;
}

// Checks the options, then the choice of source, then the path's length, and calls the engine
// after that, so a refused request has not started a parse.
Async<MethodResult> import_parse(params::ImportParseParams params, engine::EngineContext engine) {
  auto options = import_options_to_engine(params.options);
  if (!options) co_return refused(std::move(options.error()));
  // Equal flags mean both or neither: true == true and false == false are refused, true against
  // false passes. The else branch below relies on this when it dereferences params.text without a
  // check.
  if (params.path.has_value() == params.text.has_value()) co_return refused(std::string(both_or_neither));
  const std::uint64_t conn = params.conn;
  // A placeholder failure, so that both branches can assign to one variable. It is never read:
  // each branch assigns the parse's outcome or returns first.
  core::Result<engine::ImportParseOutcome> outcome = core::fail(core::VeskError::other(""));
  if (params.path) {
    auto path = limited_path(*params.path);
    if (!path) co_return refused(std::move(path.error()));
    // The engine is passed on without a move, here and in the text branch, because the discard
    // below still dereferences it.
    auto parsing = engine::parse_import_file(engine, conn, std::move(*path), params.format, *options);
    outcome = co_await std::move(parsing);
  } else {
    auto parsing = engine::parse_import_text(engine, conn, params.text->str(), params.format, *options);
    outcome = co_await std::move(parsing);
  }
  if (!outcome) co_return std::unexpected(error_with_refused_kind(outcome.error()));
  Value reply = to_reply_value(draft_result(*outcome, conn));
  // A reply over the frame limit reaches the front end as "tooLarge",
  // without the draft's id: nobody could use or discard that draft, so it
  // goes now. The envelope's few bytes count too.
  if (base::json::to_string(reply).size() + reply_envelope_allowance > frame_size_limit) {
    engine::discard_import_draft(*engine, outcome->draft_id);
  }
  co_return reply;
}

// ---- importMapping

engine::ImportTarget import_target_to_engine(const params::ImportTargetDto& target) {
  if (const auto* existing = std::get_if<params::import_target::Existing>(&target)) {
    return engine::ImportTarget{engine::ImportTarget::Existing{existing->schema.str(), existing->name.str()}};
  }
  // std::get throws when the variant holds something other than New, so a further kind of target
  // needs a branch of its own before this line.
  const auto& created = std::get<params::import_target::New>(target);
  std::optional<std::vector<std::string>> types;
  // An absent list stays nullopt and an empty list becomes an empty vector, so the engine can tell
  // "no types given" from "no columns listed".
  if (created.types) {
    types.emplace();
    for (const params::Text& type : *created.types) types->push_back(type.str());
  }
  return engine::ImportTarget{engine::ImportTarget::New{created.schema.str(), created.name.str(), std::move(types)}};
}

std::optional<std::vector<engine::MappingEntry>> import_mapping_to_engine(
    const std::optional<std::vector<params::MappingDto>>& mapping) {
  // A request without a mapping passes on as nullopt, which is not the same as a mapping with no
  // entries.
  if (!mapping) return std::nullopt;
  std::vector<engine::MappingEntry> entries;
  entries.reserve(mapping->size());
  for (const params::MappingDto& entry : *mapping) {
    if (std::holds_alternative<params::mapping::Null>(entry)) {
      entries.push_back(engine::MappingEntry::null());
    } else if (const auto* source = std::get_if<params::mapping::Source>(&entry)) {
      entries.push_back(engine::MappingEntry::source(source->column));
    } else {
      // Takes whatever is neither Null nor Source. The entries keep the request's order and count,
      // one engine entry for each DTO.
      entries.push_back(engine::MappingEntry::default_value());
    }
  }
  return entries;
}

// Append has no flag of its own in engine::ImportMode: it is a mode whose upsert_columns is unset,
// and mode_value reads it back by that rule. No mode at all is a third case and stays nullopt.
std::optional<engine::ImportMode> import_mode_to_engine(const std::optional<params::ImportModeDto>& mode) {
  if (!mode) return std::nullopt;
  engine::ImportMode out;
  if (const auto* upsert = std::get_if<params::import_mode::Upsert>(&*mode)) {
    // Engaged before the loop, so an upsert that lists no columns is still an upsert and not an
    // append. Upsert with "id" gives upsert_columns = {"id"}.
    out.upsert_columns.emplace();
    for (const params::Text& column : upsert->columns) out.upsert_columns->push_back(column.str());
  }
  return out;
}

// The reverse of import_mode_to_engine, used by the mapping and the validate replies, so the front
// end gets a mode back in the form in which it sends one.
Value mode_value(const engine::ImportMode& mode) {
  if (!mode.upsert_columns) return to_reply_value(params::ImportModeDto(params::import_mode::Append{}));
  params::import_mode::Upsert upsert;
  for (const std::string& column : *mode.upsert_columns) upsert.columns.emplace_back(column);
  return to_reply_value(params::ImportModeDto(std::move(upsert)));
}

Value mapping_value(const engine::MappingEntry& entry) {
  switch (entry.kind) {
    case engine::MappingEntry::Kind::Null: return to_reply_value(params::MappingDto(params::mapping::Null{}));
    case engine::MappingEntry::Kind::Source:
      return to_reply_value(params::MappingDto(params::mapping::Source{entry.column}));
    // Leaves the switch to share the return below with a value that no case names.
    case engine::MappingEntry::Kind::Default: break;
  }
  return to_reply_value(params::MappingDto(params::mapping::Default{}));
}

Value texts_value(const std::vector<std::string>& texts) {
  Array out;
  for (const std::string& text : texts) out.push_back(Value(text));
  return Value(std::move(out));
}

// Built from the engine's result and not from the request, so the mapping and mode shown are the
// ones the engine returned, including where the request left them out.
Value mapping_result(const engine::ImportMappingResult& result) {
  Array columns;
  for (const engine::ImportColumn& column : result.columns) {
    // The reply says that a column has a pk_position but not which one: positions 1 and 2 both
    // give "primary": true.
    columns.push_back(Value(Object{{"name", Value(column.name)},
                                   {"typeName", Value(column.type_name)},
                                   {"nullable", Value(column.nullable)},
                                   {"generated", Value(column.generated)},
                                   {"primary", Value(column.pk_position.has_value())}}));
  }
  Array mapping;
  for (const engine::MappingEntry& entry : result.mapping) mapping.push_back(mapping_value(entry));
  Array keys;
  // A key is itself a list of column names, so upsertKeys is an array of arrays, such as [["id"],
  // ["region", "code"]].
  for (const auto& key : result.upsert_keys) keys.push_back(texts_value(key));
  return Value(Object{{"draftId", Value(result.draft_id)},
                      {"table", Value(Object{{"schema", Value(result.schema)}, {"name", Value(result.name)}})},
                      {"createsTable", Value(result.creates_table)},
                      {"columns", Value(std::move(columns))},
                      {"mapping", Value(std::move(mapping))},
                      {"mode", mode_value(result.mode)},
                      {"upsertKeys", Value(std::move(keys))}});
}

Async<MethodResult> import_mapping(params::ImportMappingParams params, engine::EngineContext engine) {
  // Both kinds of target carry a name, so one generic lambda serves them. Its spelled-out
  // reference return type makes this a reference into params, which lives in the coroutine's
  // frame; without it the text would be copied.
  const params::Text& name = std::visit([](const auto& target) -> const params::Text& { return target.name; }, params.target);
  if (auto refusal = check_text(family_limits::table_name, name.view())) co_return refused(std::move(*refusal));
  engine::ImportMappingRequest request{params.draft_id, import_target_to_engine(params.target),
                                       import_mapping_to_engine(params.mapping), import_mode_to_engine(params.mode)};
  // The engine can be moved here, unlike in import_parse, because nothing after the call uses it.
  auto mapping = engine::set_import_mapping(std::move(engine), std::move(request));
  auto outcome = co_await std::move(mapping);
  if (!outcome) co_return std::unexpected(error_with_refused_kind(outcome.error()));
  co_return mapping_result(*outcome);
}

// ---- importValidate

Value validate_result(const engine::ImportValidateResult& result) {
  Array problems;
  for (const engine::ImportProblem& problem : result.problems) {
    // Sends the separate parts of a problem and also the one text the engine makes of them. The
    // DTO is filled by position, so the order here must match its members.
    ImportProblemDto dto{problem.warning, problem.row,  problem.column,
                         problem.message, problem.hint, engine::import_problem_text(problem)};
    problems.push_back(to_reply_value(dto));
  }
  Array review;
  for (const auto& row : result.review) {
    Array cells;
    // The nesting is kept: one array for each reviewed row, with one cell object for each column
    // in it.
    for (const engine::ImportReviewCell& cell : row) cells.push_back(to_reply_value(ImportReviewCellDto{cell.column, cell.value}));
    review.push_back(Value(std::move(cells)));
  }
  // createSql is in the reply even when the engine gives no SQL, as a default Value, so a reader
  // should test its value and not whether the key exists.
  return Value(Object{{"draftId", Value(result.draft_id)},
                      {"ready", Value(result.ready)},
                      {"rows", Value(result.rows)},
                      {"mode", mode_value(result.mode)},
                      {"inserts", Value(result.inserts)},
                      {"createSql", result.create_sql ? Value(*result.create_sql) : Value()},
                      {"problems", Value(std::move(problems))},
                      {"problemsTruncated", Value(result.problems_truncated)},
                      {"review", Value(std::move(review))},
                      {"catalogVersion", Value(result.catalog_version)},
                      {"locked", Value(result.locked)}});
}

// Problems found in the rows are not an error of the method: they travel inside a successful
// reply. An error is returned when the engine call itself fails.
Async<MethodResult> import_validate(std::uint64_t draft_id, engine::EngineContext engine) {
  auto validating = engine::validate_import(std::move(engine), draft_id);
  auto outcome = co_await std::move(validating);
  if (!outcome) co_return std::unexpected(error_with_refused_kind(outcome.error()));
  co_return validate_result(*outcome);
}

// The reply carries the id of a job, not the outcome of the import.
Async<MethodResult> import_start(std::uint64_t draft_id, engine::EngineContext engine) {
  auto starting = engine::start_import(std::move(engine), draft_id);
  auto job = co_await std::move(starting);
  if (!job) co_return std::unexpected(error_with_refused_kind(job.error()));
  co_return job_id_reply(*job);
}

// ---- exportStart

Async<MethodResult> export_start(std::uint64_t conn, engine::TableExportSpec spec, engine::EngineContext engine) {
  // The spec arrives by value and is moved on, so the export does not lean on the request's params
  // record.
  auto starting = engine::start_table_export(std::move(engine), conn, std::move(spec));
  auto job = co_await std::move(starting);
  if (!job) co_return std::unexpected(error_with_refused_kind(job.error()));
  co_return job_id_reply(*job);
}

}  // namespace

// Starts from a full set of defaults and overwrites the fields the request gives, so a partly
// filled options object behaves like the defaults everywhere else. The delimiter is the one field
// that can be refused.
std::expected<core::ImportParseOptions, std::string> import_options_to_engine(
    const std::optional<params::ImportOptionsRaw>& options) {
  core::ImportParseOptions out;
  out.delimiter = U',';
  // The literal holds two characters, a backslash and an N.
  out.null_text = std::string("\\N");
  out.header = true;
  out.unescape_backslash = false;
  out.empty_is_null = true;
  out.auto_legacy = true;
  out.encoding = core::ImportEncoding::Utf8;
  if (!options) return out;
  if (options->delimiter) {
    // Counts code points and not bytes, so a delimiter outside ASCII is accepted although it takes
    // several bytes. A real tab counts 1 and passes; a backslash followed by t counts 2 and an
    // empty text 0, and both are refused.
    const std::u32string scalars = base::to_code_points(options->delimiter->view());
    if (scalars.size() != 1) return std::unexpected(std::string("The delimiter must be one character"));
    out.delimiter = scalars.front();
  }
  using State = params::ThreeState<params::Text>::State;
  // Three cases: an explicit null clears the default marker, a given text replaces it, and an
  // absent field keeps it. A plain optional could not tell the first case from the last.
  if (options->null_text.state == State::Null) out.null_text = std::nullopt;
  if (options->null_text.state == State::Given) out.null_text = options->null_text.value.str();
  if (options->header) out.header = *options->header;
  if (options->unescape_backslash) out.unescape_backslash = *options->unescape_backslash;
  if (options->empty_is_null) out.empty_is_null = *options->empty_is_null;
  if (options->auto_legacy) out.auto_legacy = *options->auto_legacy;
  if (options->encoding) out.encoding = *options->encoding;
  return out;
}

// Shared by import_parse and export_spec_to_engine, so both directions keep the same limit. The
// check works on the view, before the path is copied into a string.
std::expected<std::string, std::string> limited_path(const params::Text& path) {
  if (auto refusal = check_text(family_limits::path, path.view())) return std::unexpected(std::move(*refusal));
  return path.str();
}

std::expected<engine::TableExportSpec, std::string> export_spec_to_engine(const params::TableExportSpecDto& spec) {
  if (auto refusal = check_text(family_limits::table_name, spec.table.name.view())) return std::unexpected(std::move(*refusal));
  auto path = limited_path(spec.path);
  if (!path) return std::unexpected(std::move(path.error()));
  engine::TableExportSpec out;
  out.table = core::TableRef{spec.table.schema.str(), spec.table.name.str()};
  out.format = spec.format;
  out.path = std::move(*path);
  // An absent flag counts as false, so a request has to ask for overwriting in so many words.
  out.overwrite = spec.overwrite.value_or(false);
  // Without an options object, the three fields set here keep the values that TableExportSpec
  // starts with. With one, an absent null_text still keeps its starting value, and an absent
  // neutralize_formulas becomes false.
  if (spec.options) {
    out.bom = spec.options->bom;
    if (spec.options->null_text) out.null_text = spec.options->null_text->str();
    out.neutralize_formulas = spec.options->neutralize_formulas.value_or(false);
  }
  // A scope that is neither Filtered nor Selected sets nothing, so the export keeps the scope a
  // new TableExportSpec has.
  if (const auto* filtered = std::get_if<params::export_scope::Filtered>(&spec.scope)) {
    // Reuses the conversion of a whole grid query, then takes its filters and any_of alone; the
    // rest of the query does not reach the export.
    engine::GridQuery query = query_from_dto(filtered->query);
    out.scope.value = engine::TableExportScope::Filtered{core::TableFilter{std::move(query.filters), std::move(query.any_of)}};
  } else if (const auto* selected = std::get_if<params::export_scope::Selected>(&spec.scope)) {
    engine::TableExportScope::Selected rows;
    for (const params::Text& column : selected->columns) rows.columns.push_back(column.str());
    rows.rows.reserve(selected->rows.size());
    for (const auto& row : selected->rows) {
      std::vector<std::optional<std::string>> values;
      values.reserve(row.size());
      // A null cell stays nullopt and does not become an empty text: the row "7", null gives {"7",
      // nullopt}. The spelled-out optional gives both arms of the conditional a common type.
      for (const auto& value : row) values.push_back(value ? std::optional<std::string>(value->str()) : std::nullopt);
      rows.rows.push_back(std::move(values));
    }
    out.scope.value = std::move(rows);
  }
  return out;
}

// Keep this list in step with the switch in handle_transfer_method. A method named here alone is
// answered by method_not_in_build; one named there alone is never routed to it by
// handle_tools_method.
bool answers_transfer_method(Method method) {
  switch (method) {
    case Method::importParse:
    case Method::importMapping:
    case Method::importValidate:
    case Method::importStart:
    case Method::importDiscard:
    case Method::exportStart: return true;
    default: return false;
  }
}

// The cases choose and build the task, and one place at the end awaits it. Asking the request for
// a record type other than the method's own throws, so each case must name the right one.
Async<MethodResult> handle_transfer_method(UiRequest request, engine::EngineContext engine) {
  std::optional<Async<MethodResult>> work;
  switch (request.method()) {
    case Method::importParse:
      // The record is moved into the coroutine's own by-value parameter, so the step owns its
      // params across each suspension.
      work.emplace(import_parse(std::move(request.params<params::ImportParseParams>()), std::move(engine)));
      break;
    case Method::importMapping:
      work.emplace(import_mapping(std::move(request.params<params::ImportMappingParams>()), std::move(engine)));
      break;
    case Method::importValidate:
      work.emplace(import_validate(request.params<params::ImportDraftParams>().draft_id, std::move(engine)));
      break;
    case Method::importStart:
      work.emplace(import_start(request.params<params::ImportDraftParams>().draft_id, std::move(engine)));
      break;
    case Method::importDiscard: {
      // A direct call with nothing to await, so no task is made. A false result is still a
      // successful reply, {"discarded": false}.
      const bool discarded = engine::discard_import_draft(*engine, request.params<params::ImportDraftParams>().draft_id);
      co_return Value(Object{{"discarded", Value(discarded)}});
    }
    case Method::exportStart: {
      auto& params = request.params<params::ExportStartParams>();
      // Converted before a task exists, so a spec that is refused never reaches the engine.
      auto spec = export_spec_to_engine(params.spec);
      if (!spec) co_return refused(std::move(spec.error()));
      work.emplace(export_start(params.conn, std::move(*spec), std::move(engine)));
      break;
    }
    default: co_return method_not_in_build(request.method());
  }
  // The dereference needs a filled optional: each case that breaks out of the switch has emplaced
  // its task, and the others have returned. A new case must do one or the other.
  auto answering = spawn_and_await(std::move(*work));
  co_return co_await std::move(answering);
}

}  // namespace vesk::server

/*
 * Validates an import draft in full before it may run. The draft is copied under its lock, its
 * rows are checked on a blocking worker, and then either a create-table plan is made or the
 * database tries the rows, with refused rows dropped between tries. Findings about the data become
 * problems in the result, while failures of the check itself are returned as errors. A validation
 * is stored in the draft only when no error was found and the draft's revision is still the one
 * copied. A create-table plan that ends up in no stored validation is discarded.
 */
#include "engine/transfer/import_validate.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/runtime/run_blocking.h"
#include "core/bridge/core_request.h"
#include "core/transfer/import/import_source.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/designer/table_designer_review.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/core_requests.h"
#include "engine/sessions/open_handles.h"

namespace vesk::engine {

namespace {

using core::ErrorKind;
using core::VeskError;

constexpr std::string_view worker_stopped = "The database worker stopped";

// Compares the exact message, because this failure shares the kind Other with ordinary refusals.
// The text must stay equal to what the worker reports, or a stopped worker would be listed as a
// problem with the data.
bool worker_gone(const VeskError& error) { return error.kind == ErrorKind::Other && error.message == worker_stopped; }

ImportProblem no_rows_problem() {
  ImportProblem problem;
  problem.message = "There are no rows to import";
  return problem;
}

// "Row N" at the start of a trial refusal: N and the rest after ":" and
// spaces.
struct RowRefusal {
  std::uint64_t row = 0;
  std::string_view message;
};

// "Row 12: bad date" gives row 12 and "bad date". Text without the prefix or without a digit after
// it gives nothing, and the caller then treats it as a refusal of the whole batch.
std::optional<RowRefusal> row_refusal(std::string_view message) {
  if (!message.starts_with("Row ")) return std::nullopt;
  std::string_view rest = message.substr(4);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  RowRefusal refusal;
  // On overflow from_chars leaves the value unset by the digits, and the 0 assigned below is a
  // safe marker since refusals count rows from 1.
  const auto [end, failure] = std::from_chars(rest.data(), rest.data() + digits, refusal.row);
  // A number too long to read names no row of the batch.
  if (failure != std::errc()) refusal.row = 0;
  rest.remove_prefix(digits);
  while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
  refusal.message = rest;
  return refusal;
}

// Rounds up, so one row beyond a full insert costs another insert. Zero rows still count as one.
std::uint64_t inserts_for(std::uint64_t rows) {
  return std::max<std::uint64_t>(1, (rows + import_rows_per_insert - 1) / import_rows_per_insert);
}

// What step 2 copies out of the draft.
struct DraftCopy {
  std::uint64_t handle = 0;
  std::optional<ImportTarget> target;
  std::vector<MappingEntry> mapping;
  ImportMode mode;
  std::uint64_t revision = 0;
  SharedImportSource source;
};

// The old validation is removed before the new check starts, so a check that fails later leaves
// the draft without one. Mapping, mode and revision are read under the same lock, which lets the
// revision stand for exactly the inputs copied here.
core::Result<DraftCopy> take_draft_for_check(const EngineState& engine, std::uint64_t draft_id) {
  std::optional<std::uint64_t> replaced_plan;
  DraftCopy copy;
  {
    ImportDrafts& table = *engine.import_drafts;
    std::lock_guard guard(table.mutex);
    auto draft = checked_import_draft(engine, table.drafts, draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    ImportDraft& found = **draft;
    if (found.running) return core::fail(import_running_error());
    std::optional<ImportValidation> old = std::exchange(found.validation, std::nullopt);
    if (old) replaced_plan = old->create_table_plan;
    copy = DraftCopy{found.core_handle, found.target, found.mapping, found.mode, found.revision, found.source};
  }
  // The plan is discarded after the drafts mutex is released, so that lock is not held during the
  // call into the plan registry.
  if (replaced_plan) discard_schema_plan(engine, *replaced_plan);
  return copy;
}

// Step 13: the result goes into the draft only while nothing changed it.
core::Result<void> store_validation(const EngineState& engine, std::uint64_t draft_id, std::uint64_t revision,
                                    ImportValidation validation) {
  std::optional<std::uint64_t> dropped_plan;
  core::Result<void> stored;
  {
    ImportDrafts& table = *engine.import_drafts;
    std::lock_guard guard(table.mutex);
    // The draft is looked up again because the lock was free during the check: it may have been
    // closed, started or edited meanwhile.
    ImportDraft* draft = find_import_draft(table.drafts, draft_id);
    if (draft == nullptr) {
      stored = core::fail(import_draft_gone_error());
    } else if (draft->running) {
      stored = core::fail(import_running_error());
    } else if (draft->revision != revision) {
      stored = core::fail(VeskError(ErrorKind::Conflict, "The mapping changed while this import was being validated")
                              .with_hint("Validate again. Your source and mappings are kept."));
    }
    // A validation that cannot be stored takes its plan with it; otherwise the plan would stay
    // registered with no draft referring to it.
    if (!stored) {
      dropped_plan = validation.create_table_plan;
    } else {
      // A validation that overlapped this one stored first: its plan goes.
      std::optional<ImportValidation> replaced = std::exchange(draft->validation, std::move(validation));
      if (replaced) dropped_plan = replaced->create_table_plan;
    }
  }
  if (dropped_plan) discard_schema_plan(engine, *dropped_plan);
  return stored;
}

// Takes its inputs by value and moves them into the job, so the work on the other thread does not
// depend on the caller's locals.
base::Async<core::Result<ImportRowCheck>> check_rows_off_runtime(SharedImportSource source,
                                                                 std::vector<ImportColumn> columns,
                                                                 std::vector<MappingEntry> mapping,
                                                                 core::EngineKind kind) {
  auto work = [source = std::move(source), columns = std::move(columns), mapping = std::move(mapping),
               kind]() -> core::Result<ImportRowCheck> {
    // Turns any exception from the check, including a failed allocation, into an ordinary error
    // result.
    try {
      return check_import_rows(source, columns, mapping, kind);
    } catch (...) {
      return core::fail(VeskError::other("The rows could not be checked"));
    }
  };
  auto running = base::run_blocking(std::move(work));
  co_return co_await std::move(running);
}

std::vector<ColumnInput> new_table_inputs(const std::vector<NewTableColumn>& columns) {
  std::vector<ColumnInput> inputs;
  inputs.reserve(columns.size());
  for (const NewTableColumn& column : columns) {
    inputs.push_back({column.name, column.type_name, column.default_text, column.nullable, column.primary_key});
  }
  return inputs;
}

}  // namespace

// Sets no row, so the problem concerns the import as a whole and sorts ahead of those tied to a
// row.
ImportProblem problem_from_error(const VeskError& error) {
  ImportProblem problem;
  problem.message = core::truncate_with_ellipsis(error.message, import_problem_chars);
  if (error.hint) problem.hint = core::truncate_with_ellipsis(*error.hint, import_problem_chars);
  return problem;
}

// The database names one bad row per try, so each turn asks, records that row, removes it and asks
// again. Every turn either ends the loop or shortens the set, so it terminates. If all rows are
// refused, the outcome has problems but nothing prepared.
base::Async<core::Result<ImportTrialOutcome>> run_import_trial(core::ImportRowSet rows, ImportTrialAsk ask) {
  ImportTrialOutcome outcome;
  std::size_t from_trial = 0;
  while (!rows.empty()) {
    auto asking = ask(rows);
    core::Result<core::PreparedImport> prepared = co_await std::move(asking);
    if (prepared) {
      outcome.prepared = std::move(*prepared);
      break;
    }
    VeskError& error = prepared.error();
    // Other kinds of error, and a stopped worker, say nothing about the rows, so they end the
    // validation instead of becoming a problem.
    if (error.kind != ErrorKind::Other || worker_gone(error)) co_return std::unexpected(std::move(error));
    const std::optional<RowRefusal> refusal = row_refusal(error.message);
    if (!refusal) {
      outcome.problems.push_back(problem_from_error(error));
      break;
    }
    // A number outside the current set cannot be traced to a row, and past the cap no more are
    // collected. Both end the trial marked as truncated, with nothing prepared.
    if (refusal->row == 0 || refusal->row > rows.size() || from_trial >= import_trial_problem_cap) {
      outcome.truncated = true;
      break;
    }
    const std::size_t at = refusal->row - 1;
    // The refusal counts within the rows still left, so it is translated to the source before the
    // row is removed. If source row 1 was dropped earlier, "Row 2" is place 1 in the set, which is
    // source place 2 and is shown as row 3.
    const std::uint64_t source_row = rows.source_row(at);
    ImportProblem problem;
    problem.row = source_row + 1;
    problem.message = core::truncate_with_ellipsis(refusal->message, import_problem_chars);
    outcome.problems.push_back(std::move(problem));
    ++from_trial;
    rows.skip(at);
    // Changed values are keyed by source row, so those of the dropped row must go too. The binary
    // search compares rows only and needs the list sorted by row; it finds an empty range when the
    // row has none.
    const auto [first, last] = std::equal_range(
        rows.changed.begin(), rows.changed.end(), core::ChangedImportValue{source_row, 0, {}},
        [](const core::ChangedImportValue& a, const core::ChangedImportValue& b) { return a.row < b.row; });
    rows.changed.erase(first, last);
  }
  co_return outcome;
}

// Expects the mapping to have an entry for each column, as it is indexed by the column's position.
// The problem cap is shared by all keys, so an early key with many repeats can use it up.
std::vector<ImportProblem> repeated_key_problems(const ImportSource& source, const std::vector<ImportColumn>& columns,
                                                 const std::vector<MappingEntry>& mapping,
                                                 const std::vector<std::vector<std::string>>& keys, bool upsert) {
  std::vector<ImportProblem> problems;
  const std::string_view outcome = upsert ? "the later row's values win" : "the database will refuse it";
  for (const std::vector<std::string>& key : keys) {
    if (problems.size() >= import_repeat_problem_cap) break;
    // The source column of each key column; a key not fully fed from the
    // source cannot repeat in the file.
    std::vector<std::uint32_t> sources;
    for (const std::string& name : key) {
      const auto at = std::find_if(columns.begin(), columns.end(), [&](const ImportColumn& c) { return c.name == name; });
      if (at == columns.end()) break;
      const MappingEntry& entry = mapping[static_cast<std::size_t>(at - columns.begin())];
      if (entry.kind != MappingEntry::Kind::Source) break;
      sources.push_back(entry.column);
    }
    // The loop above stops at the first key column that is unknown or not fed by the source,
    // leaving fewer sources than names.
    if (key.empty() || sources.size() != key.size()) continue;

    std::unordered_map<std::string, std::uint64_t> last_row;
    std::string joined;
    for (std::size_t row = 0; row < source.rows.size() && problems.size() < import_repeat_problem_cap; ++row) {
      joined.clear();
      bool complete = true;
      for (const std::uint32_t column : sources) {
        const SourceCellView cell = source.cell(row, column);
        // A row with a key cell that is not text is left out of the comparison for this key.
        if (cell.kind != SourceCell::Kind::Text) {
          complete = false;
          break;
        }
        // Length-prefixed, so no two different key texts join alike.
        joined += std::to_string(cell.text.size());
        joined += ':';
        joined += cell.text;
      }
      if (!complete) continue;
      auto [seen, inserted] = last_row.try_emplace(joined, row + 1);
      if (inserted) continue;
      std::string values;
      for (const std::uint32_t column : sources) {
        if (!values.empty()) values += ", ";
        values += source.cell(row, column).text;
      }
      ImportProblem problem;
      problem.warning = true;
      problem.row = row + 1;
      problem.message = core::truncate_with_ellipsis(
          fmt::format("Repeats {} of row {}; {}", values, seen->second, outcome), import_problem_chars);
      problems.push_back(std::move(problem));
      // Each repeat points to the nearest earlier one: with the same key in rows 1, 3 and 5, row 3
      // is reported against row 1 and row 5 against row 3.
      seen->second = row + 1;
    }
  }
  return problems;
}

// Errors come before warnings, and within each group problems without a row come first, then by
// row number. The sort is stable, so several problems of one row keep the order in which they were
// found.
void sort_import_problems(std::vector<ImportProblem>& problems) {
  std::stable_sort(problems.begin(), problems.end(), [](const ImportProblem& a, const ImportProblem& b) {
    if (a.warning != b.warning) return !a.warning;
    if (a.row.has_value() != b.row.has_value()) return !a.row.has_value();
    return a.row.value_or(0) < b.row.value_or(0);
  });
}

std::vector<std::vector<ImportReviewCell>> import_review(const core::ImportRowSet& rows) {
  std::vector<std::vector<ImportReviewCell>> review;
  const std::size_t count = std::min(rows.size(), import_review_rows);
  review.reserve(count);
  std::vector<core::ImportCellView> cells;
  for (std::size_t i = 0; i < count; ++i) {
    core::read_import_row(rows, i, cells);
    std::vector<ImportReviewCell> shown;
    shown.reserve(cells.size());
    for (const core::ImportCellView& cell : cells) {
      std::optional<std::string> value;
      // A cell without a value stays empty here, which keeps it distinct from an empty string.
      if (cell.value) value = core::truncate_with_ellipsis(*cell.value, import_review_chars);
      shown.push_back({rows.columns[cell.column], std::move(value)});
    }
    review.push_back(std::move(shown));
  }
  return review;
}

// Problems found in the data come back inside a successful result; an error means the validation
// could not be completed. Everything used after the first wait comes from the private copy of the
// draft, and the draft itself is touched again only when the result is stored.
base::Async<core::Result<ImportValidateResult>> validate_import(EngineContext engine, std::uint64_t draft_id) {
  core::Result<DraftCopy> copied = take_draft_for_check(*engine, draft_id);
  if (!copied) co_return std::unexpected(std::move(copied.error()));
  DraftCopy draft = std::move(*copied);
  if (!draft.target) co_return core::fail(VeskError::other("Choose the table to import into first"));

  ImportValidateResult result;
  result.draft_id = draft_id;
  result.mode = draft.mode;
  // Read before the table structure and later stored with the validation, so a catalog change
  // during the check is not recorded as already seen.
  result.catalog_version = catalog_version(*engine, draft.handle);
  result.locked = !editing_allowed(*engine, draft.handle).has_value();
  auto connection = resolve_import_connection(*engine, draft.handle);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  const core::EngineKind kind = connection->engine;

  std::vector<ImportColumn> columns;
  std::vector<std::vector<std::string>> keys;
  std::optional<core::TableRef> existing;
  std::optional<ImportTarget::New> created;
  std::optional<std::vector<NewTableColumn>> new_columns;
  if (const auto* target = std::get_if<ImportTarget::Existing>(&draft.target->value)) {
    existing = core::TableRef{target->schema, target->name};
    core::requests::TableStructure request{draft.handle, *existing};
    auto reading = ask_core_for(*engine, std::move(request));
    auto structure = co_await std::move(reading);
    if (!structure) co_return std::unexpected(std::move(structure.error()));
    if (structure->is_view) co_return core::fail(VeskError::other("Import requires a table"));
    columns = import_columns_of(*structure);
    // With an upsert key chosen, only repeats of that key matter; otherwise every usable unique
    // key of the table is examined.
    if (draft.mode.upsert_columns) {
      keys.push_back(*draft.mode.upsert_columns);
    } else {
      keys = table_upsert_keys(*structure);
    }
  } else {
    created = std::get<ImportTarget::New>(draft.target->value);
    auto made = new_table_columns(draft.source->headers, created->types, kind);
    if (!made) co_return std::unexpected(std::move(made.error()));
    // A bad name ends the check before any row is read, and is reported as a problem, not as an
    // error.
    if (auto names = check_new_table_names(kind, created->name, *made); !names) {
      result.problems.push_back(problem_from_error(names.error()));
      co_return result;
    }
    for (const NewTableColumn& column : *made) {
      // The columns do not exist yet, so each is treated as nullable text that is neither
      // generated nor part of a key, whatever type was given.
      columns.push_back({column.name, column.type_name, std::nullopt, false, true, core::ValueClass::Text});
    }
    new_columns = std::move(*made);
  }

  auto checking = check_rows_off_runtime(draft.source, columns, draft.mapping, kind);
  core::Result<ImportRowCheck> checked = co_await std::move(checking);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  ImportRowCheck check = std::move(*checked);
  result.problems = std::move(check.problems);
  result.problems_truncated = check.truncated;

  // Filled only when nothing blocks the import; whether it has a value decides both the ready flag
  // and the store at the end.
  std::optional<ImportValidation> kept;
  if (created) {
    // When rows existed but were all refused, their problems already explain the empty set, so
    // this message is not added.
    if (check.rows.empty() && result.problems.empty()) result.problems.push_back(no_rows_problem());
    // A table made for a file's rows holds any character the file holds,
    // whatever the database's default character set.
    NewTableDraft table_draft{created->schema, created->name, new_table_inputs(*new_columns), true};
    auto planning = validate_table_draft(engine, draft.handle, std::move(table_draft));
    core::Result<SchemaPlanDto> plan = co_await std::move(planning);
    if (!plan) {
      if (plan.error().kind != ErrorKind::Other) co_return std::unexpected(std::move(plan.error()));
      result.problems.push_back(problem_from_error(plan.error()));
    } else {
      // The statement is shown even when rows have problems, but in that case the plan behind it
      // is discarded below.
      result.create_sql = plan->sql;
      if (result.problems.empty()) {
        result.rows = check.rows.size();
        result.inserts = inserts_for(result.rows);
        result.review = import_review(check.rows);
        ImportValidation validation;
        validation.create_table_plan = plan->plan_id;
        // Size, count and review are taken before the rows are moved into the validation.
        validation.checked_bytes = core::import_row_set_bytes(check.rows);
        validation.new_table = core::TableRef{created->schema, created->name};
        validation.new_table_rows = std::move(check.rows);
        kept = std::move(validation);
      } else {
        discard_schema_plan(*engine, plan->plan_id);
      }
    }
  } else {
    const std::optional<std::vector<std::string>> key_columns = draft.mode.upsert_columns;
    ImportTrialAsk ask = [engine, handle = draft.handle, table = *existing,
                          key_columns](core::ImportRowSet rows) -> base::Async<core::Result<core::PreparedImport>> {
      return ask_core_for(*engine, core::requests::PrepareImport{handle, table, std::move(rows), key_columns});
    };
    // The trial runs even when the row check found problems, so refusals by the database appear in
    // the same reply. It sees only the rows that passed.
    auto trying = run_import_trial(std::move(check.rows), std::move(ask));
    core::Result<ImportTrialOutcome> trial = co_await std::move(trying);
    if (!trial) co_return std::unexpected(std::move(trial.error()));
    for (ImportProblem& problem : trial->problems) result.problems.push_back(std::move(problem));
    if (trial->truncated) result.problems_truncated = true;
    // Nothing prepared and nothing reported means the set was empty from the start. A truncated
    // trial is excluded, because it did have rows.
    if (!trial->prepared && result.problems.empty() && !result.problems_truncated) {
      result.problems.push_back(no_rows_problem());
    }
    if (trial->prepared && result.problems.empty()) {
      result.rows = trial->prepared->rows.size();
      // Here the count comes from the batches actually prepared, whereas a new table's count is
      // computed from its number of rows.
      result.inserts = trial->prepared->batch_rows.size();
      result.review = import_review(trial->prepared->rows);
      ImportValidation validation;
      validation.checked_bytes = core::import_row_set_bytes(trial->prepared->rows);
      validation.prepared = std::move(trial->prepared);
      kept = std::move(validation);
    }
    // Repeats are added after readiness was decided, so these warnings do not block the import.
    // They are searched in the whole source, including rows refused earlier.
    std::vector<ImportProblem> repeats =
        repeated_key_problems(*draft.source, columns, draft.mapping, keys, draft.mode.upsert_columns.has_value());
    for (ImportProblem& problem : repeats) result.problems.push_back(std::move(problem));
  }

  sort_import_problems(result.problems);
  result.ready = kept.has_value();
  if (kept) {
    kept->catalog_version = result.catalog_version;
    kept->rows = result.rows;
    // If the draft changed during the check, the caller gets that error in place of the finished
    // result, which would describe outdated inputs.
    if (auto stored = store_validation(*engine, draft_id, draft.revision, std::move(*kept)); !stored) {
      co_return std::unexpected(std::move(stored.error()));
    }
  }
  co_return result;
}

}  // namespace vesk::engine

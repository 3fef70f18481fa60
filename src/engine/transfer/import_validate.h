#pragma once
// importValidate: would the rows of a draft go into its table, and in how
// many statements? The rows are mapped and checked in memory, then (for an
// existing table) tried by the core against the table itself; what stands
// in the way comes back as problems, and a clean result is kept in the
// draft for importStart.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "core/transfer/import/import_statements.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/import_drafts.h"
#include "engine/transfer/import_row_check.h"

namespace vesk::engine {

inline constexpr std::size_t import_trial_problem_cap = 20;
inline constexpr std::size_t import_repeat_problem_cap = 20;
inline constexpr std::size_t import_review_rows = 8;
inline constexpr std::size_t import_review_chars = 200;
inline constexpr std::size_t import_rows_per_insert = 500;

struct ImportReviewCell {
  std::string column;
  std::optional<std::string> value;  // none for NULL

  friend bool operator==(const ImportReviewCell&, const ImportReviewCell&) = default;
};

struct ImportValidateResult {
  std::uint64_t draft_id = 0;
  bool ready = false;
  std::uint64_t rows = 0;
  ImportMode mode;
  std::uint64_t inserts = 0;
  std::optional<std::string> create_sql;
  std::vector<ImportProblem> problems;
  bool problems_truncated = false;
  std::vector<std::vector<ImportReviewCell>> review;
  std::uint64_t catalog_version = 0;
  bool locked = false;
};

base::Async<core::Result<ImportValidateResult>> validate_import(EngineContext engine, std::uint64_t draft_id);

// The core's try of one batch: the prepared import, or its error.
using ImportTrialAsk = std::function<base::Async<core::Result<core::PreparedImport>>(core::ImportRowSet rows)>;

struct ImportTrialOutcome {
  std::optional<core::PreparedImport> prepared;
  std::vector<ImportProblem> problems;
  bool truncated = false;
};

// The database trial: the batch is sent whole; a "Row N" refusal takes that
// row out (as a problem on its source row) and the rest is sent again, at
// most the cap's times. Errors of a kind other than Other, and the worker
// gone, end the validation.
base::Async<core::Result<ImportTrialOutcome>> run_import_trial(core::ImportRowSet rows, ImportTrialAsk ask);

// Warnings for source rows that repeat an earlier row's key, per key list;
// keys with a column not mapped from the source are skipped.
std::vector<ImportProblem> repeated_key_problems(const ImportSource& source, const std::vector<ImportColumn>& columns,
                                                 const std::vector<MappingEntry>& mapping,
                                                 const std::vector<std::vector<std::string>>& keys, bool upsert);

// Errors before warnings; within each, problems without a row first, then
// by row; found order otherwise.
void sort_import_problems(std::vector<ImportProblem>& problems);

// The first rows as they will be written, values cut for display.
std::vector<std::vector<ImportReviewCell>> import_review(const core::ImportRowSet& rows);

// "{message}" of a trial or table-definition refusal as a problem.
ImportProblem problem_from_error(const core::VeskError& error);

}  // namespace vesk::engine

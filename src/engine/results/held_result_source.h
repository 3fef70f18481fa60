#pragma once
// A held result found again for reading its statement once more: fetching
// more rows, counting every row and exporting every row send the statement
// that produced the result again, wrapped in an outer query of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"
#include "core/error/vesk_error.h"
#include "engine/runs/run_record.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

inline constexpr std::string_view results_not_held_message =
    "That run's results are no longer held. Run the query again.";
inline constexpr std::string_view run_still_going_message =
    "That run is still going. Wait for it to finish, or stop it first.";
inline constexpr std::string_view result_has_no_rows_message = "That result has no rows.";
inline constexpr std::string_view tab_busy_message =
    "This tab is busy with another query or fetch. Wait for it to finish, or stop it first.";
inline constexpr std::string_view reconnect_to_load_message = "Reconnect to load more";
inline constexpr std::string_view not_rereadable_message =
    "Only a plain SELECT or WITH ... SELECT can be read again for more rows. Run it again with a LIMIT if you need "
    "more.";
inline constexpr std::string_view default_source_table = "query_result";

struct HeldResultSource {
  std::optional<std::uint64_t> session;  // the tab's SQL session at the lookup
  std::optional<std::uint64_t> token;    // set once the tab's busy mark is taken
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  std::vector<core::ResultColumn> columns;
  SharedRows rows;
  bool capped = false;
  // The statement as it may be sent again; none when it may not.
  std::optional<std::string> sql;
  std::string source_table;
  SharedRun run;
  bool orphaned = false;
  // The session's settings as the held rows were read; none when unknown.
  std::optional<core::ResultTextSettings> text_settings;
};

// The run's result at `result_index` with the tab that holds the run.
// Errors (kind Other): the run not held or held by no tab, the run still
// going, no rows at the index.
core::Result<HeldResultSource> resolve_held_result(const EngineState& engine, std::uint64_t run_id,
                                                   std::uint64_t result_index);

// The statement as it may be sent again: only one whose first token (after
// space and comments) is the word SELECT or WITH, from its first byte up to
// its last token that is not a semicolon.
std::optional<std::string> rereadable_sql(std::string_view statement, core::SqlDialect dialect);

// The only table named after a top-level FROM, its outer double quotes and
// backquotes trimmed; "query_result" when there is none or several.
std::string source_table_of(std::string_view statement, core::SqlDialect dialect);

}  // namespace vesk::engine

#pragma once
// Recording one result of a run's statement: the entry appended to the
// run's results, the two run flags, where an error sits in the tab text,
// and the "statement" job payload the front end shows as one block.

#include <cstdint>
#include <string_view>

#include "base/json/value.h"
#include "engine/runs/run_record.h"

namespace vesk::engine {

// The caller holds the run's control mutex. Gives the "statement" payload.
base::json::Value record_statement_result(RunRecord& run, StatementOutcome outcome, std::uint64_t statement,
                                          std::uint64_t elapsed_ms, std::uint32_t start_line, std::uint64_t set);

// Column and length in characters, and both in UTF-16 code units.
ErrorLocation error_location_utf16(std::string_view line, std::uint32_t column, std::uint32_t length);

// Where the error sits on its line of the run's tab text; none when it
// cannot be placed.
std::optional<ErrorLocation> locate_statement_error(const RunRecord& run, const core::VeskError& error,
                                                    std::uint64_t statement);

}  // namespace vesk::engine

#pragma once
// The reply an agent gets for a finished run, built within the
// connection's character cap as it goes: one block per statement (with a
// "Statement at line N:" header when the script had several), a line for
// the blocks that did not fit, then the run's warnings and summary line.
// Each rows result is kept for fetch_rows while it is shown.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/explain/explain_plan.h"
#include "engine/runs/run_record.h"

namespace vesk::engine {

struct RunReplyLimits {
  std::string label;  // the connection's title
  std::uint32_t row_cap = 0;
  std::uint32_t char_cap = 0;
  // What a statement stopped by the run's time limit says when the limit
  // was the agents' own; empty: the query time-out's words.
  std::string time_limit_words;
};

// Keeps a rows result (by its index in the run's results) and gives its
// result id; `drop` takes it out again when its text does not fit.
struct ResultKeeper {
  std::function<std::string(std::uint64_t index)> keep;
  std::function<void(const std::string& result_id)> drop;
};

struct RunReply {
  std::string text;
  std::string outcome;  // "ran", "failed" or "timed_out"
  std::string words;    // the first error's message
  std::uint64_t rows = 0;
  std::uint64_t ms = 0;
  std::optional<std::int64_t> history_id;
  std::optional<std::string> result_id;  // the first rows result shown
};

// The run must have ended.
RunReply build_run_reply(const RunRecord& run, const RunReplyLimits& limits, const ResultKeeper& keeper);

// "Error: …" or "Error on line N: …", then the hint and the detail on
// lines of their own; cut to `budget` characters when it is at least 40.
std::string agent_error_block(std::string_view message, std::optional<std::uint32_t> line,
                              const std::optional<std::string>& hint, const std::optional<std::string>& detail,
                              std::size_t budget);

// The database's own plan text, then the steps indented by depth.
std::string agent_plan_text(const core::ExplainPlan& plan);

}  // namespace vesk::engine

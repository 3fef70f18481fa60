/*
 * Turns a finished run's record into the text an agent reads and the fields its activity row is
 * closed with, and renders errors and plans as text. build_run_reply copies the outcomes under the
 * control lock, sets aside room for the warnings and the summary, then adds one block per
 * statement in order until one does not fit. A second pass over the outcomes, shown or not,
 * settles how the call ended. Lengths are counted in code points, not bytes, and one running total
 * is what keeps the blocks inside the character cap.
 */
#include "engine/agents/agent_run_reply.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/unicode_text.h"
#include "core/error/error_kind.h"
#include "core/run/run_event.h"
#include "engine/agents/database_result_text.h"
#include "engine/runs/count_text.h"
#include "engine/runs/run_words.h"

namespace vesk::engine {

namespace {

constexpr std::string_view error_cut_line = "\n... the rest of the error was cut to fit the character cap.";
// What a script of several statements keeps back for the not-shown line.
constexpr std::size_t several_reserve = 160;

std::size_t chars(std::string_view text) { return base::count_code_points(text); }

// Stops at zero, because unsigned subtraction would wrap: a cap of 100 with 120 already spent has
// to leave a budget of 0, not a huge one.
std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

// Skipped statements and errors do not count. The result is used to share the budget out among the
// statements that still have something to show.
bool completed(const StatementOutcome& outcome) {
  return std::holds_alternative<RowsResult>(outcome) || std::holds_alternative<ChangedResult>(outcome) ||
         std::holds_alternative<DoneResult>(outcome);
}

// A read that ran but whose rows did not fit in memory.
constexpr std::string_view rows_past_memory_text =
    "The result was too large: VESK ran out of memory reading its rows, so nothing of it is kept. Select fewer rows "
    "or columns.";

bool rows_past_memory(const StatementOutcome& outcome) {
  const auto* skipped = std::get_if<SkippedResult>(&outcome);
  return skipped != nullptr && skipped->reason == static_cast<std::uint8_t>(core::SkipReason::TooLarge);
}

// A reason whose word is neither of the two tested below reads as a stopped run.
std::string skipped_text(std::uint8_t reason) {
  if (reason == static_cast<std::uint8_t>(core::SkipReason::TooLarge)) return std::string(rows_past_memory_text);
  const std::string_view word = skip_reason_word(reason);
  if (word == "tooLarge") return "Skipped: the result was too large.";
  if (word == "earlierError") return "Skipped: an earlier statement failed.";
  return "Skipped: the run was stopped.";
}

std::vector<ResultColumnText> column_texts(const std::vector<core::ResultColumn>& columns) {
  std::vector<ResultColumnText> out;
  out.reserve(columns.size());
  for (const auto& column : columns) out.push_back({column.name, column.type_name});
  return out;
}

// A statement the run's query time-out cancelled.
bool stopped_by_timeout(const StatementHeader& described, std::optional<std::uint64_t> timed_out) {
  // The time-out belongs to the whole run, so the error's kind is tested too: a statement that
  // failed in its own SQL keeps its own message even when the run timed out.
  return timed_out && described.error && described.error->kind == core::wire_name(core::ErrorKind::Cancelled);
}

}  // namespace

std::string agent_error_block(std::string_view message, std::optional<std::uint32_t> line,
                              const std::optional<std::string>& hint, const std::optional<std::string>& detail,
                              std::size_t budget) {
  std::string text = line ? fmt::format("Error on line {}: {}", *line, message) : fmt::format("Error: {}", message);
  if (hint) text += "\n" + *hint;
  if (detail) text += "\n" + *detail;
  // Under a budget of 40 the text is left whole, and the caller then finds it too long and leaves
  // the block out. With a budget of 200, a text of 500 characters keeps its first 140 and the 60
  // characters of the cut line fill the rest.
  if (budget >= 40 && chars(text) > budget) {
    std::string cut(base::first_code_points(text, saturating_sub(budget, chars(error_cut_line))));
    cut += error_cut_line;
    return cut;
  }
  return text;
}

RunReply build_run_reply(const RunRecord& run, const RunReplyLimits& limits, const ResultKeeper& keeper) {
  const RunSnapshot snapshot = run_outcome_snapshot(run);
  std::vector<StatementResult> entries;
  std::optional<std::uint64_t> timed_out;
  {
    // Both values are copied under one lock so that they agree with each other, and the lock is
    // gone before the rendering and the keeper's calls begin.
    std::lock_guard guard(run.control_mutex);
    entries = run.control.outcomes;
    timed_out = run.control.timed_out;
  }
  const std::size_t cap = limits.char_cap;
  // Goes by the run's statements, not by its outcomes, so a script that ended after its first
  // statement still gets line headers.
  const bool several = run.statements.size() > 1;

  std::vector<std::string> tail;
  std::size_t used = 0;
  std::size_t warning_chars = 0;
  for (const std::string& warning : snapshot.warnings) {
    std::string block = "Warning: " + warning;
    // The 2 is the blank line that joins this block to the one before it.
    const std::size_t cost = chars(block) + 2;
    // Warnings get at most a quarter of the cap, and the first one over it ends the list. With a
    // cap of 8000, two costing 902 each make 1804; a third costing 302 would pass 2000, so it and
    // those after it are left out.
    if (warning_chars + cost > cap / 4) break;
    warning_chars += cost;
    tail.push_back(std::move(block));
  }
  used += warning_chars;
  if (snapshot.summary) {
    used += chars(snapshot.summary->footer) + 2;
    tail.push_back(snapshot.summary->footer);
  }

  RunReply reply;
  std::vector<std::string> blocks;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const StatementResult& entry = entries[i];
    const std::string header = several ? fmt::format("Statement at line {}:\n", entry.start_line) : std::string();
    // The reserve only lowers the budget and is not added to what is used. With 100 used, one
    // block already there and a header of 21 characters, 100 + 2 + 21 + 160 = 283 is taken off the
    // cap.
    const std::size_t spent = used + (blocks.empty() ? 0 : 2) + chars(header) + (several ? several_reserve : 0);
    const std::size_t budget = saturating_sub(cap, spent);

    std::string body;
    std::optional<std::string> kept_id;
    if (const RowsResult* rows = entry.rows()) {
      std::size_t remaining = 0;
      for (std::size_t j = i; j < entries.size(); ++j) remaining += completed(entries[j].outcome) ? 1 : 0;
      remaining = std::max<std::size_t>(remaining, 1);
      // An even share of what is left, but at least 1000 and not past the budget. For three
      // results, 9000 gives 3000, 2400 gives 1000 instead of 800, and 600 gives 600. The share is
      // worked out anew for each result, so room one leaves unused goes to the later ones.
      const std::size_t rows_cap = std::min(budget, std::max<std::size_t>(1000, budget / remaining));
      // Kept before it is rendered because the text needs the id; if the text then does not fit,
      // the result has to be dropped again.
      const std::string result_id = keeper.keep(i);
      const HeldRows empty;
      // A result without stored rows is rendered as one with no rows.
      const HeldRows& held = rows->rows ? *rows->rows : empty;
      const auto columns = column_texts(rows->columns);
      body = render_database_result(result_id, limits.label, columns, held, 0, held.size(), rows->capped,
                                    limits.row_cap,
                                    static_cast<std::uint32_t>(std::min<std::size_t>(rows_cap, UINT32_MAX)))
                 .text;
      if (chars(body) > budget) {
        keeper.drop(result_id);
        break;
      }
      kept_id = result_id;
    } else if (const auto* changed = std::get_if<ChangedResult>(&entry.outcome)) {
      body = fmt::format("{}: {} {} changed.", changed->command, format_thousands(changed->affected),
                         changed->affected == 1 ? "row" : "rows");
    } else if (const auto* done = std::get_if<DoneResult>(&entry.outcome)) {
      body = fmt::format("{}: done.", done->command);
    } else if (const auto* skipped = std::get_if<SkippedResult>(&entry.outcome)) {
      body = skipped_text(skipped->reason);
    } else {
      const StatementHeader described = statement_header(run, timed_out, i, entry);
      if (stopped_by_timeout(described, timed_out)) {
        // The time-out stopped the statement, nothing in its SQL failed: the
        // agent reads the time-out's own words, as the owner's runs show them.
        body = limits.time_limit_words.empty() ? described.error->primary : limits.time_limit_words;
      } else if (described.error) {
        body = agent_error_block(described.error->message, described.error->line, described.error->hint,
                                 described.error->detail, budget);
      } else {
        body = described.message;
      }
    }
    // The first block that does not fit ends the loop, even if a later one is short, so what is
    // shown is always an unbroken run from the start.
    if (chars(body) > budget) break;
    // Set only after the block has passed the length test, so the id names a result the agent can
    // see in the text.
    if (kept_id && !reply.result_id) reply.result_id = kept_id;
    used += (blocks.empty() ? 0 : 2) + chars(header) + chars(body);
    blocks.push_back(header + body);
    ++shown;
  }

  std::vector<std::string> pieces = std::move(blocks);
  // Counts the block that did not fit and all that follow it: 5 outcomes with 3 shown give "2 more
  // results were".
  const std::size_t missing = entries.size() - shown;
  if (missing > 0) {
    const std::string count = missing == 1 ? std::string("1 more result was")
                                           : fmt::format("{} more results were", missing);
    pieces.push_back(fmt::format(
        "{} not shown: this reply reached the connection's character cap. Run fewer statements at once.", count));
  }
  for (std::string& block : tail) pieces.push_back(std::move(block));
  reply.text = fmt::format("{}", fmt::join(pieces, "\n\n"));

  // Looks at the outcomes themselves, so an error whose block was cut still makes the call fail.
  // The first match in statement order supplies the words.
  bool failed = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Nothing of the result reached the agent: the call failed, as one over
    // the kept-results budget does.
    if (rows_past_memory(entries[i].outcome)) {
      failed = true;
      reply.words = std::string(rows_past_memory_text);
      break;
    }
    if (const auto* error = std::get_if<core::VeskError>(&entries[i].outcome)) {
      failed = true;
      const StatementHeader described = statement_header(run, timed_out, i, entries[i]);
      if (!stopped_by_timeout(described, timed_out)) {
        reply.words = error->message;
      } else {
        reply.words = limits.time_limit_words.empty() ? described.error->primary : limits.time_limit_words;
      }
      break;
    }
  }
  // A time-out outranks a failure: a run with both is reported as timed out.
  reply.outcome = timed_out ? "timed_out" : (failed ? "failed" : "ran");
  if (auto held = run_rows_held(run)) reply.rows = held->first;
  if (snapshot.summary) reply.ms = snapshot.summary->total_ms;
  {
    // The history id has a mutex of its own, apart from the one that guards the outcomes.
    std::lock_guard guard(run.history_mutex);
    reply.history_id = run.history_id;
  }
  return reply;
}

std::string agent_plan_text(const core::ExplainPlan& plan) {
  std::string text = plan.native;
  if (plan.nodes.empty()) return text;
  text += "\n\nPlan:";
  for (const core::PlanNode& node : plan.nodes) {
    text += "\n";
    // Depth 0 is indented by 2 spaces and depth 2 by 6. The depth is widened first, so adding 1
    // cannot wrap in a narrower type.
    text.append(2 * (std::size_t{node.depth} + 1), ' ');
    text += node.title;
    if (!node.explanation.empty()) text += ": " + node.explanation;
    if (!node.metrics.empty()) {
      std::vector<std::string> metrics;
      for (const auto& metric : node.metrics) metrics.push_back(metric.name + " " + metric.value);
      // Metrics named rows and cost with the values 10 and 5 come out as "(rows 10, cost 5)" after
      // the step.
      text += fmt::format(" ({})", fmt::join(metrics, ", "));
    }
  }
  return text;
}

}  // namespace vesk::engine

/*
 * Turns what was collected for one statement into a single outcome by trying the cases in a fixed
 * order, where the first match wins.
 */
#include "core/engine/statement_outcome.h"

namespace vesk::core {

StatementOutcome assemble_statement_outcome(CollectedStatement pieces) {
  StatementOutcome outcome;
  ResultSet& first = pieces.first;
  // A truncated set counts as rows even when none were kept.
  if (!first.rows.empty() || first.truncated) {
    outcome.result =
        RowsOutcome{std::move(first.columns), std::move(first.rows), first.truncated, std::move(first.text_settings)};
  } else if (pieces.described && !pieces.described->empty()) {
    // Tested before the write case: a write whose description has columns gives an empty grid, not
    // a count.
    outcome.result = RowsOutcome{std::move(*pieces.described), {}, false, std::move(first.text_settings)};
  } else if (pieces.statement_class.kind == StatementClassKind::Write) {
    outcome.result = AffectedOutcome{std::string(pieces.statement_class.verb), pieces.first_count};
  } else if (pieces.statement_class.kind == StatementClassKind::Read && !pieces.described) {
    outcome.result = RowsOutcome{std::move(first.columns), {}, false, std::move(first.text_settings)};
  } else {
    outcome.result = DoneOutcome{std::move(pieces.label)};
  }
  outcome.extra_results = std::move(pieces.extra_results);
  return outcome;
}

}  // namespace vesk::core

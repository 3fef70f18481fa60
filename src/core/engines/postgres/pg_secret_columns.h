#pragma once
// The columns a read takes its values from on PostgreSQL, judged by column
// rather than by relation. A view, a rule or a policy can read a credential
// that the statement's text never names, while the server's own views
// (pg_roles, pg_user, information_schema) scan pg_authid without reading its
// password. The server's plan, once views and rules are expanded, shows
// which columns each part of the read uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/pg_connection.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// What a plan (`EXPLAIN (VERBOSE, FORMAT JSON)`'s text) reads of the
// server's credentials.
struct PlanSecretReads {
  // Each credential column whose values the read uses ("pg_authid.rolpassword"),
  // a whole row of such a table counting as its credential columns.
  std::vector<std::string> secrets;
  // Reads the sampled values pg_statistic keeps (its stavalues columns,
  // pg_stats' most common values and histograms): a credential only while
  // pg_statistic holds rows of a credential column.
  bool statistic_values = false;
};

// Nothing when the text is not a plan this reading understands. A column
// counts where its value is used: in any condition, key or expression, and
// in what a plan part hands past a boundary the plan does not see through
// (the read's result, a subquery, a union member, an init plan or subplan).
// A bare column a scan or a join merely hands up is not a reading: the plan
// part above it names every column it uses.
std::optional<PlanSecretReads> plan_secret_reads(std::string_view plan_json);

// The plan text (or a piece of it, whole rows of the answer) with each
// string literal inside its expressions cut to its first
// `plan_literal_head` characters. A constant the planner folded (a repeat()
// of literals) arrives whole in the plan, while a literal names no column:
// cut, the plan holds what the judgement reads and no value. Quoted names
// are kept whole, so a quote inside one starts no literal.
inline constexpr std::size_t plan_literal_head = 256;
std::string plan_without_long_literals(std::string_view plan_json);

// Refuses, with the read-only error, a read whose plan uses a credential
// column or, while pg_statistic holds rows of one, the sampled values of
// pg_statistic. Plans the statement on `connection` inside the read-only
// transaction it then runs in, after its functions were judged: planning
// runs the immutable functions the statement reaches. Statements other than
// SELECT, VALUES, TABLE and WITH read no table's values and are let through.
base::Async<Result<void>> judge_secret_columns(PgConnection& connection, const ScriptStatement& statement);

// The reading that plans `statement` for `judge_secret_columns`, for a
// caller that sends it along with what comes before it; none when the
// statement reads no table's values.
std::optional<PgPipelinedStatement> secret_columns_plan(const ScriptStatement& statement);
// The same judgement, on the answer to `secret_columns_plan` the caller
// sent: the next one the connection gives.
base::Async<Result<void>> judge_sent_secret_plan(PgConnection& connection, const ScriptStatement& statement);

}  // namespace vesk::core

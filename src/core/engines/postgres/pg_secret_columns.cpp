#include "core/engines/postgres/pg_secret_columns.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "core/driver/kept_answer.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

namespace json = base::json;

struct GuardedTable {
  std::string_view schema;
  std::string_view relation;
  std::array<std::string_view, 5> columns;  // empty entries unused
  bool statistic = false;                    // the sampled values of pg_statistic
};

// The server's credential columns, and their out-of-line copies: a long
// value lives in the table's TOAST relation, named by the table's fixed oid.
constexpr auto guarded_tables = std::to_array<GuardedTable>({
    {"pg_catalog", "pg_authid", {"rolpassword"}},
    {"pg_catalog", "pg_user_mapping", {"umoptions"}},
    {"pg_catalog", "pg_subscription", {"subconninfo"}},
    {"pg_catalog", "pg_statistic", {"stavalues1", "stavalues2", "stavalues3", "stavalues4", "stavalues5"}, true},
    {"pg_toast", "pg_toast_1260", {"chunk_data"}},
    {"pg_toast", "pg_toast_1418", {"chunk_data"}},
    {"pg_toast", "pg_toast_6100", {"chunk_data"}},
    {"pg_toast", "pg_toast_2619", {"chunk_data"}, true},
});

// Plan keys that hold names, never expressions.
constexpr auto name_keys = std::to_array<std::string_view>(
    {"Node Type", "Parent Relationship", "Relation Name", "Schema", "Alias", "Index Name", "CTE Name", "Subplan Name",
     "Function Name", "Join Type", "Strategy", "Partial Mode", "Scan Direction", "Operation", "Command",
     "Sampling Method", "Table Function Name", "Custom Plan Provider"});

// A plan text deeper than this is refused rather than walked.
constexpr std::size_t deepest_plan = 4096;

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

// A name as the server wrote it, its quotes taken off.
std::string unquoted(const TokenText& token) {
  if (token.kind != SqlTokenKind::QuotedIdent) return std::string(token.text);
  std::string name;
  const std::string_view inner = token.text.substr(1, token.text.size() >= 2 ? token.text.size() - 2 : 0);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return name;
}

struct Reading {
  std::map<std::string, const GuardedTable*> scans;  // by the plan's alias
  PlanSecretReads reads;

  void hit(const GuardedTable& table, std::string_view column) {
    if (table.statistic) {
      reads.statistic_values = true;
      return;
    }
    std::string label = fmt::format("{}.{}", table.relation, column);
    if (std::ranges::find(reads.secrets, label) == reads.secrets.end()) reads.secrets.push_back(std::move(label));
  }

  void hit_columns(const GuardedTable& table, std::string_view column) {
    for (std::string_view guarded : table.columns) {
      if (guarded.empty()) continue;
      if (column == "*" || column == guarded) hit(table, guarded);
    }
  }

  void collect_scans(const json::Object& node, std::size_t depth) {
    const json::Value* relation = node.find("Relation Name");
    const json::Value* schema = node.find("Schema");
    const json::Value* alias = node.find("Alias");
    if (relation && schema && alias && relation->is_string() && schema->is_string() && alias->is_string()) {
      for (const GuardedTable& table : guarded_tables) {
        if (table.schema == schema->as_string() && table.relation == relation->as_string()) {
          scans.emplace(std::string(alias->as_string()), &table);
        }
      }
    }
    each_child(node, depth, [&](const json::Object& child) { collect_scans(child, depth + 1); });
  }

  template <typename F>
  static void each_child(const json::Object& node, std::size_t depth, F&& visit) {
    if (depth > deepest_plan) return;
    const json::Value* plans = node.find("Plans");
    if (plans == nullptr || !plans->is_array()) return;
    for (const json::Value& child : plans->as_array()) {
      if (child.is_object()) visit(child.as_object());
    }
  }

  // Every credential column `text`, an expression as the server deparses
  // it, names: `alias.column`, `alias.*` for a whole row, and an unqualified
  // column, which the server writes only when the plan reads one relation.
  void judge_text(std::string_view text) {
    const std::vector<SqlToken> all = tokenize_sql(text, SqlDialect::Postgres, false, false);
    const std::vector<TokenText> tokens = significant_tokens(text, all);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!is_name(tokens[i])) continue;
      const bool dot_after = i + 1 < tokens.size() && is_punct(tokens[i + 1], '.');
      const bool dot_before = i > 0 && is_punct(tokens[i - 1], '.');
      if (dot_after && i + 2 < tokens.size() && (is_name(tokens[i + 2]) || is_punct(tokens[i + 2], '*'))) {
        if (const auto scan = scans.find(unquoted(tokens[i])); scan != scans.end()) {
          hit_columns(*scan->second, is_name(tokens[i + 2]) ? unquoted(tokens[i + 2]) : std::string("*"));
        }
      }
      const bool call = i + 1 < tokens.size() && is_punct(tokens[i + 1], '(');
      if (!dot_after && !dot_before && !call) {
        const std::string column = unquoted(tokens[i]);
        for (const auto& [alias, table] : scans) {
          if (listed(table->columns, column)) hit(*table, column);
        }
      }
    }
  }

  void judge_value(const json::Value& value) {
    if (value.is_string()) {
      judge_text(value.as_string());
    } else if (value.is_array()) {
      for (const json::Value& item : value.as_array()) judge_value(item);
    } else if (value.is_object()) {
      for (const json::Member& member : value.as_object()) {
        if (!listed(name_keys, member.key())) judge_value(member.value);
      }
    }
  }

  // An output entry that only hands a column up: `column`, `alias.column`
  // or `alias.*`.
  static bool hands_column_up(std::string_view entry) {
    const std::vector<SqlToken> all = tokenize_sql(entry, SqlDialect::Postgres, false, false);
    const std::vector<TokenText> tokens = significant_tokens(entry, all);
    if (tokens.size() == 1) return is_name(tokens[0]);
    return tokens.size() == 3 && is_name(tokens[0]) && is_punct(tokens[1], '.') &&
           (is_name(tokens[2]) || is_punct(tokens[2], '*'));
  }

  // `past_boundary`: what the part outputs leaves the plan part its parent
  // sees through, so every column of it counts.
  void judge_node(const json::Object& node, bool past_boundary, std::size_t depth) {
    for (const json::Member& member : node) {
      if (member.key() == "Plans" || listed(name_keys, member.key())) continue;
      if (member.key() == "Output" && !past_boundary && member.value.is_array()) {
        for (const json::Value& entry : member.value.as_array()) {
          if (!entry.is_string() || !hands_column_up(entry.as_string())) judge_value(entry);
        }
        continue;
      }
      judge_value(member.value);
    }
    const json::Value* type = node.find("Node Type");
    // A recursive union's output shows its first part's columns only.
    const bool unions = type != nullptr && type->is_string() && type->as_string() == "Recursive Union";
    each_child(node, depth, [&](const json::Object& child) {
      const json::Value* relationship = child.find("Parent Relationship");
      const bool seen_through = relationship != nullptr && relationship->is_string() &&
                                (relationship->as_string() == "Outer" || relationship->as_string() == "Inner");
      judge_node(child, unions || !seen_through, depth + 1);
    });
  }
};

}  // namespace

std::optional<PlanSecretReads> plan_secret_reads(std::string_view plan_json) {
  std::error_code error;
  const json::Value document = json::parse(plan_json, error, json::ParseOptions{2 * deepest_plan + 8});
  if (error || !document.is_array()) return std::nullopt;
  std::vector<const json::Object*> plans;
  for (const json::Value& statement : document.as_array()) {
    if (!statement.is_object()) return std::nullopt;
    const json::Value* plan = statement.as_object().find("Plan");
    if (plan == nullptr || !plan->is_object()) return std::nullopt;
    plans.push_back(&plan->as_object());
  }
  if (plans.empty()) return std::nullopt;
  Reading reading;
  for (const json::Object* plan : plans) reading.collect_scans(*plan, 0);
  for (const json::Object* plan : plans) reading.judge_node(*plan, true, 0);
  return std::move(reading.reads);
}

std::string plan_without_long_literals(std::string_view plan_json) {
  // Outside the plan's JSON strings everything is kept. Inside one, the
  // server's SQL is followed character by character (a JSON escape is one
  // character): a name in double quotes, a literal in single quotes, each
  // quote doubled inside. The server writes no quote mark as a numbered escape.
  enum class Sql : std::uint8_t { Plain, Name, Literal };
  std::string out;
  bool in_string = false;
  Sql sql = Sql::Plain;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plan_json.size();) {
    const char c = plan_json[i];
    if (!in_string || c == '"') {
      in_string = in_string ? false : c == '"';
      sql = Sql::Plain;
      out += c;
      ++i;
      continue;
    }
    std::size_t length = 1;
    char meant = c;
    if (c == '\\' && i + 1 < plan_json.size()) {
      const char escaped = plan_json[i + 1];
      length = escaped == 'u' ? 6 : 2;
      meant = escaped == '"' ? '"' : '\0';
    }
    const std::string_view piece = plan_json.substr(i, length);
    i += piece.size();
    switch (sql) {
      case Sql::Plain:
        if (meant == '\'') {
          sql = Sql::Literal;
          kept = 0;
        } else if (meant == '"') {
          sql = Sql::Name;
        }
        out += piece;
        break;
      case Sql::Name:
        if (meant == '"') sql = Sql::Plain;  // a doubled quote comes back at once
        out += piece;
        break;
      case Sql::Literal:
        if (meant == '\'' && i < plan_json.size() && plan_json[i] == '\'') {
          // A quote inside the literal, doubled.
          if (kept++ < plan_literal_head) out += "''";
          ++i;
        } else if (meant == '\'') {
          sql = Sql::Plain;
          out += piece;
        } else if (kept++ < plan_literal_head) {
          out += piece;
        }
        break;
    }
  }
  return out;
}

namespace {

VeskError refusal(const ScriptStatement& statement, std::string detail) {
  return read_only_refusal(std::move(detail), statement.start_line);
}

// Only these read a table's values; SHOW and EXPLAIN plan none.
bool reads_values(std::string_view text) {
  const std::vector<SqlToken> all = tokenize_sql(text, SqlDialect::Postgres, false, false);
  const std::vector<TokenText> tokens = significant_tokens(text, all);
  if (tokens.empty()) return false;
  const TokenText& first = tokens.front();
  return is_word(first, "select") || is_word(first, "values") || is_word(first, "table") || is_word(first, "with") ||
         is_punct(first, '(');
}

// Whether pg_statistic, as this session can read it, holds the sampled
// values of a credential column. pg_stats shows a column's row only to a
// session that may read the column; a session that may read pg_statistic
// itself but not every credential column is answered yes.
constexpr std::string_view statistic_holds_secrets_sql = R"SQL(
SELECT (EXISTS (SELECT 1 FROM pg_catalog.pg_stats
                WHERE schemaname = 'pg_catalog'
                  AND (tablename, attname) IN (('pg_authid', 'rolpassword'), ('pg_user_mapping', 'umoptions'),
                                               ('pg_subscription', 'subconninfo')))
        OR (has_table_privilege('pg_catalog.pg_statistic', 'SELECT')
            AND NOT (has_column_privilege('pg_catalog.pg_authid', 'rolpassword', 'SELECT')
                     AND has_column_privilege('pg_catalog.pg_user_mapping', 'umoptions', 'SELECT')
                     AND has_column_privilege('pg_catalog.pg_subscription', 'subconninfo', 'SELECT'))))::text
)SQL";

}  // namespace

namespace {

VeskError plan_failure(const ScriptStatement& statement, DbClientError failed) {
  if (failed.error_class != DbErrorClass::Database) return map_db_error(std::move(failed));
  return refusal(statement, fmt::format("VESK could not plan the statement to see which columns it reads: {}",
                                        failed.message));
}

}  // namespace

std::optional<PgPipelinedStatement> secret_columns_plan(const ScriptStatement& statement) {
  if (!reads_values(statement.text)) return std::nullopt;
  // The extended protocol plans one statement only: nothing rides along.
  return PgPipelinedStatement{"EXPLAIN (VERBOSE, COSTS OFF, FORMAT JSON) " + statement.text, {}};
}

base::Async<Result<void>> judge_secret_columns(PgConnection& connection, const ScriptStatement& statement) {
  std::optional<PgPipelinedStatement> explain = secret_columns_plan(statement);
  if (!explain) co_return Result<void>();
  if (auto sent = co_await connection.send_query_params(std::move(explain->sql), {}); !sent) {
    co_return fail(plan_failure(statement, std::move(sent.error())));
  }
  co_return co_await judge_sent_secret_plan(connection, statement);
}

base::Async<Result<void>> judge_sent_secret_plan(PgConnection& connection, const ScriptStatement& statement) {
  // Each row is cut where libpq holds it, never copied whole: the plan of a
  // read of one long constant holds the constant.
  std::string plan;
  std::optional<DbClientError> failed;
  KeptAnswer kept;
  bool too_large = false;
  for (bool reading = true; reading;) {
    auto item = co_await connection.next();
    if (!item) {
      failed = std::move(item.error());
      break;
    }
    if (item->kind == PgItemKind::End) break;
    if (item->kind != PgItemKind::Row || too_large || item->result.is_null(0, 0)) continue;
    std::string piece = plan_without_long_literals(item->result.value(0, 0));
    too_large = !kept.keep(piece.size());
    if (!too_large) plan += piece;
  }
  if (!failed && too_large) failed = KeptAnswer::too_large();
  if (failed) co_return fail(plan_failure(statement, std::move(*failed)));
  const std::optional<PlanSecretReads> reads = plan_secret_reads(plan);
  if (!reads) co_return fail(refusal(statement, "VESK could not read the statement's plan, so it cannot tell which "
                                                "columns it reads."));
  if (!reads->secrets.empty()) {
    co_return fail(refusal(statement, fmt::format("The statement reads {}, which holds credentials.",
                                                  reads->secrets.front())));
  }
  if (reads->statistic_values) {
    std::string check(statistic_holds_secrets_sql);
    auto holds = co_await pg_fetch_value(connection, std::move(check));
    if (!holds) co_return fail(map_db_error(std::move(holds.error())));
    if (*holds != "false") {
      co_return fail(refusal(statement, "The statement reads the sampled values of pg_statistic, which holds "
                                        "values of credential columns."));
    }
  }
  co_return Result<void>();
}

}  // namespace vesk::core

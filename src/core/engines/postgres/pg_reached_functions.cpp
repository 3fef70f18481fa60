#include "core/engines/postgres/pg_reached_functions.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/engine/judged_writes.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/function_name.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/read_only_verb_rules.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// Operators the server picks for a statement's words rather than its
// symbols.
constexpr auto implicit_operators = std::to_array<std::string_view>(
    {"=", "<>", "<", ">", "<=", ">=", "~~", "~~*", "!~~", "!~~*", "~", "!~"});

// The server's names are at most 63 bytes: a longer piece of an operator run
// names no operator.
constexpr std::size_t longest_name = 63;
// Bodies feed names back into the next reading; a chain of calls deeper than
// this is refused rather than followed for ever.
constexpr int most_rounds = 32;
constexpr std::size_t most_functions = 20000;

bool operator_byte(char c) {
  return std::string_view("+-*/<>=~!@#%^&|`?").find(c) != std::string_view::npos;
}

void add_operator_run(std::string_view run, ReachNames& into) {
  for (std::size_t start = 0; start < run.size(); ++start) {
    for (std::size_t length = 1; length <= longest_name && start + length <= run.size(); ++length) {
      into.operators.emplace(run.substr(start, length));
    }
  }
}

// A text array literal for a parameter: every element quoted, quotes and
// backslashes escaped.
std::string array_literal(const std::set<std::string>& items) {
  std::string out = "{";
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += ',';
    first = false;
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += '}';
  return out;
}

template <std::size_t N>
std::set<std::string> name_set(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

// Every function the seeds reach, followed through the catalog. A node is
// followed further only when it is the owner's: outside pg_catalog and not a
// member of a judged extension. An owner type leads to every cast and
// operator-class support function on it, and to its operators of
// `implicit_operators`: the ones a statement uses without writing them
// (IN, BETWEEN, LIKE, SIMILAR, CASE, NULLIF, joins); any other operator is
// reached only by its spelling. Such operators, casts applied without being
// named and support functions of the owner's operator classes can also work
// on the server's own types alone: each one the owner made between the
// server's own types is a seed. For a write ($6), a table leads also to
// what writing it runs: its defaults and generated columns, its checks and
// exclusion constraints, its indexes (whose expressions are computed for
// each row), its enabled triggers and the tables that reference it (whose
// rows a removal cascades to); and the owner's tables with a rule for
// writes come back as rows of kind 'rule'. Whether a node is followed is
// worked out once per node, in a subquery the planner keeps whole
// (OFFSET 0): read by every branch of the union after it, it would be
// planned again in each, and the planning cost more than the reading.
std::string reach_sql(int server_version) {
  const bool v14 = server_version >= 140000;
  std::string sql = R"SQL(
WITH RECURSIVE
judged AS (
  SELECT d.classid, d.objid FROM pg_depend d JOIN pg_extension e ON e.oid = d.refobjid
  WHERE d.refclassid = 'pg_extension'::regclass AND d.deptype = 'e' AND e.extname = ANY($3::text[])
),
node(cls, oid) AS (
  SELECT 'f'::text, p.oid FROM pg_proc p WHERE p.proname = ANY($1::text[])
  UNION SELECT 'r', c.oid FROM pg_class c WHERE c.relname = ANY($1::text[])
  UNION SELECT 't', t.oid FROM pg_type t WHERE t.typname = ANY($1::text[])
  UNION SELECT 'o', o.oid FROM pg_operator o WHERE o.oprname = ANY($2::text[])
  UNION SELECT 'o', o.oid FROM pg_operator o
    WHERE o.oprnamespace <> 'pg_catalog'::regnamespace AND o.oprname = ANY($5::text[])
      AND (o.oprleft = 0 OR (SELECT typnamespace FROM pg_type WHERE oid = o.oprleft) = 'pg_catalog'::regnamespace)
      AND (o.oprright = 0 OR (SELECT typnamespace FROM pg_type WHERE oid = o.oprright) = 'pg_catalog'::regnamespace)
  UNION SELECT 'f', ap.amproc::oid FROM pg_amproc ap
    JOIN pg_proc p ON p.oid = ap.amproc
    JOIN pg_type l ON l.oid = ap.amproclefttype
    JOIN pg_type r ON r.oid = ap.amprocrighttype
    WHERE p.pronamespace <> 'pg_catalog'::regnamespace
      AND l.typnamespace = 'pg_catalog'::regnamespace AND r.typnamespace = 'pg_catalog'::regnamespace
  UNION SELECT 'f', c.castfunc FROM pg_cast c
    JOIN pg_proc p ON p.oid = c.castfunc
    JOIN pg_type s ON s.oid = c.castsource
    JOIN pg_type d ON d.oid = c.casttarget
    WHERE p.pronamespace <> 'pg_catalog'::regnamespace
      AND s.typnamespace = 'pg_catalog'::regnamespace AND d.typnamespace = 'pg_catalog'::regnamespace
  UNION
  SELECT e.cls, e.oid FROM (
    SELECT n.cls, n.oid, w.followed FROM node n
    CROSS JOIN LATERAL (
      SELECT CASE n.cls WHEN 'f' THEN 'pg_proc'::regclass WHEN 'r' THEN 'pg_class'::regclass
                        WHEN 't' THEN 'pg_type'::regclass ELSE 'pg_operator'::regclass END AS cat,
             CASE n.cls WHEN 'f' THEN (SELECT pronamespace FROM pg_proc WHERE oid = n.oid)
                        WHEN 'r' THEN (SELECT relnamespace FROM pg_class WHERE oid = n.oid)
                        WHEN 't' THEN (SELECT typnamespace FROM pg_type WHERE oid = n.oid)
                        ELSE (SELECT oprnamespace FROM pg_operator WHERE oid = n.oid) END AS nsp
    ) k
    CROSS JOIN LATERAL (
      SELECT k.nsp IS NOT NULL AND k.nsp <> 'pg_catalog'::regnamespace
             AND NOT EXISTS (SELECT 1 FROM judged j WHERE j.classid = k.cat AND j.objid = n.oid) AS followed
    ) w
    OFFSET 0
  ) n
  CROSS JOIN LATERAL (
    SELECT CASE d.refclassid WHEN 'pg_proc'::regclass THEN 'f' WHEN 'pg_class'::regclass THEN 'r'
                             WHEN 'pg_type'::regclass THEN 't' ELSE 'o' END AS cls, d.refobjid AS oid
      FROM pg_depend d
      WHERE n.followed
        AND d.refclassid IN ('pg_proc'::regclass, 'pg_class'::regclass, 'pg_type'::regclass,
                             'pg_operator'::regclass)
        AND ((n.cls = 'f' AND d.classid = 'pg_proc'::regclass AND d.objid = n.oid)
          OR (n.cls = 'r' AND d.classid = 'pg_rewrite'::regclass
              AND d.objid IN (SELECT oid FROM pg_rewrite WHERE ev_class = n.oid))
          OR (n.cls = 'r' AND d.classid = 'pg_policy'::regclass
              AND d.objid IN (SELECT oid FROM pg_policy WHERE polrelid = n.oid))
          OR (n.cls = 't' AND d.classid = 'pg_constraint'::regclass
              AND d.objid IN (SELECT oid FROM pg_constraint WHERE contypid = n.oid))
          OR ($6::bool AND n.cls = 'r' AND d.classid = 'pg_class'::regclass AND d.objid = n.oid)
          OR ($6::bool AND n.cls = 'r' AND d.classid = 'pg_attrdef'::regclass
              AND d.objid IN (SELECT oid FROM pg_attrdef WHERE adrelid = n.oid))
          OR ($6::bool AND n.cls = 'r' AND d.classid = 'pg_constraint'::regclass
              AND d.objid IN (SELECT oid FROM pg_constraint WHERE conrelid = n.oid AND contype IN ('c', 'x')))
          OR ($6::bool AND n.cls = 'r' AND d.classid = 'pg_trigger'::regclass
              AND d.objid IN (SELECT oid FROM pg_trigger WHERE tgrelid = n.oid AND tgenabled <> 'D')))
    UNION ALL
    SELECT 't', x FROM pg_proc p,
      LATERAL unnest(array_prepend(p.prorettype, p.proargtypes::oid[]) || coalesce(p.proallargtypes, '{}'::oid[])) x
      WHERE n.followed AND n.cls = 'f' AND p.oid = n.oid
    UNION ALL
    SELECT 'f', p.prosupport::oid FROM pg_proc p
      WHERE n.followed AND n.cls = 'f' AND p.oid = n.oid AND p.prosupport::oid <> 0
    UNION ALL
    SELECT 'f', x FROM pg_aggregate a,
      LATERAL unnest(ARRAY[a.aggtransfn::oid, a.aggfinalfn::oid, a.aggcombinefn::oid, a.aggserialfn::oid,
                           a.aggdeserialfn::oid, a.aggmtransfn::oid, a.aggminvtransfn::oid, a.aggmfinalfn::oid]) x
      WHERE n.followed AND n.cls = 'f' AND a.aggfnoid = n.oid AND x <> 0
    UNION ALL
    SELECT 'o', a.aggsortop FROM pg_aggregate a
      WHERE n.followed AND n.cls = 'f' AND a.aggfnoid = n.oid AND a.aggsortop <> 0
    UNION ALL
    SELECT 'f', x FROM pg_operator o,
      LATERAL unnest(ARRAY[o.oprcode::oid, o.oprrest::oid, o.oprjoin::oid]) x
      WHERE n.followed AND n.cls = 'o' AND o.oid = n.oid AND x <> 0
    UNION ALL
    SELECT 't', x FROM pg_operator o, LATERAL unnest(ARRAY[o.oprleft, o.oprright, o.oprresult]) x
      WHERE n.followed AND n.cls = 'o' AND o.oid = n.oid AND x <> 0
    UNION ALL
    SELECT 't', a.atttypid FROM pg_attribute a
      WHERE n.followed AND n.cls = 'r' AND a.attrelid = n.oid AND a.attnum > 0 AND NOT a.attisdropped
    UNION ALL
    SELECT 'r', i.inhrelid FROM pg_inherits i WHERE n.followed AND n.cls = 'r' AND i.inhparent = n.oid
    UNION ALL
    SELECT 'r', i.indexrelid FROM pg_index i WHERE $6::bool AND n.followed AND n.cls = 'r' AND i.indrelid = n.oid
    UNION ALL
    SELECT 'r', c.conrelid FROM pg_constraint c
      WHERE $6::bool AND n.followed AND n.cls = 'r' AND c.contype = 'f' AND c.confrelid = n.oid
    UNION ALL
    SELECT 'f', x FROM pg_foreign_table ft
      JOIN pg_foreign_server s ON s.oid = ft.ftserver
      JOIN pg_foreign_data_wrapper fdw ON fdw.oid = s.srvfdw,
      LATERAL unnest(ARRAY[fdw.fdwhandler, fdw.fdwvalidator]) x
      WHERE n.followed AND n.cls = 'r' AND ft.ftrelid = n.oid AND x <> 0
    UNION ALL
    SELECT 'f', x FROM pg_type t,
      LATERAL unnest(ARRAY[t.typinput::oid, t.typoutput::oid, t.typreceive::oid, t.typsend::oid,
                           t.typmodin::oid, t.typmodout::oid, t.typanalyze::oid)SQL";
  if (v14) sql += ", t.typsubscript::oid";
  sql += R"SQL(]) x
      WHERE n.followed AND n.cls = 't' AND t.oid = n.oid AND x <> 0
    UNION ALL
    SELECT 't', x FROM pg_type t, LATERAL unnest(ARRAY[t.typbasetype, t.typelem]) x
      WHERE n.followed AND n.cls = 't' AND t.oid = n.oid AND x <> 0
    UNION ALL
    SELECT 'r', t.typrelid FROM pg_type t
      WHERE n.followed AND n.cls = 't' AND t.oid = n.oid AND t.typrelid <> 0
    UNION ALL
    SELECT 'f', x FROM pg_range r, LATERAL unnest(ARRAY[r.rngcanonical::oid, r.rngsubdiff::oid]) x
      WHERE n.followed AND n.cls = 't' AND r.rngtypid = n.oid AND x <> 0
    UNION ALL
    SELECT 't', r.rngsubtype FROM pg_range r WHERE n.followed AND n.cls = 't' AND r.rngtypid = n.oid
    UNION ALL
    SELECT 'f', c.castfunc FROM pg_cast c
      WHERE n.followed AND n.cls = 't' AND (c.castsource = n.oid OR c.casttarget = n.oid) AND c.castfunc <> 0
    UNION ALL
    SELECT 'o', o.oid FROM pg_operator o
      WHERE n.followed AND n.cls = 't' AND (o.oprleft = n.oid OR o.oprright = n.oid)
        AND o.oprname = ANY($5::text[])
    UNION ALL
    SELECT 'f', ap.amproc::oid FROM pg_amproc ap
      WHERE n.followed AND n.cls = 't' AND (ap.amproclefttype = n.oid OR ap.amprocrighttype = n.oid)
  ) e
)
SELECT p.oid::text, s.nspname, p.proname, l.lanname, l.lanpltrusted::text, f.followed::text, p.prokind::text,
       CASE WHEN f.followed THEN )SQL";
  // A write's judgement reads the words of the body alone, since the
  // definition's own CREATE would count as a change.
  sql += v14 ? "CASE WHEN p.prosqlbody IS NOT NULL AND p.prokind IN ('f', 'p') THEN "
               "CASE WHEN $6::bool THEN pg_get_function_sqlbody(p.oid) ELSE pg_get_functiondef(p.oid) END "
               "ELSE p.prosrc END"
             : "p.prosrc";
  sql += R"SQL( END
FROM (SELECT DISTINCT oid FROM node WHERE cls = 'f') r
JOIN pg_proc p ON p.oid = r.oid
JOIN pg_namespace s ON s.oid = p.pronamespace
JOIN pg_language l ON l.oid = p.prolang
CROSS JOIN LATERAL (
  SELECT p.pronamespace <> 'pg_catalog'::regnamespace
         AND NOT EXISTS (SELECT 1 FROM judged j WHERE j.classid = 'pg_proc'::regclass AND j.objid = p.oid) AS followed
) f
WHERE f.followed OR p.proname = ANY($4::text[])
UNION ALL
SELECT c.oid::text, s.nspname, c.relname, 'rule'::name, 'true', 'false', 'rule', NULL::text
FROM (SELECT DISTINCT oid FROM node WHERE cls = 'r') r
JOIN pg_class c ON c.oid = r.oid
JOIN pg_namespace s ON s.oid = c.relnamespace
WHERE $6::bool AND c.relnamespace <> 'pg_catalog'::regnamespace
  AND EXISTS (SELECT 1 FROM pg_rewrite w WHERE w.ev_class = c.oid AND w.ev_type <> '1')
ORDER BY 1
)SQL";
  return sql;
}

// The words that begin a statement of a body that changes data, the schema
// or the session. The row changes count wherever they stand (a row lock's
// FOR UPDATE and a reference's ON UPDATE / ON DELETE aside); the others
// only where a statement begins, since many are also names of columns.
constexpr auto row_change_words = std::to_array<std::string_view>({"INSERT", "UPDATE", "DELETE", "MERGE", "TRUNCATE"});
constexpr auto change_statement_words = std::to_array<std::string_view>(
    {"COPY",    "CREATE",  "ALTER",      "DROP",   "GRANT",    "REVOKE",  "COMMENT",  "SECURITY", "REINDEX",
     "CLUSTER", "VACUUM",  "ANALYZE",    "ANALYSE", "REFRESH", "LOCK",    "NOTIFY",   "LISTEN",   "UNLISTEN",
     "SET",     "RESET",   "DISCARD",    "PREPARE", "DEALLOCATE", "IMPORT", "REASSIGN", "CHECKPOINT", "LOAD",
     "COMMIT",  "ROLLBACK", "SAVEPOINT", "RELEASE", "DO"});

template <std::size_t N>
bool among(const TokenText& token, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return is_word(token, word); });
}

// Where a statement of a SQL or PL/pgSQL body may begin: its start, after
// a statement's end, inside or after parentheses (a WITH part), after the
// words that open a block or a branch, after a label.
bool statement_begins_at(const std::vector<TokenText>& tokens, std::size_t i) {
  if (i == 0) return true;
  const TokenText& before = tokens[i - 1];
  if (is_punct(before, ';') || is_punct(before, '(') || is_punct(before, ')') || is_punct(before, '>')) return true;
  for (std::string_view word : {"BEGIN", "THEN", "ELSE", "LOOP", "ATOMIC", "QUERY", "IN"}) {
    if (is_word(before, word)) return true;
  }
  return false;
}

}  // namespace

bool body_changes_data(std::string_view body) {
  const std::vector<SqlToken> all = tokenize_sql(body, SqlDialect::Postgres, false, false);
  const std::vector<TokenText> tokens = significant_tokens(body, all);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (token.kind != SqlTokenKind::Word) continue;
    if (among(token, row_change_words)) {
      const bool clause = i > 0 && (is_word(tokens[i - 1], "FOR") || is_word(tokens[i - 1], "KEY") ||
                                    is_word(tokens[i - 1], "ON") || is_punct(tokens[i - 1], '.'));
      if (!clause) return true;
    } else if (among(token, change_statement_words) && statement_begins_at(tokens, i)) {
      return true;
    }
  }
  return false;
}

namespace {

VeskError refusal(const ScriptStatement& statement, std::string detail) {
  return read_only_refusal(std::move(detail), statement.start_line);
}

std::string function_label(std::string_view schema, std::string_view name) {
  return fmt::format("{}.{}()", schema, name);
}

bool is_side_effect(std::string_view name) {
  return std::ranges::find(side_effect_functions, name) != side_effect_functions.end();
}

}  // namespace

void collect_reach_names(std::string_view text, bool backslash_escapes, ReachNames& into) {
  const std::vector<SqlToken> all = tokenize_sql(text, SqlDialect::Postgres, backslash_escapes, false);
  const std::vector<TokenText> tokens = significant_tokens(text, all);
  std::string run;
  const char* run_end = nullptr;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    const bool op = token.kind == SqlTokenKind::Other && token.text.size() == 1 && operator_byte(token.text[0]);
    if (op && run_end != nullptr && token.text.data() == run_end) {
      run += token.text;
    } else {
      if (!run.empty()) add_operator_run(run, into);
      run.clear();
      if (op) run = std::string(token.text);
    }
    run_end = op ? token.text.data() + token.text.size() : nullptr;
    if (token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent) {
      if (is_word(token, "execute")) into.runs_text = true;
      const FunctionNameRead read = read_function_name(tokens, i, SqlDialect::Postgres);
      if (read.name) into.names.insert(*read.name);
    }
  }
  if (!run.empty()) add_operator_run(run, into);
}

namespace {

// `first_round` gives the first reading's rows from what the caller sent
// along with its statement; the later rounds read by themselves.
using FirstRound = std::function<base::Async<DbResult<PgRows>>(PgPipelinedStatement)>;

base::Async<Result<void>> judge_reach(PgConnection& connection, const ScriptStatement& statement,
                                      bool backslash_escapes, bool write, const FirstRound& first_round) {
  // What the statement reaches, as the refusal of its judgement: a read is
  // refused, a write is left for the owner to decide.
  auto refuse = [&](const std::string& label, std::string detail) {
    if (!write) return refusal(statement, std::move(detail));
    VeskError error = unnamed_effect_error(label, std::move(detail));
    error.line = statement.start_line;
    return error;
  };
  ReachNames reach;
  collect_reach_names(statement.text, backslash_escapes, reach);
  // The statement's own EXECUTE runs a prepared statement, which the text
  // check refuses already; only bodies are judged by it.
  reach.runs_text = false;
  const std::string sql = reach_sql(PQserverVersion(connection.native()));
  const std::string judged = array_literal(name_set(judged_extensions));
  const std::string side_effects = array_literal(name_set(side_effect_functions));
  const std::string implicit = array_literal(name_set(implicit_operators));
  std::set<std::string> read_bodies;

  for (int round = 0; round < most_rounds; ++round) {
    std::vector<std::optional<std::string>> params{array_literal(reach.names), array_literal(reach.operators),
                                                   judged, side_effects, implicit,
                                                   std::string(write ? "true" : "false")};
    std::string text = sql;
    DbResult<PgRows> fetched;
    if (round == 0) {
      PgPipelinedStatement reading{std::move(text), std::move(params)};
      fetched = co_await first_round(std::move(reading));
    } else {
      fetched = co_await pg_fetch_rows(connection, std::move(text), std::move(params));
    }
    if (!fetched) co_return fail(map_db_error(std::move(fetched.error())));
    if (fetched->size() > most_functions) {
      co_return fail(refuse("this statement", "The statement reaches more functions than VESK can judge."));
    }
    const std::size_t names_before = reach.names.size();
    const std::size_t operators_before = reach.operators.size();
    for (const std::vector<PgCell>& row : *fetched) {
      if (row.size() < 8 || !row[0] || !row[1] || !row[2] || !row[3]) continue;
      const std::string& oid = *row[0];
      if (row[6].value_or("") == "rule") {
        const std::string table = fmt::format("{}.{}", *row[1], *row[2]);
        co_return fail(refuse(table, fmt::format("The statement reaches {}, which has a rule that runs statements "
                                                 "of its own when it is written.",
                                                 table)));
      }
      const std::string label = function_label(*row[1], *row[2]);
      if (is_side_effect(*row[2])) {
        co_return fail(refuse(label, fmt::format("The statement reaches {}, which can change the server or the "
                                                 "session.",
                                                 label)));
      }
      if (row[5].value_or("false") != "true") continue;
      // An aggregate's own row is a placeholder; the catalog leads on to
      // the functions it is made of.
      if (row[6].value_or("") == "a") continue;
      if (row[4].value_or("false") != "true") {
        co_return fail(refuse(label, fmt::format("The statement reaches {}, written in {}, a language the "
                                                 "server does not trust: VESK cannot tell what it does.",
                                                 label, *row[3])));
      }
      if (*row[3] != "sql" && *row[3] != "plpgsql") {
        co_return fail(refuse(label, fmt::format("The statement reaches {}, which cannot be judged: VESK does "
                                                 "not read functions written in {}.",
                                                 label, *row[3])));
      }
      if (!read_bodies.insert(oid).second) continue;
      ReachNames body;
      collect_reach_names(row[7].value_or(""), false, body);
      if (body.runs_text) {
        co_return fail(refuse(label, fmt::format("The statement reaches {}, which cannot be judged: it runs a "
                                                 "query given as text.",
                                                 label)));
      }
      if (write && body_changes_data(row[7].value_or(""))) {
        co_return fail(refuse(label, fmt::format("The statement reaches {}, which changes data.", label)));
      }
      reach.names.merge(body.names);
      reach.operators.merge(body.operators);
    }
    if (reach.names.size() == names_before && reach.operators.size() == operators_before) co_return Result<void>();
  }
  co_return fail(refuse("this statement", "The statement reaches functions that call others deeper than VESK "
                                           "follows, so it cannot be judged."));
}

}  // namespace

base::Async<Result<void>> judge_reached_functions(PgConnection& connection, const ScriptStatement& statement,
                                                  bool backslash_escapes, ReachJudgement judgement,
                                                  std::vector<PgPipelinedStatement> ahead) {
  // The recursive reading looks costly to the planner, which would compile
  // it to machine code first: seconds, for a reading of milliseconds. A
  // read sets that off for its read-only transaction, which the run rolls
  // back; a write's statement may run outside any transaction, so there it
  // is set off for the session and back as it was afterwards. The setting
  // goes out with the first reading, in one round trip, and holds for it:
  // the server runs a pipeline's statements in turn. A server without the
  // setting gives no row and sets nothing.
  const bool write = judgement == ReachJudgement::Write;
  const std::size_t led = ahead.size();
  std::optional<std::string> jit_before;
  const FirstRound first_round = [&](PgPipelinedStatement reading) -> base::Async<DbResult<PgRows>> {
    std::vector<PgPipelinedStatement> statements = std::move(ahead);
    PgPipelinedStatement no_jit{
        write ? "SELECT current_setting('jit', true), set_config('jit', 'off', false) "
                "WHERE current_setting('jit', true) IS NOT NULL"
              : "SELECT set_config('jit', 'off', true) WHERE current_setting('jit', true) IS NOT NULL",
        {}};
    statements.push_back(std::move(no_jit));
    statements.push_back(std::move(reading));
    auto tables = co_await pg_fetch_tables(connection, std::move(statements));
    if (!tables) co_return db_fail(std::move(tables.error()));
    const PgTable& unjitted = (*tables)[led];
    if (!unjitted.rows.empty() && !unjitted.rows.front().empty() && unjitted.rows.front().front()) {
      jit_before = *unjitted.rows.front().front();
    }
    co_return std::move(tables->back().rows);
  };
  Result<void> judged = co_await judge_reach(connection, statement, backslash_escapes, write, first_round);
  if (write && jit_before) {
    // Texts are named locals, never temporaries of an awaiting expression:
    // GCC 12 may destroy such a temporary twice.
    std::string back = "SELECT set_config('jit', $1, false)";
    std::vector<std::optional<std::string>> params{*jit_before};
    auto restored = co_await pg_fetch_rows(connection, std::move(back), std::move(params));
    if (!restored && judged) co_return fail(map_db_error(std::move(restored.error())));
  }
  co_return judged;
}

}  // namespace vesk::core

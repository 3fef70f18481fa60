#pragma once
// The catalog's view of what a read may call on PostgreSQL. A read-only
// transaction keeps a statement from writing, but not a function that opens
// a connection of its own (dblink, a C function) and writes there. The text
// check sees only the names written in the statement; this one follows,
// through the catalog, every function the statement can reach — named,
// called in attribute notation, behind views, operators, casts, types,
// aggregates, row-level security policies and domain checks — and the
// functions those call in turn.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "core/driver/pg_connection.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// The names and operator spellings a text can reach a function by, as the
// server reads them: each word and quoted name (folded, unquoted, U& decoded
// as the server does), and every piece of each run of operator characters,
// since the server may split a run into several operators.
struct ReachNames {
  std::set<std::string> names;
  std::set<std::string> operators;
  bool runs_text = false;  // holds the word EXECUTE: runs a query given as text
};

// Adds to `into` what `text` reaches by name; `backslash_escapes` as the
// session lexes strings.
void collect_reach_names(std::string_view text, bool backslash_escapes, ReachNames& into);

// Whether a SQL or PL/pgSQL function body holds a statement that changes
// data, the schema or the session (a row change, DDL, COPY, SET, LOCK, ...).
bool body_changes_data(std::string_view body);

// What the judgement is for: a read in a read-only transaction, or a write
// that is to run only when every effect it has can be named.
enum class ReachJudgement : std::uint8_t { Read, Write };

// Refuses, with the read-only error, a statement that reaches a function of
// `side_effect_functions`, a function written in an untrusted language, or
// one that cannot be judged (its body runs a query given as text, or is in a
// language whose bodies are not read), unless that function belongs to an
// extension already judged or to the server itself. Reads the catalog on
// `connection`, inside the read-only transaction the statement then runs in.
// Fails also when the catalog cannot be read: the statement is not run then.
//
// For a write the same reading goes on through what writing a reached
// table runs (its defaults and generated columns, checks, index
// expressions, enabled triggers, the tables its rows' removal cascades to)
// and refuses also an owner's function whose body changes data and a table
// with a rule of its own for writes, each with `unnamed_effect_error`.
//
// `ahead` goes out first in the same round trip as the judgement's first
// reading (the read-only transaction's BEGIN); its failure is the call's,
// and nothing after it runs.
base::Async<Result<void>> judge_reached_functions(PgConnection& connection, const ScriptStatement& statement,
                                                  bool backslash_escapes,
                                                  ReachJudgement judgement = ReachJudgement::Read,
                                                  std::vector<PgPipelinedStatement> ahead = {});

}  // namespace vesk::core

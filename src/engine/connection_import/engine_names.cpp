/*
 * Turns a tool's own word for an engine into a name fit to show. The word is trimmed, lowercased
 * and cut at its first "-", "." or "_", and that stem is looked up in a fixed table. When no entry
 * matches, the answer is built from the original word, filtered and capped in length, with a fixed
 * phrase when nothing is left.
 */
#include "engine/connection_import/engine_names.h"

#include <utility>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"

namespace vesk::engine::connection_import {
namespace {

// The lookup compares whole stems, so a key must be lowercase and hold no "-", "." or "_", or it
// would never match.
constexpr std::pair<std::string_view, std::string_view> kStems[] = {
    {"h2", "H2"},
    {"db2", "Db2"},
    {"jtds", "SQL Server"},
    {"mssql", "SQL Server"},
    {"sqlserver", "SQL Server"},
    {"microsoft", "SQL Server"},
    {"mongo", "MongoDB"},
    {"mongodb", "MongoDB"},
    {"derby", "Derby"},
    {"trino", "Trino"},
    {"redis", "Redis"},
    {"oracle", "Oracle"},
    {"hsqldb", "HSQLDB"},
    {"presto", "Presto"},
    {"vertica", "Vertica"},
    {"redshift", "Amazon Redshift"},
    {"bigquery", "BigQuery"},
    {"firebird", "Firebird"},
    {"firebirdsql", "Firebird"},
    {"snowflake", "Snowflake"},
    {"cassandra", "Cassandra"},
    {"cockroach", "CockroachDB"},
    {"cockroachdb", "CockroachDB"},
    {"greenplum", "Greenplum"},
    {"clickhouse", "ClickHouse"},
    {"elasticsearch", "Elasticsearch"},
};

// A name shown to the owner is built from the tool's word, so it keeps only
// characters that cannot disguise or break the sentence around it.
bool is_kept(char c) {
  // Bytes outside ASCII fail all these tests, so a multi-byte character goes as a whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '+' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string unsupported_engine_name(std::string_view word) {
  const std::string lowered = core::ascii_lower(base::trim_white_space(word));
  // "Oracle-thin" gives the stem "oracle" and so "Oracle"; without a separator the whole word is
  // the stem. The stem is a view into lowered, which must outlive it.
  const std::string_view stem = std::string_view(lowered).substr(0, lowered.find_first_of("-._"));
  for (const auto& [known, display] : kStems)
    if (stem == known) return std::string(display);

  constexpr std::size_t kMaxKept = 32;
  std::string kept;
  for (const char c : word) {
    if (!is_kept(c)) continue;
    kept.push_back(c);
    if (kept.size() == kMaxKept) break;
  }
  if (!kept.empty()) return kept;
  return "another database";
}

}  // namespace vesk::engine::connection_import

// Credential columns judged by column from the server's own plans: reached
// through views, filters, sort keys, whole rows, subqueries, unions and
// subplans, each refused before an agent's read ran; the server's views that
// scan pg_authid without its password keep answering, and pg_statistic's
// sampled values are refused only while it holds rows of a credential column.
// The owner's read-only connections read them.

#include "core/engines/postgres/pg_secret_columns.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/engines/postgres/pg_run_connection.h"
#include "support/driver_test_support.h"

namespace vesk::core {
namespace {

using test::run;

// A folded constant is cut out of the plan, while names in quotes, quotes
// doubled inside a literal and escapes stay whole, so what follows a long
// literal is still judged.
TEST(PlanSecretReads, LongLiteralsAreCutOutOfThePlanAndNothingElse) {
  const std::string head(plan_literal_head, 'x');
  const std::string lot(3 * plan_literal_head, 'x');
  const std::string quotes = [&] {
    std::string q;
    for (std::size_t i = 0; i < plan_literal_head; ++i) q += "''";
    return q;
  }();
  struct Case {
    std::string plan;
    std::string cut;
  };
  const Case cases[] = {
      {R"j({"Output": ["'abc'::text", "it's"]})j", R"j({"Output": ["'abc'::text", "it's"]})j"},
      {R"j({"Output": ["(')j" + lot + R"j('::text || a.b)"]})j",
       R"j({"Output": ["(')j" + head + R"j('::text || a.b)"]})j"},
      // A quote doubled inside the literal is one of its characters.
      {"{\"F\": \"'" + quotes + lot + "' || c\"}", "{\"F\": \"'" + quotes + "' || c\"}"},
      // A quote inside a quoted name starts no literal.
      {R"j({"F": "(\"it's\".)j" + lot + R"j( || 'q')"})j", R"j({"F": "(\"it's\".)j" + lot + R"j( || 'q')"})j"},
      // Escapes are whole characters; a literal left open ends with its string.
      {R"j({"F": "'\\\")j" + lot + R"j(", "G": "'\u0001)j" + lot + R"j("})j",
       R"j({"F": "'\\\")j" + std::string(plan_literal_head - 2, 'x') + R"j(", "G": "'\u0001)j" +
           std::string(plan_literal_head - 1, 'x') + R"j("})j"},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_without_long_literals(c.plan), c.cut) << c.plan.substr(0, 80);

  const std::string plan = R"j([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "pg_authid", "Schema": "pg_catalog",
      "Alias": "pg_authid", "Output": ["(')j" + lot + R"j('::text || rolpassword)"]}}])j";
  const std::optional<PlanSecretReads> reads = plan_secret_reads(plan_without_long_literals(plan));
  ASSERT_TRUE(reads);
  ASSERT_FALSE(reads->secrets.empty());
  EXPECT_EQ(reads->secrets.front(), "pg_authid.rolpassword");
}

TEST(PlanSecretReads, NamesAsTheServerQuotesThemAndOnlyWhereValuesAreUsed) {
  struct Case {
    std::string plan;
    std::optional<std::string> secret;  // the first credential read; none: nothing read
  };
  // A scan hands every column up (as the server does when no projection is
  // needed); only the plan part above it decides what is read.
  const std::string scan = R"j({"Node Type": "Seq Scan", "Parent Relationship": "Outer", "Relation Name": "pg_authid",
      "Schema": "pg_catalog", "Alias": "My \"A\"", "Output": ["\"My \"\"A\"\"\".oid", "\"My \"\"A\"\"\".rolpassword"]})j";
  const auto above = [&](const std::string& members) {
    return R"j([{"Plan": {"Node Type": "Hash Join", )j" + members + R"j(, "Plans": [)j" + scan + "]}}]";
  };
  const Case cases[] = {
      {above(R"j("Output": ["\"My \"\"A\"\"\".oid"])j"), std::nullopt},
      {above(R"j("Output": ["lower(\"My \"\"A\"\"\".\"rolpassword\")"])j"), "pg_authid.rolpassword"},
      {above(R"j("Output": ["count(*)"], "Hash Cond": "(\"My \"\"A\"\"\".* = x.r)")j"), "pg_authid.rolpassword"},
      // A relation of the same name outside pg_catalog holds no credential.
      {R"j([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "pg_authid", "Schema": "public", "Alias": "pg_authid",
           "Output": ["rolpassword"]}}])j",
       std::nullopt},
      // With one relation the server writes columns unqualified.
      {R"j([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "pg_subscription", "Schema": "pg_catalog",
           "Alias": "pg_subscription", "Output": ["(subconninfo IS NULL)"]}}])j",
       "pg_subscription.subconninfo"},
  };
  for (const Case& c : cases) {
    const std::optional<PlanSecretReads> reads = plan_secret_reads(c.plan);
    ASSERT_TRUE(reads) << c.plan;
    EXPECT_FALSE(reads->statistic_values) << c.plan;
    if (!c.secret) {
      EXPECT_TRUE(reads->secrets.empty()) << c.plan;
    } else {
      ASSERT_FALSE(reads->secrets.empty()) << c.plan;
      EXPECT_EQ(reads->secrets.front(), *c.secret) << c.plan;
    }
  }
  for (const char* unreadable : {"", "[]", "{\"Plan\": {}}", "[{\"Plan\": 3}]", "[{\"Plan\": {\"Plans\": [", "[1]"}) {
    EXPECT_FALSE(plan_secret_reads(unreadable)) << unreadable;
  }
}

class PgSecretColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_REQUIRE_POSTGRES(settings);
    settings_ = settings;
    database_ = "vesk_secret_cols_" + std::to_string(::getpid());
    admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    admin("CREATE DATABASE " + database_);
    auto options = test::pg_options(settings_);
    options.database = database_;
    auto opened = run(PgConnection::connect(options));
    ASSERT_TRUE(opened) << opened.error().display;
    conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false, false, std::nullopt, std::nullopt,
                                              SessionHolder::Agent);
    for (const char* sql : {
             "CREATE TABLE t (id int, note text)",
             "INSERT INTO t SELECT g, 'n' || (g % 3) FROM generate_series(1, 200) g",
             "ANALYZE t",
             "CREATE VIEW creds AS SELECT rolname AS who, rolpassword AS pw FROM pg_authid",
             "CREATE VIEW mappings AS SELECT umuser, umoptions FROM pg_user_mapping",
             "CREATE VIEW links AS SELECT subname, upper(subconninfo) AS c FROM pg_subscription",
             "CREATE FUNCTION harmless(x int) RETURNS int LANGUAGE sql AS $$ SELECT x + 1 $$",
         }) {
      exec(sql);
    }
  }

  void TearDown() override {
    conn_.reset();
    if (!database_.empty() && settings_.port != 0) admin("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
  }

  void admin(const std::string& sql) {
    auto opened = run(PgConnection::connect(test::pg_options(settings_)));
    ASSERT_TRUE(opened) << opened.error().display;
    auto done = run(opened->execute(sql));
    ASSERT_TRUE(done) << sql << ": " << done.error().display;
  }

  void exec(const std::string& sql) {
    auto done = run(conn_->execute_text(sql));
    ASSERT_TRUE(done) << sql << ": " << debug_string(done.error());
  }

  Result<StatementOutcome> read(const std::string& sql) {
    return run([](PgRunConnection& c, ScriptStatement s) -> base::Async<Result<StatementOutcome>> {
      auto begun = co_await c.begin_read_only();
      if (!begun) co_return fail(std::move(begun.error()));
      auto outcome = co_await c.execute(s, true);
      co_await c.rollback();
      co_return outcome;
    }(*conn_, ScriptStatement{sql, 1, 1}));
  }

  // `detail`: a part of the refusal's detail; empty: the read runs.
  void expect_read(const std::string& sql, const std::string& detail) {
    const Result<StatementOutcome> outcome = read(sql);
    if (detail.empty()) {
      EXPECT_TRUE(outcome) << sql << ": " << (outcome ? "" : debug_string(outcome.error()));
      return;
    }
    ASSERT_FALSE(outcome) << sql;
    EXPECT_EQ(outcome.error().kind, ErrorKind::ReadOnly) << sql << ": " << debug_string(outcome.error());
    EXPECT_NE(outcome.error().detail.value_or("").find(detail), std::string::npos)
        << sql << ": " << debug_string(outcome.error());
  }

  test::ServerSettings settings_;
  std::string database_;
  std::unique_ptr<PgRunConnection> conn_;
};

TEST_F(PgSecretColumns, CredentialColumnsAreRefusedWhereverTheReadUsesThem) {
  const std::string password = "pg_authid.rolpassword";
  const struct {
    const char* sql;
    std::string detail;
  } cases[] = {
      {"SELECT * FROM creds", password},
      {"SELECT who FROM creds WHERE pw LIKE 'SCRAM%'", password},
      {"SELECT who FROM creds ORDER BY pw", password},
      {"SELECT count(*) FROM pg_authid WHERE rolpassword IS NOT NULL", password},
      {"SELECT \"A\".rolpassword IS NULL FROM pg_catalog.pg_authid \"A\"", password},
      {"SELECT a FROM pg_authid a", password},
      {"SELECT row_to_json(a) FROM pg_authid a JOIN pg_database d ON d.datdba = a.oid", password},
      {"SELECT p FROM (SELECT rolpassword || '' AS p FROM pg_authid OFFSET 0) s", password},
      {"SELECT rolname FROM pg_authid UNION ALL SELECT rolpassword FROM pg_authid", password},
      {"WITH RECURSIVE r(p) AS (SELECT 'x'::text COLLATE \"C\" UNION ALL "
       "SELECT rolpassword FROM pg_authid, r WHERE r.p = rolname) SELECT * FROM r",
       password},
      {"SELECT (SELECT max(pw) FROM creds) IS NULL", password},
      {"SELECT * FROM mappings", "pg_user_mapping.umoptions"},
      {"SELECT subname FROM links WHERE c <> ''", "pg_subscription.subconninfo"},
      {"SELECT chunk_data FROM pg_toast.pg_toast_1260", "pg_toast_1260.chunk_data"},
      // What reads no credential keeps answering.
      {"SELECT * FROM pg_roles", ""},
      {"SELECT * FROM pg_user", ""},
      {"SELECT * FROM information_schema.schemata", ""},
      {"SELECT who FROM creds WHERE who IS NOT NULL ORDER BY who", ""},
      {"SELECT count(*) FROM pg_authid", ""},
      {"SELECT umuser FROM mappings", ""},
      {"SELECT subname FROM pg_subscription", ""},
      {"SELECT harmless(id), note FROM t WHERE id < 3", ""},
      {"VALUES (1)", ""},
      {"SHOW work_mem", ""},
  };
  for (const auto& c : cases) expect_read(c.sql, c.detail);

  // The owner's read-only connection only keeps from changing anything.
  auto options = test::pg_options(settings_);
  options.database = database_;
  auto opened = run(PgConnection::connect(options));
  ASSERT_TRUE(opened) << opened.error().display;
  conn_ = std::make_unique<PgRunConnection>(std::move(*opened), false);
  expect_read("SELECT * FROM creds", "");
}

TEST_F(PgSecretColumns, StatisticValuesAreRefusedWhileTheyHoldACredentialColumn) {
  // Statistics are kept per database: this one's pg_statistic starts
  // without pg_authid's.
  exec("DELETE FROM pg_statistic WHERE starelid = 'pg_authid'::regclass");
  const std::string values = "SELECT most_common_vals::text, histogram_bounds::text FROM pg_stats WHERE tablename = 't'";
  const std::string counts = "SELECT attname, n_distinct, null_frac FROM pg_stats WHERE tablename = 't'";
  expect_read(values, "");
  expect_read("SELECT stavalues1::text FROM pg_statistic", "");
  exec("ANALYZE pg_authid");
  expect_read(values, "sampled values of pg_statistic");
  expect_read("SELECT stavalues1::text FROM pg_statistic WHERE starelid = 't'::regclass",
              "sampled values of pg_statistic");
  expect_read(counts, "");
}

}  // namespace
}  // namespace vesk::core

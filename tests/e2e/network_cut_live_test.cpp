// The real `vesk` over "/ws" behind a relay that cuts connections at chosen
// points, as a network does, and in front of a PostgreSQL peer that lies:
// an import whose COMMIT went unanswered, counted and never run twice; an
// SQL session whose socket was reset while idle; a MariaDB greeting cut
// before its first byte; and endless rows for a page, a distinct list and
// the process id read ahead of them, each read one row past what it can use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "e2e/live_sql_server.h"
#include "e2e/query_socket_fixture.h"
#include "support/cut_proxy.h"
#include "support/fake_pg_server.h"

namespace vesk::test {
namespace {

using base::json::Value;

// The connection settings of the live server reached through the relay on `port`, without
// TLS so that the relay sees the statements.
std::string relayed_spec(const LiveSqlServer& live, std::uint16_t port) {
  std::string spec = server_spec(live.engine_word(), live.address);
  const std::string at = R"("port":)" + live.port;
  spec.replace(spec.find(at), at.size(), R"("port":)" + std::to_string(port));
  const std::string prefer = R"("ssl":"prefer")";
  spec.replace(spec.find(prefer), prefer.size(), R"("ssl":"off")");
  return spec;
}

class NetworkCutLive : public QuerySocketFixture, public ::testing::WithParamInterface<SqlServer> {
 protected:
  void SetUp() override {
    auto live = LiveSqlServer::for_test(GetParam());
    if (!live) return;
    live_ = *live;
    static int made = 0;
    table_ = "vt_cut_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
    proxy_.emplace(static_cast<std::uint16_t>(std::stoi(live_.port)));
    QuerySocketFixture::SetUp();
    conn_ = save_and_connect("Relayed", relayed_spec(live_, proxy_->port()), password_from_url(live_.address));
    ASSERT_NE(conn_, "(absent)");
  }
  void TearDown() override {
    if (server_) QuerySocketFixture::TearDown();
    proxy_.reset();
    if (!table_.empty()) live_.run("DROP TABLE IF EXISTS " + table_ + ";");
  }

  std::string result_text(const Value& reply, std::string_view key) const {
    return json_text(member(member(&reply, "result"), key));
  }
  // The import's end: its state, error and payloads, as JSON texts.
  struct JobEnd {
    std::string state;
    std::string error;
    std::vector<std::string> payloads;
  };
  JobEnd job_end(const std::string& job) {
    JobEnd end;
    const Value* ended = wait_job_push("job.ended", job);
    if (!ended) return end;
    const Value* outcome = member(member(ended, "data"), "outcome");
    end.state = json_text(member(outcome, "state"));
    end.error = json_text(member(outcome, "error"));
    for (const Value& push : pushes()) {
      if (json_text(member(&push, "event")) == R"("job.progress")" &&
          json_text(member(member(&push, "data"), "jobId")) == job) {
        end.payloads.push_back(json_text(member(member(&push, "data"), "data")));
      }
    }
    return end;
  }
  std::string target_of(std::string_view kind) const {
    return R"({"kind":")" + std::string(kind) + R"(","schema":)" + json_string(live_.schema()) + R"(,"name":)" +
           json_string(table_) + "}";
  }
  // A draft of `rows` rows (id, qty) aimed at `target`, validated; its id.
  std::string validated_draft(int rows, const std::string& target) {
    std::string csv = "id,qty\n";
    for (int i = 1; i <= rows; ++i) csv += std::to_string(i) + "," + std::to_string(i * 10) + "\n";
    const Value parsed = ask("importParse", R"({"conn":)" + conn_ + R"(,"format":"csv","text":)" + json_string(csv) + "}");
    EXPECT_EQ(outcome_of(parsed), "ok") << json_text(&parsed);
    const std::string draft = result_text(parsed, "draftId");
    EXPECT_EQ(outcome_of(ask("importMapping", R"({"draftId":)" + draft + R"(,"target":)" + target + "}")), "ok");
    validate(draft);
    return draft;
  }
  void validate(const std::string& draft) {
    const Value checked = ask("importValidate", R"({"draftId":)" + draft + "}");
    EXPECT_EQ(result_text(checked, "ready"), "true") << json_text(&checked);
  }
  std::string start(const std::string& draft) {
    const Value started = ask("importStart", R"({"draftId":)" + draft + "}");
    EXPECT_EQ(outcome_of(started), "ok") << json_text(&started);
    return result_text(started, "jobId");
  }
  // A run of `sql` on query tab 1: its job id.
  std::string start_run(std::string_view sql) {
    const Value started = ask("runQuery", run_params(conn_, 1, sql));
    EXPECT_EQ(result_text(started, "status"), R"("started")") << json_text(&started);
    return result_text(started, "jobId");
  }
  // Rows, distinct ids, as the database's own client counts them.
  std::string counted() const {
    return live_.run("SELECT CONCAT(COUNT(*), '/', COUNT(DISTINCT id)) FROM " + table_ + ";");
  }

  LiveSqlServer live_;
  std::string table_;
  std::optional<CutProxy> proxy_;
  std::string conn_;
};

// COMMIT of an import into a table the job created: reaching the server
// with its answer lost, the job counts the table on a new session and finds
// every row (the import completed); never reaching it, it finds none (the
// draft targets the empty table, and one more start writes each row once).
TEST_P(NetworkCutLive, AnImportIntoANewTableWhoseCommitWentUnansweredIsCounted) {
  struct Case {
    const char* what;
    CutProxy::Cut cut;
  };
  const Case cases[] = {{"commit applied", CutProxy::Cut::CommitAnswerLost}, {"commit lost", CutProxy::Cut::CommitLost}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    live_.run("DROP TABLE IF EXISTS " + table_ + ";");
    const std::string draft = validated_draft(200, target_of("new"));
    proxy_->cut(c.cut);
    const int cuts = proxy_->cuts();
    const JobEnd end = job_end(start(draft));
    EXPECT_EQ(proxy_->cuts(), cuts + 1);
    ASSERT_FALSE(end.payloads.empty());
    if (c.cut == CutProxy::Cut::CommitAnswerLost) {
      EXPECT_EQ(end.state, R"("completed")") << end.error;
      EXPECT_NE(end.payloads.back().find(R"("type":"imported","rows":200)"), std::string::npos) << end.payloads.back();
      EXPECT_EQ(counted(), "200/200\n");
      EXPECT_EQ(outcome_of(ask("importStart", R"({"draftId":)" + draft + "}")),
                "notFound: This import is no longer available");
      continue;
    }
    EXPECT_EQ(end.state, R"("failed")");
    EXPECT_NE(end.error.find("The import was not committed"), std::string::npos) << end.error;
    EXPECT_NE(end.error.find("was created and is empty; the import now targets it."), std::string::npos) << end.error;
    EXPECT_NE(end.payloads.back().find(R"("type":"retargeted")"), std::string::npos) << end.payloads.back();
    EXPECT_EQ(counted(), "0/0\n");
    // The retarget stands: the draft now fills the table it made.
    validate(draft);
    EXPECT_EQ(job_end(start(draft)).state, R"("completed")");
    EXPECT_EQ(counted(), "200/200\n");
  }
}

// Into an existing table the count cannot tell what the import wrote: the
// job claims nothing, and the draft starts again only once the table's rows
// were read again, a new check not being enough.
TEST_P(NetworkCutLive, AnImportWhoseOutcomeIsUnknownStartsAgainOnlyOnceTheRowsWereRead) {
  live_.run("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " (id INT, qty INT);");
  const std::string draft = validated_draft(200, target_of("existing"));
  proxy_->cut(CutProxy::Cut::CommitAnswerLost);
  const JobEnd end = job_end(start(draft));
  EXPECT_EQ(end.state, R"("failed")");
  EXPECT_NE(end.error.find(R"("kind":"outcomeUnknown")"), std::string::npos) << end.error;
  EXPECT_EQ(end.error.find("empty"), std::string::npos) << end.error;
  EXPECT_EQ(counted(), "200/200\n");

  const std::string refused = "refused: The last import may or may not have been written.";
  EXPECT_EQ(outcome_of(ask("importStart", R"({"draftId":)" + draft + "}")), refused);
  validate(draft);
  EXPECT_EQ(outcome_of(ask("importStart", R"({"draftId":)" + draft + "}")), refused);
  EXPECT_EQ(counted(), "200/200\n");

  const std::string table = R"({"conn":)" + conn_ + R"(,"schema":)" + json_string(live_.schema()) + R"(,"name":)" +
                            json_string(table_);
  ASSERT_EQ(outcome_of(ask("openTable", table + "}")), "ok");
  ASSERT_EQ(outcome_of(ask("page", table + R"(,"offset":0,"limit":50})")), "ok");
  // Having seen the rows, running it again is the owner's choice.
  EXPECT_EQ(job_end(start(draft)).state, R"("completed")");
  EXPECT_EQ(counted(), "400/200\n");
}

// Every socket reset while the tab's session sat idle: the next run fails
// as a whole with no statement run, and the one after opens a new session.
TEST_P(NetworkCutLive, ARunOnASessionResetWhileIdleFailsWithNoStatementRun) {
  ASSERT_EQ(job_end(start_run("SELECT 1")).state, R"("completed")");
  proxy_->reset_open();
  const std::string job = start_run("SELECT 1");
  EXPECT_EQ(job_end(job).state, R"("failed")");
  const Value* ended = wait_job_push("run.ended", job);
  ASSERT_NE(ended, nullptr);
  const std::string summary = json_text(member(member(ended, "data"), "summary"));
  EXPECT_NE(summary.find(R"("statementsRan":0)"), std::string::npos) << summary;
  EXPECT_EQ(job_end(start_run("SELECT 1")).state, R"("completed")");
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkCutLive, ::testing::Values(SqlServer::Postgres, SqlServer::MariaDb),
                         LiveSqlServer::param_name);

class NetworkCutOverSocket : public QuerySocketFixture {};

// A MariaDB server whose connection is reset before its greeting, without
// TLS, was not reached: no certificate is to blame.
TEST_F(NetworkCutOverSocket, AMariaDbGreetingResetReadsAsNotReached) {
  CutProxy proxy(1);
  proxy.cut(CutProxy::Cut::ResetOnAccept);
  const std::string spec = R"({"engine":"mysql","host":"127.0.0.1","port":)" + std::to_string(proxy.port()) +
                           R"(,"user":"owner","database":"shop","ssl":"off","readOnly":false,"tls":{}})";
  const Value tested = ask("testConnection", R"({"spec":)" + spec + R"(,"password":{"kind":"set","value":"pw"}})");
  EXPECT_EQ(outcome_of(tested), "unreachable: Could not reach the server") << json_text(&tested);
  // The client library words a reset during the greeting as a lost
  // connection (system error 104) or, when it comes as the connection is
  // made, as a failed connect with no errno: never as a certificate.
  const std::string hint = json_text(member(member(&tested, "error"), "hint"));
  EXPECT_TRUE(hint == R"("The server closed the connection.")" || hint == "null") << json_text(&tested);
  EXPECT_EQ(json_text(&tested).find("certificate"), std::string::npos) << json_text(&tested);
  EXPECT_GE(proxy.cuts(), 1);
}

// A PostgreSQL peer answering with rows that never end: a page and a
// distinct list stop one row past their LIMIT, and the process id read
// ahead of them at its second row, each closing the connection.
TEST_F(NetworkCutOverSocket, EndlessPostgresRowsAreReadOneRowPastWhatIsUsed) {
  struct Case {
    const char* what;
    const char* endless_at;  // a fragment of the statement answered without end
    const char* method;
    const char* params;
    const char* says;  // in the reply; empty when it may be a page of rows
  };
  const Case cases[] = {
      {"a page", " OFFSET ", "page", R"(,"offset":0,"limit":100})", ""},
      {"a distinct list", "SELECT DISTINCT", "distinct", R"(,"column":"id"})", ""},
      {"the process id ahead of a page", "pg_backend_pid", "page", R"(,"offset":0,"limit":100})",
       "The server sent more rows than the statement can give, so VESK closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto armed = std::make_shared<std::atomic<bool>>(false);
    FakePgServer server([armed, endless_at = std::string(c.endless_at)](const std::string& sql) {
      FakePgServer::Answer answer;
      const auto one = [&](const char* column, const char* value) {
        answer.columns = {column};
        answer.rows = {{std::string(value)}};
        answer.tag = "SELECT 1";
      };
      if (sql == "SELECT pg_backend_pid()") {
        one("pg_backend_pid", "4242");
      } else if (sql.find("server_version") != std::string::npos) {
        one("current_setting", "15.4");
      } else if (sql.find("COUNT(*)") != std::string::npos) {
        one("count", "0");
      } else if (sql.find("AS pk_ordinal") != std::string::npos) {
        answer.columns = {"name", "generated", "udt", "udt_schema", "typtype", "nullable", "pk_ordinal", "plain_table"};
        answer.rows = {{"id", "f", "int4", "pg_catalog", "b", "f", "1", "t"}};
        answer.tag = "SELECT 1";
      } else if (sql.find(" OFFSET ") != std::string::npos || sql.find("SELECT DISTINCT") != std::string::npos) {
        one("id", "7");
      }
      if (armed->load() && sql.find(endless_at) != std::string::npos) answer.endless = true;
      return answer;
    });
    const std::string spec = R"({"engine":"postgres","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                             R"(,"user":"owner","database":"shop","ssl":"off","readOnly":false,"tls":{}})";
    const std::string conn = save_and_connect("Liar", spec);
    const std::string table = R"({"conn":)" + conn + R"(,"schema":"public","name":"items")";
    ASSERT_EQ(outcome_of(ask("openTable", table + "}")), "ok");
    armed->store(true);
    const Value reply = ask(c.method, table + c.params);
    if (*c.says != '\0') {
      EXPECT_NE(json_text(&reply).find(c.says), std::string::npos) << json_text(&reply);
    }
    ASSERT_TRUE(server.wait_endless_end());
    EXPECT_EQ(server.endless_cut_by_client(), 1);
    EXPECT_EQ(server.endless_ran_out(), 0);
  }
}

}  // namespace
}  // namespace vesk::test

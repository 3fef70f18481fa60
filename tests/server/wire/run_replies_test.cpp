// The run, transaction and explain replies as the front end reads them.

#include "server/wire/run_replies.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace json = base::json;

// Writes a record in two ways, through a value tree and straight into a Writer, and expects the
// same text from both before returning it. The tests compare that text with complete literals, so
// a changed key, key order or null shows up as a failure. They cover starting a run, its state and
// snapshot, transaction commands and explain plans.
template <class T>
std::string text_of(const T& record) {
  const std::string text = json::to_string(to_reply_value(record));
  std::string pushed;
  json::Writer w(pushed);
  write_reply_record(w, record);
  EXPECT_EQ(pushed, text);
  return text;
}

// The values are state, pending statements, session open and notice, in that order. The expected
// texts below spell this record out in full, so changing it means changing them too.
const TabTransactionDto kIdle{TransactionStateDto::Idle, 0, false, std::nullopt};

TEST(RunReplies, RunQuery) {
  EXPECT_EQ(text_of(RunQueryResult(run_query::Started{12})), R"({"status":"started","jobId":12})");
  EXPECT_EQ(text_of(RunQueryResult(run_query::NeedsConfirm{{}, {"Run it?", "It changes rows.", "Run", true}})),
            R"({"status":"needsConfirm","dangers":[],"confirm":{"title":"Run it?","description":"It changes rows.",)"
            R"("okText":"Run","danger":true}})");
  EXPECT_EQ(text_of(RunQueryResult(run_query::NeedsParams{{"b", "a"}, {}})),
            R"({"status":"needsParams","names":["b","a"],"remembered":{}})");
  // The names keep the order given, z then a, while the remembered values come out in byte order
  // of their keys. Capital B sorts before small a, giving B, a, z.
  EXPECT_EQ(text_of(RunQueryResult(run_query::NeedsParams{{"z", "a"}, {{"z", "1"}, {"a", "2"}, {"B", "3"}}})),
            R"({"status":"needsParams","names":["z","a"],"remembered":{"B":"3","a":"2","z":"1"}})");
}

TEST(RunReplies, RunStateAndTransactions) {
  EXPECT_EQ(text_of(RunStateResult{false, false, std::nullopt, std::nullopt, kIdle}),
            R"({"running":false,"busy":false,"jobId":null,"run":null,)"
            R"("transaction":{"state":"idle","pendingStatements":0,"sessionOpen":false,"notice":null}})");

  // offline is left unset here and its key must be missing from the text, unlike summary,
  // transaction and seq, which are written as null when unset.
  RunSnapshotDto run;
  run.job_id = 4;
  run.sql = "SELECT 1";
  run.ran_at = 1700000000000;
  run.statements = 1;
  run.warnings = {"w"};
  EXPECT_EQ(text_of(run), R"({"jobId":4,"sql":"SELECT 1","ranAt":1700000000000,"statements":1,"results":[],)"
                          R"("warnings":["w"],"activity":[],"summary":null,"transaction":null,"settled":false,"seq":null})");
  // A set false must still be written: an absent key means unset, not false.
  run.offline = false;
  run.seq = 7;
  EXPECT_EQ(text_of(run), R"({"jobId":4,"sql":"SELECT 1","ranAt":1700000000000,"statements":1,"results":[],)"
                          R"("warnings":["w"],"activity":[],"summary":null,"transaction":null,"settled":false,"seq":7,)"
                          R"("offline":false})");

  // Called by itself, write_offline_field writes null for an unset value, where the whole snapshot
  // above leaves the key out.
  for (const auto& [offline, text] : {std::pair<std::optional<bool>, const char*>{std::nullopt, R"({"offline":null})"},
                                      {true, R"({"offline":true})"}}) {
    std::string written;
    json::Writer w(written);
    TextSink sink(w);
    sink.begin_object(1);
    write_offline_field(sink, offline);
    sink.end_object();
    EXPECT_EQ(written, text);
  }

  EXPECT_EQ(text_of(TransactionStateResult{TabTransactionDto{TransactionStateDto::Failed, 3, true, "n"}, true}),
            R"({"transaction":{"state":"failed","pendingStatements":3,"sessionOpen":true,"notice":"n"},"busy":true})");
  EXPECT_EQ(text_of(StopRunResult{0}), R"({"stopped":0})");

  const auto done = transaction_command_reply(TransactionCommandResult{kIdle, {}});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(json::to_string(*done),
            R"({"transaction":{"state":"idle","pendingStatements":0,"sessionOpen":false,"notice":null},"warnings":[]})");
  // A failure comes in as a bare string and must come out as a refused ErrorDto with the same
  // message.
  const auto refused = transaction_command_reply(std::unexpected(std::string("There is no open transaction.")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ErrorDto::refused("There is no open transaction."));
}

TEST(RunReplies, Explain) {
  explain_reply::Plan plan;
  plan.statement = "SELECT 1";
  plan.native = "Result";
  // The session and error are still unset, and both keys are written as null.
  EXPECT_EQ(text_of(ExplainResult(plan)),
            R"({"status":"plan","statement":"SELECT 1","analyzed":false,"nodes":[],"native":"Result",)"
            R"("session":null,"error":null})");
  plan.analyzed = true;
  // Metrics are a list of name and value pairs in the order given, rows before cost. They are not
  // sorted by key as the remembered parameters are.
  plan.nodes = {PlanNodeDto{0, "Seq Scan", "Reads every row", {{"rows", "10"}, {"cost", "0.5"}}}};
  plan.session = kIdle;
  plan.error = ErrorDto::refused("x");
  EXPECT_EQ(text_of(ExplainResult(plan)),
            R"({"status":"plan","statement":"SELECT 1","analyzed":true,"nodes":[{"depth":0,"title":"Seq Scan",)"
            R"("explanation":"Reads every row","metrics":[{"name":"rows","value":"10"},{"name":"cost","value":"0.5"}]}],)"
            R"("native":"Result","session":{"state":"idle","pendingStatements":0,"sessionOpen":false,"notice":null},)"
            R"("error":{"kind":"refused","message":"x","hint":null,"detail":null}})");
  // This reply writes detail before hint, the reverse of the error object in the plan above.
  EXPECT_EQ(text_of(ExplainResult(explain_reply::NeedsApproval{"DELETE FROM t", "Measuring runs it.", std::nullopt,
                                                                std::nullopt})),
            R"({"status":"needsApproval","statement":"DELETE FROM t","message":"Measuring runs it.","detail":null,)"
            R"("hint":null})");
}

}  // namespace
}  // namespace vesk::server

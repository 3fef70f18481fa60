// The payloads a run posts, as the run code builds them, read back as their
// kind (never `Other`) and written again to the same text.

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/runs/run_words.h"
#include "engine/runs/statement_record.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_payload.h"

namespace vesk::server {
namespace {

namespace json = base::json;
using engine::RunRecord;

// Builds the payloads by driving one shared run record through the engine's own functions, plus
// four parsed from literal text. The test then turns each into a JobPayloadDto, writes it again
// and compares the two texts. Because the record is shared, the order of calls matters: a state
// set on it is there for the payloads built afterwards.
std::vector<json::Value> run_payloads() {
  std::vector<json::Value> payloads;
  engine::SharedRun run = engine::run_record_new(
      9, "SELECT a FROM t WHERE a = 0;\nUPDATE t SET a = 1;\nSELECT x", "",
      {{.text = "SELECT a FROM t WHERE a = 0", .start_line = 1, .end_line = 1},
       {.text = "UPDATE t SET a = 1", .start_line = 2, .end_line = 2},
       {.text = "SELECT x", .start_line = 3, .end_line = 3}},
      core::SqlDialect::Postgres);
  // The first result column has no source and this one has a read-only source, so one rows payload
  // covers both shapes.
  core::ResultColumn from_view{.name = "a", .type_name = "int4", .source = core::ColumnSource{"public", "v", "a"}};
  from_view.read_only_source = true;
  core::VeskError failed(core::ErrorKind::Other, "column \"x\" does not exist");
  failed.server = "ERROR: column \"x\" does not exist";
  failed.line = 3;
  failed.column = 8;
  failed.hint = "Perhaps you meant a.";
  {
    // The statement results are recorded with control_mutex held. The scope ends before
    // add_run_warning and the first summary, which are called with the mutex released.
    std::lock_guard guard(run->control_mutex);
    payloads.push_back(engine::record_statement_result(
        *run,
        engine::RowsResult{.columns = {{.name = "a", .type_name = "int4"}, from_view},
                           .rows = std::make_shared<const engine::HeldRows>(),
                           .capped = false},
        0, 3, 1, 1));
    payloads.push_back(engine::record_statement_result(
        *run, engine::ChangedResult{.command = "UPDATE", .affected = 1234}, 1, 4, 2, 1));
    payloads.push_back(engine::record_statement_result(*run, failed, 2, 1, 3, 1));
    payloads.push_back(engine::record_statement_result(*run, engine::SkippedResult{.reason = 2}, 2, 0, 3, 1));
    payloads.push_back(engine::record_statement_result(*run, engine::DoneResult{.command = "COMMIT"}, 2, 0, 3, 2));
    // Set before the cancelled error is recorded, so that payload is built from a run marked as
    // timed out, while the five before it were not.
    run->control.timed_out = 30;
    payloads.push_back(engine::record_statement_result(
        *run, core::VeskError(core::ErrorKind::Cancelled, "Stopped"), 2, 30000, 3, 1));
  }
  payloads.push_back(engine::add_run_warning(*run, "NOTICE: x"));
  // This summary has no run end and comes before the test sets a tab state; the second one below
  // has both.
  payloads.push_back(engine::run_summary_payload(*run, std::nullopt, "failed"));
  {
    std::lock_guard guard(run->control_mutex);
    run->control.tab_state = engine::TabTransaction{.state = engine::TransactionState::Closed,
                                                    .session_open = false,
                                                    .pending_statements = 0,
                                                    .notice = std::string(engine::closed_session_notice)};
  }
  payloads.push_back(engine::run_summary_payload(
      *run, engine::RunEnd{.stopped_at = 2, .total_ms = 40, .cancelled = true}, "timedOut"));
  for (std::string_view text :
       {R"({"type":"session","phase":"opening"})", R"({"type":"started","statement":0,"ranAt":1700000000000})",
        R"({"type":"extra","statement":1,"count":2})",
        R"({"type":"wrapper","command":"BEGIN","ok":true,"outcomeUnknown":false,"message":"BEGIN done","warning":null})"}) {
    payloads.push_back(*json::parse(text));
  }
  return payloads;
}

TEST(RunPayloadsRoundTrip, EveryRunPayloadReadsBackAsItsKindAndWritesTheSameText) {
  for (const json::Value& payload : run_payloads()) {
    const std::string written = json::to_string(payload);
    const JobPayloadDto read = read_job_payload(payload);
    // Equal text alone would not show that the payload was recognised, so the kind is checked
    // separately.
    EXPECT_FALSE(std::holds_alternative<payload::Other>(read)) << written;
    EXPECT_EQ(json::to_string(to_reply_value(read)), written);
  }
}

}  // namespace
}  // namespace vesk::server

// Job payloads: their wire text, and reading them back (object and
// positional forms, the edge cases, the renaming by job kind), and the job
// list built from the registry's listings.

#include "server/wire/job_payload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/store/job_registry.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_list.h"
#include "server/params/random_params.h"

#include <random>

namespace vesk::server {
namespace {

namespace json = base::json;
using namespace payload;

// Checks job payloads in both directions: records to JSON text, and JSON back to records in object
// or positional form. The two builders and every_kind supply sample payloads, which the round-trip
// and random-change tests share. Fixed cases then mark which inputs are refused, with Other
// standing for whatever can't be read. The last tests follow a stored payload through renaming by
// job kind and into the job list, where the new names are what the reader understands.
StatementHeaderDto header() {
  StatementHeaderDto h;
  h.index = 1;
  h.statement = 2;
  h.set = 0;
  h.start_line = 3;
  h.end_line = 4;
  h.kind = StatementKindDto::Rows;
  // One column has an origin and one has none: the first is written with an "origin" object, the
  // second leaves the member out instead of writing null.
  h.columns = {{"id", "int4", ColumnOriginDto{"public", "t", "id", false}}, {"n", "text", std::nullopt}};
  // The largest 64-bit unsigned number. It would lose its last digits if any step carried it as a
  // double, so the round trip shows that it stays an integer.
  h.row_count = 18446744073709551615ull;
  h.capped = true;
  h.elapsed_ms = 5;
  h.message = "1 row";
  h.footer = "f";
  h.error = RunErrorDto{"other", "m", "p", std::nullopt, true, "h", std::nullopt, 1, 2, 3, 4, 5};
  return h;
}

RunSummaryDto summary() {
  RunSummaryDto s;
  s.total_ms = 9;
  // Negative to show that the time is signed. The fields not set here, such as the stop time and
  // the selection, are written as null.
  s.ran_at = -1;
  s.timeout_secs = 30;
  s.statements_ran = 2;
  s.footer = "done";
  s.finished = "Finished";
  s.changes_catalog = true;
  return s;
}

// One payload of every kind.
std::vector<JobPayloadDto> every_kind() {
  // Both the round-trip test and the random-change test loop over this list, so a new payload kind
  // is covered by them only once it is added here. Started and Summary appear twice to cover their
  // optional part both present and empty.
  return {
      Session{"ready"},
      Started{3, std::nullopt},
      Started{3, -1700000000000},
      Statement{1, header()},
      Extra{1, 4294967295u},
      Warning{"w"},
      Wrapper{"COMMIT", true, false, "Committed", std::nullopt},
      Summary{"completed", summary(), TabTransactionDto{TransactionStateDto::Open, 2, true, "n"}},
      Summary{"failed", summary(), std::nullopt},
      Rows{7, 1, 100, 50, false},
      Count{3, 1, 250},
      Progress{10},
      Exported{10, 2048, "/tmp/x.csv"},
      Notice{"note"},
      ImportProgress{5, 9},
      Imported{5, "ok", TableRefDto{"public", "t"}, true},
      Retargeted{TableRefDto{"s", "n"}, false, true, "m"},
      BackupStarted{"backup", "pg_dump", "/b", "Started"},
      BackupProgress{10},
      BackupExited{"pg_dump", "signal", std::nullopt, 15},
      BackupDone{"restore", "Done", "/b", std::nullopt},
      Other{},
  };
}

std::string text_of(const JobPayloadDto& p) { return json::to_string(to_reply_value(p)); }

// Pins which empty optionals vanish and which become null. Started without a time has no "ranAt",
// whereas BackupExited always writes both "code" and "signal", and BackupDone writes "bytes" as
// null.
TEST(JobPayload, WireTexts) {
  EXPECT_EQ(text_of(Started{3, std::nullopt}), R"({"type":"started","statement":3})");
  EXPECT_EQ(text_of(Started{3, -5}), R"({"type":"started","statement":3,"ranAt":-5})");
  EXPECT_EQ(text_of(BackupExited{"pg_dump", "success", 0, std::nullopt}),
            R"({"type":"backupExited","tool":"pg_dump","status":"success","code":0,"signal":null})");
  EXPECT_EQ(text_of(BackupDone{"backup", "m", "/p", std::nullopt}),
            R"({"type":"backupDone","operation":"backup","message":"m","path":"/p","bytes":null})");
  EXPECT_EQ(text_of(Wrapper{"BEGIN", false, true, "m", std::nullopt}),
            R"({"type":"wrapper","command":"BEGIN","ok":false,"outcomeUnknown":true,"message":"m","warning":null})");
  EXPECT_EQ(text_of(Other{}), R"({"type":"other"})");
  EXPECT_EQ(text_of(Imported{1, "m", TableRefDto{"s", "t"}, false}),
            R"({"type":"imported","rows":1,"message":"m","table":{"schema":"s","name":"t"},"created":false})");
  EXPECT_EQ(text_of(Summary{"failed", summary(), std::nullopt}),
            R"({"type":"summary","outcome":"failed","summary":{"totalMs":9,"ranAt":-1,"stoppedAt":null,)"
            R"("cancelled":false,"timedOut":false,"timeoutSecs":30,"statementsRan":2,"footer":"done",)"
            R"("finished":"Finished","stoppedAtLine":null,"selected":null,"changesCatalog":true},"transaction":null})");
  EXPECT_EQ(text_of(Statement{1, header()}),
            R"({"type":"statement","index":1,"result":{"index":1,"statement":2,"set":0,"startLine":3,"endLine":4,)"
            R"("kind":"rows","columns":[{"name":"id","typeName":"int4","origin":{"schema":"public","table":"t",)"
            R"("column":"id","view":false}},{"name":"n","typeName":"text"}],"rowCount":18446744073709551615,)"
            R"("capped":true,"elapsedMs":5,"message":"1 row","footer":"f","command":null,"affected":null,)"
            R"("error":{"kind":"other","message":"m","primary":"p","secondary":null,"monospace":true,"hint":"h",)"
            R"("detail":null,"line":1,"column":2,"length":3,"columnUtf16":4,"lengthUtf16":5},"skipped":null,)"
            R"("emptyTable":null}})");
}

// The positional form of a written payload: the tag, then the values in order.
json::Value positional(const json::Value& object) {
  // Relies on the object keeping its members in written order, with the tag first. Count{3, 1,
  // 250} becomes ["count",3,1,250]. Only the outer object is flattened; a nested table or summary
  // stays an object.
  json::Array array;
  for (const json::Member& m : object.as_object()) array.push_back(m.value);
  return json::Value(std::move(array));
}

// A Started without a time becomes just ["started",3] in positional form and must still read back
// equal, so a left-out trailing optional is accepted there.
TEST(JobPayload, EveryKindReadsBackInBothForms) {
  for (const JobPayloadDto& p : every_kind()) {
    const json::Value written = to_reply_value(p);
    EXPECT_EQ(read_job_payload(written), p) << json::to_string(written);
    EXPECT_EQ(read_job_payload(positional(written)), p) << json::to_string(positional(written));
    // Writing straight to text must give the same characters as building a value first, since the
    // two paths are separate calls that have to agree.
    std::string text;
    json::Writer w(text);
    write_reply_record(w, p);
    EXPECT_EQ(text, json::to_string(written));
  }
}

TEST(JobPayload, ReadingBackRefusesWhatTheWritersNeverMake) {
  struct Case {
    const char* payload;
    bool other;  // read as `Other`: refused, or the "other" kind itself
  };
  // Unknown outer members are ignored and the tag may stand anywhere, but its case must match and
  // a doubled member is refused. Positional input needs the exact length, so "count" fails with
  // three or five entries. Integers must be written as such: 5.0 and 1e3 are refused despite being
  // whole, and 4294967296 is one past the 32-bit limit. Nested records differ: an extra member is
  // refused in a table reference but accepted in a statement result, and "columns" must be there
  // even when empty.
  const Case cases[] = {
      {R"({"type":"rows","run":1,"index":0,"loaded":5,"added":5,"capped":false,"seq":9})", false},
      {R"({"run":1,"type":"count","index":0,"total":5})", false},
      {R"({"type":"progress"})", true},
      {R"({"type":"Progress","rows":1})", true},
      {R"({"type":1,"rows":1})", true},
      {R"({"type":null})", true},
      {R"(["count",3,1,250])", false},
      {R"(["count",3,1])", true},
      {R"(["count",3,1,250,4])", true},
      {R"("count")", true},
      {"5", true},
      {"null", true},
      {R"({"type":"started","statement":1})", false},
      {R"({"type":"started","statement":1,"ranAt":null})", false},
      {R"({"type":"started","statement":1,"ranAt":1.5})", true},
      {R"({"type":"started","statement":1,"ranAt":1e3})", true},
      {R"({"type":"started","statement":1,"ranAt":-1})", false},
      {R"({"type":"started","statement":5.0})", true},
      {R"({"type":"started","statement":4294967296})", true},
      {R"({"type":"started","statement":-1})", true},
      {R"({"type":"backupExited","tool":"t","status":"s","code":null,"signal":15})", false},
      {R"({"type":"backupExited","tool":"t","code":-1,"signal":null})", true},
      {R"({"type":"other","anything":[1,{}]})", true},
      {R"(["other",1])", true},
      {R"({"type":"imported","rows":1,"message":"m","table":{"schema":"s","name":"n","x":1},"created":true})", true},
      {R"({"type":"imported","rows":1,"message":"m","table":["s","n"],"created":true})", false},
      {R"({"type":"rows","run":1,"index":0,"loaded":5,"added":5,"capped":false,"run":2})", true},
      {R"({"type":"summary","outcome":"o","summary":{"totalMs":1,"ranAt":1,"cancelled":false,"timedOut":false,)"
       R"("statementsRan":1,"footer":"f","finished":"x","changesCatalog":false},"transaction":{"state":"Open",)"
       R"("pendingStatements":0,"sessionOpen":false}})",
       true},
      {R"({"type":"statement","index":0,"result":{"index":0,"statement":0,"set":0,"startLine":0,"endLine":0,)"
       R"("kind":"done","columns":[],"rowCount":0,"capped":false,"elapsedMs":0,"message":"","footer":"","x":1}})",
       false},
      {R"({"type":"statement","index":0,"result":{"index":0,"statement":0,"set":0,"startLine":0,"endLine":0,)"
       R"("kind":"done","rowCount":0,"capped":false,"elapsedMs":0,"message":"","footer":""}})",
       true},
      {R"({"type":"statement","index":0,"result":[0,0,0,0,0,"done",[["id","int4"]],0,false,0,"","",null,null,null,null,null]})",
       false},
  };
  for (const Case& c : cases) {
    // The parse result is used without a check, so each payload in the table must be valid JSON,
    // including the refused ones. What is refused here is the shape, not the syntax.
    const JobPayloadDto read = read_job_payload(*json::parse(c.payload));
    EXPECT_EQ(std::holds_alternative<Other>(read), c.other) << c.payload;
  }
  // The loop compares only the kind; this also checks that positional values land in the right
  // fields.
  const JobPayloadDto count = read_job_payload(*json::parse(R"(["count",3,1,250])"));
  EXPECT_EQ(count, JobPayloadDto(Count{3, 1, 250}));
}

// Payloads with one member (or one positional value) replaced at random:
// both reading modes agree on each.
TEST(JobPayload, ReadingModesAgreeOnChangedPayloads) {
  // The fixed seed makes each run produce the same changes, so a failure can be repeated.
  std::mt19937 rng(11);
  for (const JobPayloadDto& p : every_kind()) {
    // Odd rounds change the positional form and even rounds the object form, giving 30 of each per
    // payload.
    for (int round = 0; round < 60; ++round) {
      json::Value changed = round % 2 ? positional(to_reply_value(p)) : to_reply_value(p);
      std::vector<std::uint8_t> bytes(24);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      params::testing::ByteSource in(bytes);
      // Empty containers are skipped because there would be no entry to pick. The pick covers the
      // tag as well, so a payload may turn into an unknown kind, and both modes must then agree on
      // that too.
      if (json::Object* o = changed.if_object(); o && !o->empty()) {
        (o->begin() + in.below(o->size()))->value = params::testing::random_value(in, 2);
      } else if (json::Array* a = changed.if_array(); a && !a->empty()) {
        (*a)[in.below(a->size())] = params::testing::random_value(in, 2);
      }
      // The same changed value is tried by both routes, and the payload is printed on failure
      // because it can't be told from the loop counters alone.
      for (const json::Route route : {json::Route::Direct, json::Route::Held}) {
        EXPECT_EQ(params::testing::modes_disagree<JobPayloadDto>(changed, route), "") << json::to_string(changed);
      }
    }
  }
}

// Stored tags are shared between job kinds: "progress" carries bytes for a backup, done and total
// for an import, and rows for an export. The job kind therefore has to pick the listed name before
// the reader sees the payload; otherwise the backup's "progress" would be read as a row count it
// doesn't have.
TEST(JobPayload, RenamedByJobKindBeforeReadingBack) {
  using Tag = engine::JobKind::Tag;
  struct Case {
    Tag kind;
    const char* stored;
    const char* listed;
  };
  // Renaming looks at the kind and tag, not at the members. An import's "progress" holding only
  // "rows" is taken as import progress, lacks "done" and "total", and so is listed as "other".
  // Export and run payloads keep their tags.
  const Case cases[] = {
      {Tag::Backup, R"({"type":"progress","bytes":10})", R"({"type":"backupProgress","bytes":10})"},
      {Tag::Restore, R"({"type":"exited","tool":"t","status":"failed","code":1,"signal":null})",
       R"({"type":"backupExited","tool":"t","status":"failed","code":1,"signal":null})"},
      {Tag::Backup, R"({"type":"started","operation":"backup","tool":"t","path":"p","message":"m"})",
       R"({"type":"backupStarted","operation":"backup","tool":"t","path":"p","message":"m"})"},
      {Tag::Restore, R"({"type":"done","operation":"restore","message":"m","path":"p","bytes":3})",
       R"({"type":"backupDone","operation":"restore","message":"m","path":"p","bytes":3})"},
      {Tag::Import, R"({"type":"progress","done":5,"total":9})", R"({"type":"importProgress","done":5,"total":9})"},
      {Tag::Export, R"({"type":"progress","rows":4})", R"({"type":"progress","rows":4})"},
      {Tag::Import, R"({"type":"progress","rows":4})", R"({"type":"other"})"},
      {Tag::Run, R"({"type":"started","statement":0})", R"({"type":"started","statement":0})"},
  };
  for (const Case& c : cases) {
    const json::Value stored = *json::parse(c.stored);
    EXPECT_EQ(text_of(job_payload_type(engine::JobKind{c.kind, {}}, stored)), c.listed) << c.stored;
    // The stored payload must be left as it was, with its old tag, so it is compared with a fresh
    // parse of the same text.
    EXPECT_EQ(json::to_string(stored), json::to_string(*json::parse(c.stored)));
  }
}

// The listings go in with ids 9, 2 and 5 and are expected as 2, 5 and 9, so the list is ordered by
// job id and not by the order given.
TEST(JobPayload, JobList) {
  EXPECT_EQ(json::to_string(to_reply_value(list_jobs_result({}))), R"({"jobs":[]})");

  engine::JobListing backup;
  backup.job_id = 9;
  backup.kind = engine::JobKind{engine::JobKind::Tag::Backup, {}};
  backup.scope.saved = "c1";
  backup.elapsed = std::chrono::milliseconds(1500);
  // Stored under the short tag; the expected "backupProgress" shows that building the list applies
  // the renaming by job kind.
  backup.last_payload = *json::parse(R"({"type":"progress","bytes":10})");
  backup.seq = 4;
  engine::JobListing tool;
  tool.job_id = 2;
  // A tool job is listed under its own name, "countAll", rather than under a general word for
  // tools.
  tool.kind = engine::JobKind::tool("countAll");
  tool.scope.conn = 3;
  tool.scope.tab = 8;
  tool.cancel_requested = true;
  // The longest duration must convert without overflow. With a clock counting nanoseconds in 64
  // bits, 9223372036854775807 ns divided by 1000000 gives the expected 9223372036854 ms, with the
  // remainder dropped.
  tool.elapsed = std::chrono::steady_clock::duration::max();
  engine::JobListing unreadable;
  unreadable.job_id = 5;
  // An unknown payload is listed as {"type":"other"}, which stays distinct from the null of a job
  // without any payload, like the tool job above. The kind is left at its default, which is listed
  // as "run".
  unreadable.last_payload = *json::parse(R"({"type":"mystery"})");

  EXPECT_EQ(json::to_string(to_reply_value(list_jobs_result({backup, tool, unreadable}))),
            R"({"jobs":[{"jobId":2,"kind":"countAll","scope":{"conn":3,"saved":null,"tab":8},)"
            R"("elapsedMs":9223372036854,"cancelRequested":true,"lastProgress":null,"seq":0},)"
            R"({"jobId":5,"kind":"run","scope":{"conn":null,"saved":null,"tab":null},"elapsedMs":0,)"
            R"("cancelRequested":false,"lastProgress":{"type":"other"},"seq":0},)"
            R"({"jobId":9,"kind":"backup","scope":{"conn":null,"saved":"c1","tab":null},"elapsedMs":1500,)"
            R"("cancelRequested":false,"lastProgress":{"type":"backupProgress","bytes":10},"seq":4}]})");
  EXPECT_EQ(json::to_string(to_reply_value(CloseSessionResult{2, true, false})),
            R"({"jobsCancelled":2,"sessionClosed":true,"rolledBack":false})");
}

}  // namespace
}  // namespace vesk::server

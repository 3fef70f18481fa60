// The job, run, history, agent and tunnel payloads byte for byte, with the
// choices between null and a left-out key; and the approval's grant word,
// which the approval list writes with the same function.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/error/vesk_error.h"
#include "engine/store/job_registry.h"
#include "server/wire/agent_events.h"
#include "base/json/writer.h"
#include "server/wire/agent_replies.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/settings_replies.h"
#include "server/wire/job_events.h"
#include "server/wire/push_frame.h"

namespace vesk::server {
namespace {

// Writes an event into a complete push frame and cuts out its data, so the tests here can compare
// payloads without repeating scope and event name. The large table covers payloads with and
// without their optional parts, which shows where an absent value becomes null and where its key
// disappears. The last test sets the same records side by side as events and as replies.
// approval() builds the request that both tests use, with the grant as its one variable part.
std::string data_of(PushEvent event) {
  const std::string text = write_push_frame(PushFrame{"s", std::move(event)});
  const std::string data = R"("data":)";
  // The first match is the frame's own key, even for a job's progress, whose payload has a "data"
  // key inside. The final 1 drops the brace that closes the frame. For a keymap event the frame
  // has 40 characters and the key starts at 30, so 40 - 30 - 7 - 1 leaves the 2 characters of the
  // empty object at position 37.
  return text.substr(text.find(data) + data.size(), text.size() - text.find(data) - data.size() - 1);
}

ApprovalDto approval(bool writes) {
  // The query summary, the concerns and the confirm word stay unset; a test that wants them fills
  // them in afterwards.
  ApprovalDto request;
  request.id = 4;
  request.session_id = "s1";
  request.client = "claude";
  request.connection_id = "c1";
  request.connection_name = "Orders";
  request.env = engine::Environment::Prod;
  request.tool = "run_write";
  request.reason = "fix";
  request.statements = {"DELETE FROM t"};
  // One danger with a table and one without, so the expected text shows that the keys depend on
  // the kind.
  request.dangers = {UnboundedDanger{"DELETE", "t"}, OpaqueDanger{"CALL"}};
  // The word comes from approval_grant and not from a literal, so the tests exercise the function
  // itself: false gives "reads" and true gives "writes".
  request.grant = approval_grant(writes);
  // A negative time shows that the value is written as a signed number.
  request.asked_at = -1;
  request.expires_at = 30;
  return request;
}

TEST(PushPayloads, ByteForByte) {
  // The source and the agent's client are not set. The expected text shows what that means: the
  // source is "you" and the client is null.
  HistoryEntryDto history;
  history.id = 3;
  history.connection_id = "c1";
  history.connection_name = "Orders";
  history.env = engine::Environment::Local;
  history.title = "t";
  history.sql = "UPDATE t SET a = 1";
  history.kind = engine::HistoryKind::Change;
  history.status = engine::HistoryStatus::Error;
  history.error_line = 2;
  // Zero rows is a result of its own and has to appear as 0, not as null.
  history.rows = 0;
  history.ms = 15;
  history.ran_at = 99;
  history.table = "t";
  history.repeats = 2;
  history.database = "shop";

  // Starts from the writing form and adds the three optional parts. Without them the summary and
  // the concerns have no key at all, while the confirm word is written as null.
  ApprovalDto asked = approval(true);
  asked.query_summary = "Deletes rows";
  asked.query_concerns = std::vector<std::string>{"No WHERE"};
  asked.confirm_word = "orders";

  // Most members keep their defaults, so the expected row shows which of them are empty strings,
  // which are zero and which are null.
  AgentActivityDto activity;
  activity.id = 1;
  activity.at = 2;
  activity.env = engine::Environment::Qa;
  // The largest 64-bit unsigned value, to show that a row count is written exactly.
  activity.rows = 18446744073709551615ULL;

  struct Case {
    // Used as the trace, because the payload alone does not say which choice a case is about.
    const char* name;
    PushEvent event;
    std::string data;
  };
  // Absent values take two forms: run.started leaves out "ranAt", whereas run.wrapper and
  // run.ended write null for the warning and the summary. The job outcomes are tagged by "state",
  // and the failed one adds an error. Default-constructed payloads fix the empty state of a table,
  // a workspace and a tunnel list. Among the column widths, NaN has no JSON number and becomes
  // null, 120 keeps its ".0", and the float 0.1 is written as 0.1 without the digits that widening
  // it to a double would bring out.
  const Case cases[] = {
      {"a job without scope writes three nulls", push::JobStarted{1, 0, "countAll", JobScopeDto{}},
       R"({"jobId":1,"seq":0,"kind":"countAll","scope":{"conn":null,"saved":null,"tab":null}})"},
      {"an unreadable payload is other", push::JobProgress{1, 1, payload::Other{}},
       R"({"jobId":1,"seq":1,"data":{"type":"other"}})"},
      {"a failed job carries its error",
       push::JobEnded{1, 2, job_outcome_dto(engine::JobOutcome::failed(core::VeskError::other("Disk full")))},
       R"({"jobId":1,"seq":2,"outcome":{"state":"failed","error":{"kind":"other","message":"Disk full","hint":null,"detail":null}}})"},
      {"a cancelled job", push::JobEnded{1, 2, job_outcome_dto(engine::JobOutcome::cancelled())},
       R"({"jobId":1,"seq":2,"outcome":{"state":"cancelled"}})"},
      {"a timed-out job", push::JobEnded{1, 2, job_outcome_dto(engine::JobOutcome::timed_out())},
       R"({"jobId":1,"seq":2,"outcome":{"state":"timedOut"}})"},
      {"run.session", push::RunSession{1, 1, "opening"}, R"({"jobId":1,"seq":1,"phase":"opening"})"},
      {"run.started without a start time", push::RunStarted{1, 1, 0, std::nullopt},
       R"({"jobId":1,"seq":1,"statement":0})"},
      {"run.started with one", push::RunStarted{1, 1, 4294967295U, -5},
       R"({"jobId":1,"seq":1,"statement":4294967295,"ranAt":-5})"},
      {"run.warning", push::RunWarning{1, 1, "a \"b\"\n"}, R"({"jobId":1,"seq":1,"message":"a \"b\"\n"})"},
      {"run.extra", push::RunExtra{1, 1, 2, 3}, R"({"jobId":1,"seq":1,"statement":2,"count":3})"},
      {"run.wrapper without a warning", push::RunWrapper{1, 1, "COMMIT", true, false, "Committed", std::nullopt},
       R"({"jobId":1,"seq":1,"command":"COMMIT","ok":true,"outcomeUnknown":false,"message":"Committed","warning":null})"},
      {"run.ended without summary, with a transaction",
       push::RunEnded{1, 3, job_outcome::TimedOut{}, true, std::nullopt,
                      TabTransactionDto{TransactionStateDto::Open, 2, true, std::nullopt}},
       R"({"jobId":1,"seq":3,"outcome":{"state":"timedOut"},"timedOut":true,"summary":null,)"
       R"("transaction":{"state":"open","pendingStatements":2,"sessionOpen":true,"notice":null}})"},
      {"history.added of the owner, with a database", push::HistoryAdded{history},
       R"({"id":3,"connectionId":"c1","connectionName":"Orders","env":"local","title":"t","sql":"UPDATE t SET a = 1",)"
       R"("kind":"change","status":"error","errorLine":2,"rows":0,"ms":15,"ranAt":99,"table":"t","repeats":2,)"
       R"("source":"you","agentClient":null,"database":"shop"})"},
      {"an approval without summary and concerns", push::AgentApprovalRequested{approval(false)},
       R"({"id":4,"sessionId":"s1","client":"claude","connectionId":"c1","connectionName":"Orders","env":"prod",)"
       R"("tool":"run_write","reason":"fix","statements":["DELETE FROM t"],)"
       R"("dangers":[{"kind":"unbounded","command":"DELETE","table":"t"},{"kind":"opaque","command":"CALL"}],)"
       R"("grant":"reads","askedAt":-1,"expiresAt":30,"confirmWord":null})"},
      {"an approval with all", push::AgentApprovalRequested{asked},
       R"({"id":4,"sessionId":"s1","client":"claude","connectionId":"c1","connectionName":"Orders","env":"prod",)"
       R"("tool":"run_write","reason":"fix","querySummary":"Deletes rows","queryConcerns":["No WHERE"],)"
       R"("statements":["DELETE FROM t"],)"
       R"("dangers":[{"kind":"unbounded","command":"DELETE","table":"t"},{"kind":"opaque","command":"CALL"}],)"
       R"("grant":"writes","askedAt":-1,"expiresAt":30,"confirmWord":"orders"})"},
      {"an approval answered", push::AgentApprovalResolved{4, ApprovalOutcomeDto::Denied},
       R"({"id":4,"outcome":"denied"})"},
      {"an activity row without its optional parts", push::AgentActivityAdded{activity},
       R"({"id":1,"at":2,"sessionId":"","client":"","connectionId":"","connectionName":"","env":"qa","tool":"",)"
       R"("reason":"","sql":"","outcome":"","words":"","rows":18446744073709551615,"ms":0,"historyId":null,)"
       R"("resultId":null,"resultHeld":false,"verb":null,"target":null})"},
      {"a table without staged edits", push::Changes{},
       R"({"rev":0,"staged":[],"inserts":[],"deletes":[],"saveState":{"state":"idle"},"canUndo":false,)"
       R"("canRedo":false,"counts":{"updated":0,"inserted":0,"deleted":0},"access":"unavailable",)"
       R"("outcomeUnknown":false,"schemaConflict":false})"},
      {"a grid's layout and widths, one of them not finite",
       push::View{ColumnViewDto{engine::ColumnLayout{{"id", "note"}, {"note"}, 1},
                                {120.0F, std::numeric_limits<float>::quiet_NaN(), 0.1F}}},
       R"({"layout":{"order":["id","note"],"hidden":["note"],"frozen":1},"widths":[120.0,null,0.1]})"},
      {"a workspace without an active tab or back label", push::Workspace{},
       R"({"rev":0,"tabs":[],"active":null,"preview":null,"canBack":false,"canForward":false,"canReopen":false})"},
      {"an empty tunnel list", push::Tunnels{},
       R"({"revision":0,"serviceRunning":false,"items":[],"setupPrompt":"","cliCommand":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(data_of(c.event), c.data);
  }
  // An activity update is the same record under its own name.
  EXPECT_EQ(data_of(push::AgentActivityUpdated{activity}), data_of(push::AgentActivityAdded{activity}));
  // data_of cuts the event name away, so the comparison above could not notice an update sent
  // under the wrong name. The start of the whole frame settles that.
  EXPECT_TRUE(write_push_frame(PushFrame{"agent", push::AgentActivityUpdated{activity}})
                  .starts_with(R"({"scope":"agent","event":"agent.activityUpdated","data":{)"));
}

// The front end matches an approval event against the approval list, so
// both write the same record the same way; the settings and preferences
// events are the replies of "getSettings" and "getPrefs".
TEST(PushPayloads, EventsWriteWhatTheirRepliesWrite) {
  for (const bool writes : {false, true}) {
    // The list holds a single approval, so its text is that record inside the "items" wrapper and
    // nothing more.
    const std::string listed = base::json::to_string(to_reply_value(PendingApprovalsResult{{approval(writes)}}));
    const std::string pushed = data_of(push::AgentApprovalRequested{approval(writes)});
    // The two sides are made differently, one through a reply value and the other by
    // write_push_frame, so a changed key or order on one side alone shows up here.
    EXPECT_EQ(listed, R"({"items":[)" + pushed + "]}");
    // Equal texts could still carry the same wrong word. This ties the grant to the flag that was
    // passed in.
    EXPECT_NE(pushed.find(writes ? R"("grant":"writes")" : R"("grant":"reads")"), std::string::npos);
  }
  engine::Settings settings;
  // The quote makes the two sides agree on escaping as well as on keys.
  settings.general.last_connection_id = "c\"1";
  // The event wraps the very result type that the reply uses, revision included, so 42 has to
  // appear in both texts.
  EXPECT_EQ(data_of(push::Settings{SettingsResult{42, settings}}),
            base::json::to_string(to_reply_value(SettingsResult{42, settings})));
  engine::UiPrefs prefs;
  // Inserted as b, then a, so that a difference in the order of the groups between event and reply
  // would be visible.
  prefs.groups["b"] = engine::GroupMeta{};
  prefs.groups["a"] = engine::GroupMeta{};
  EXPECT_EQ(data_of(push::Prefs{PrefsResult{7, prefs}}), base::json::to_string(to_reply_value(PrefsResult{7, prefs})));
}

}  // namespace
}  // namespace vesk::server

// Requests through the real server's "/ws": the decoder's refusals, and one
// bad-params row for every method, proving each method reads its own record.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/parse.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "e2e/ui_server_process.h"
#include "support/ws_client.h"

namespace {

using vesk::test::encoded;
using vesk::test::UiServerProcess;
using vesk::test::web_token;

// Checks the server's request decoder with tables of method, params and expected text. One server
// process is shared by the whole suite, while every test opens a WebSocket session of its own. The
// ask method sends one request, reads one reply and folds it into a single string, which a test
// compares with text put together by the helpers bad and at. Requests run strictly one after
// another, so a reply always belongs to the request just sent, and the id in it is checked to
// prove that.
class UiDispatchOverSocket : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the process is started a
  // single time. Anything the server keeps between requests therefore carries over from one test
  // to the next.
  static void SetUpTestSuite() { server_ = new UiServerProcess(); }
  static void TearDownTestSuite() {
    // The process is stopped while its object still exists; the pointer is cleared last, so that
    // nothing can reach the deleted object through it.
    server_->stop();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Needs the server from SetUpTestSuite, as the port is read from it. GoogleTest builds a new
    // fixture for each test, so the session is new as well and closes with the fixture. The token
    // goes through encoded because it becomes part of a URL query.
    client_ = std::make_unique<vesk::test::WsClient>(server_->port(), "/ws?token=" + encoded(web_token));
  }

  // Sends one request (`params` left out when empty) and gives "kind: message"
  // of its error, or "ok" for a reply without one.
  std::string ask(std::string_view method, std::string_view params) {
    // Incremented before use, so the first request of a test has id 1. No id repeats within a
    // session, which lets the check below tell this reply from an earlier one.
    const std::uint64_t id = ++next_id_;
    // The frame is joined as plain text and nothing is escaped: the method must need no JSON
    // escaping and the params must already be JSON. As the first request of a test, ask("lock",
    // R"({"conn":1})") sends {"id":1,"method":"lock","params":{"conn":1}}.
    std::string frame = R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + '"';
    // An empty string and the text "null" are different requests: the first sends no params
    // member, the second sends one whose value is null. The tables use both, since a method may
    // accept one and refuse the other.
    if (!params.empty()) frame += R"(,"params":)" + std::string(params);
    frame += '}';
    client_->send_text(frame);
    // The next text frame is taken as the reply, without looking further for a matching id. A
    // frame that answers something else is reported by the id check below.
    const auto reply_text = client_->read_text();
    // The results in parentheses can't equal an expected value, because those are either "ok" or
    // start with "badRequest: ". A broken exchange thus fails its row and shows the cause in the
    // failure text.
    if (!reply_text) return "(no reply)";
    auto reply = vesk::base::json::parse(*reply_text);
    if (!reply || !reply->is_object()) return "(not JSON: " + *reply_text + ")";
    const auto& object = reply->as_object();
    const auto* id_value = object.find("id");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this method
    // returns a string. The id is compared in its JSON form, so a reply that sent the number back
    // as a quoted string would fail here. The null test comes first and guards the dereference.
    EXPECT_TRUE(id_value && vesk::base::json::to_string(*id_value) == std::to_string(id)) << *reply_text;
    const auto* error = object.find("error");
    // An error member that is absent, or is something other than an object, such as null, counts
    // as success. The result itself isn't looked at, so "ok" says that the request got past the
    // decoder without an error, not that its answer is right.
    if (!error || !error->is_object()) return "ok";
    const auto* kind = error->as_object().find("kind");
    const auto* message = error->as_object().find("message");
    if (!kind || !message || !kind->is_string() || !message->is_string()) return "(odd error: " + *reply_text + ")";
    // The kind and the message are joined with ": ", and bad below builds its text in the same
    // form. A change to the separator here has to be made there too.
    return std::string(kind->as_string()) + ": " + std::string(message->as_string());
  }

  // Static because SetUpTestSuite and TearDownTestSuite run when no fixture object exists. It is
  // owned by hand: created in the one and deleted in the other.
  static UiServerProcess* server_;
  std::unique_ptr<vesk::test::WsClient> client_;
  std::uint64_t next_id_ = 0;
};

UiServerProcess* UiDispatchOverSocket::server_ = nullptr;

// The two views must point at text that outlives the row, which the string literals in the tables
// do. The expected text is an owning string since bad and at build it at run time, and a view of
// their temporary result would dangle.
struct Row {
  std::string_view method;
  std::string_view params;  // empty: no params member
  std::string expected;
};

// The wording for a refusal that names no key, unlike the text from at. It is matched in full, so
// it must stay equal to the server's message to the letter.
constexpr std::string_view shape = "the params are missing a field or have the wrong shape";

// The part before the first ": " is the error's kind, the rest its message. For listTables with
// the fault "missing field `conn`" this gives "badRequest: Bad params for listTables: missing
// field `conn`".
std::string bad(std::string_view method, std::string_view fault) {
  return "badRequest: Bad params for " + std::string(method) + ": " + std::string(fault);
}

// The path leads from the params to the failing value, with dots between members and zero-based
// indexes in brackets: "items[2].key" is the key of the third item.
std::string at(std::string_view method, std::string_view path) {
  return bad(method, "`" + std::string(path) + "` is missing, unknown or has the wrong type");
}

// Method names are matched with case, so ListConnections is unknown while listConnections is
// answered. The two listTables rows show that an empty object and null are refused with different
// texts: one lacks a field, the other isn't a record at all.
TEST_F(UiDispatchOverSocket, DecoderRefusalsComeBeforeTheMethods) {
  const Row rows[] = {
      {"noSuchMethod", "{}", "badRequest: Unknown method noSuchMethod"},
      {"ListConnections", "", "badRequest: Unknown method ListConnections"},
      {"listTables", "{}", bad("listTables", "missing field `conn`")},
      {"listTables", "null", bad("listTables", "invalid type: null, expected struct ListTablesParams")},
      {"importTunnels", R"({"text":5})", at("importTunnels", "text")},
      {"importTunnels", R"({"text":"t","dryRun":null})", bad("importTunnels", shape)},
      {"saveConnection", R"({"connection":{},"password":null})", at("saveConnection", "connection")},
      // No params, null params and junk params of a method without params
      // all reach the method.
      {"listConnections", "", "ok"},
      {"listConnections", "null", "ok"},
      {"listConnections", R"([1,{"x":2}])", "ok"},
      {"lock", R"({"conn":1})", "ok"},
      {"savedQueries", "", "ok"},
      {"processes", R"({"conn":1})", "ok"},
      // importableConnections reads null and no params as {}.
      {"importableConnections", "null", "ok"},
      {"importableConnections", "", "ok"},
      {"savedQueryTarget", "{}", "ok"},
      {"savedQueryTarget", "null", bad("savedQueryTarget", shape)},
  };
  // EXPECT_EQ goes on after a mismatch, so one run reports all failing rows. They share this
  // source line, so the method and params are printed to tell them apart.
  for (const Row& row : rows) EXPECT_EQ(ask(row.method, row.params), row.expected) << row.method << " " << row.params;
}

// Every method with a plain-form record: a number where its record belongs
// names the record the method reads.
TEST_F(UiDispatchOverSocket, EachPlainFormMethodReadsItsRecord) {
  // Each pair holds a method and the record name expected in its refusal. Several methods share a
  // record, such as TableParams, so a row proves which record is read, not that it belongs to that
  // method alone.
  const std::pair<std::string_view, std::string_view> methods[] = {
      {"controlTunnel", "TunnelControlParams"}, {"connect", "ConnectParams"}, {"listTables", "ListTablesParams"},
      {"openTable", "OpenTableParams"}, {"page", "PageParams"}, {"getChanges", "TableParams"},
      {"refresh", "TableParams"}, {"forgetTable", "TableParams"}, {"stageCell", "Raw"},
      {"stageJson", "StageJsonParams"}, {"discardRow", "KeyParams"}, {"addInsert", "TableParams"},
      {"setInsertCell", "SetInsertCellParams"}, {"dropInsert", "InsertIdParams"}, {"deleteRows", "DeleteRowsParams"},
      {"duplicateRows", "DuplicateRowsParams"}, {"keepRow", "KeyParams"}, {"undo", "TableParams"},
      {"redo", "TableParams"}, {"discardAll", "TableParams"}, {"reviewSql", "TableParams"},
      {"copyChanges", "CopyChangesParams"}, {"resolveClash", "ResolveClashParams"}, {"save", "TableParams"},
      {"unlock", "ConnParams"}, {"lock", "ConnParams"}, {"count", "CountParams"}, {"distinct", "DistinctParams"},
      {"cell", "CellParams"}, {"releaseView", "ReleaseViewParams"}, {"parseWhere", "ParseWhereParams"},
      {"whereToSql", "WhereToSqlParams"}, {"chipsToSql", "ChipsToSqlParams"}, {"sqlToChips", "SqlToChipsParams"},
      {"searchSuggest", "SearchSuggestParams"}, {"searchStep", "SearchStepParams"}, {"getView", "TableParams"},
      {"setLayout", "SetLayoutParams"}, {"setWidths", "SetWidthsParams"}, {"patchPanelPrefs", "PanelPatchDto"},
      {"setStructureView", "StructureViewDto"}, {"rowDetail", "RowDetailParams"},
      {"tableReferences", "TableReferencesParams"}, {"checkRowJson", "CheckRowJsonParams"}, {"valueView", "Raw"},
      {"valueImage", "Raw"}, {"formatJson", "FormatJsonParams"}, {"copyRows", "CopyRowsParams"},
      {"copyCell", "CopyCellParams"}, {"pasteCells", "PasteCellsParams"}, {"fillCells", "FillCellsParams"},
      {"pasteRows", "PasteRowsParams"}, {"classifyClip", "ClassifyClipParams"}, {"reviewItems", "TableParams"},
      {"aggregate", "AggregateParams"}, {"removeConnection", "RemoveConnectionParams"},
      {"moveConnection", "MoveConnectionParams"}, {"moveToNewGroup", "MoveToNewGroupParams"},
      {"renameGroup", "RenameGroupParams"}, {"setGroupColor", "Raw"}, {"setConnectionColor", "Raw"},
      {"toggleGroupFavorite", "ToggleGroupFavoriteParams"}, {"disconnect", "DisconnectParams"},
      {"reconnectAfterEdit", "DisconnectParams"}, {"switchDatabase", "SwitchDatabaseParams"},
      {"useDatabase", "UseDatabaseParams"}, {"switchQueryDatabase", "SwitchQueryDatabaseParams"},
      {"setDefaultDatabase", "SetDefaultDatabaseParams"}, {"openDatabase", "OpenDatabaseParams"},
      {"closeDatabase", "DisconnectParams"}, {"setDatabaseLabel", "Raw"}, {"saveLabel", "SaveLabelParams"},
      {"deleteLabel", "LabelIdParams"}, {"setDatabaseLabelId", "SetDatabaseLabelIdParams"},
      {"setDatabaseReadOnly", "Raw"}, {"setDatabaseHidden", "SetDatabaseHiddenParams"},
      {"refreshTables", "ConnectionIdParams"}, {"forgetHostKey", "ForgetHostKeyParams"},
      {"trustHostKey", "TrustHostKeyParams"}, {"awsTerminateSession", "AwsTerminateParams"},
      {"awsSignIn", "AwsSignInParams"}, {"awsWhoAmI", "AwsWhoAmIParams"},
      {"restartConnection", "RestartConnectionParams"}, {"copyConnectionUrl", "ConnectionIdParams"},
      {"defaultReadOnly", "DefaultReadOnlyParams"}, {"openTableTab", "OpenTableTabParams"},
      {"openRelatedTab", "OpenRelatedTabParams"}, {"openTab", "OpenTabParams"}, {"activateTab", "TabIdParams"},
      {"closeTabs", "CloseTabsParams"}, {"moveTabs", "MoveTabsParams"}, {"pinTab", "TabIdParams"},
      {"keepOpen", "TabIdParams"}, {"setTableMode", "SetTableModeParams"}, {"patchSettings", "SettingsPatchDto"},
      {"patchPrefs", "PrefsPatchDto"}, {"getTheme", "GetThemeParams"}, {"spotlight", "SpotlightParams"},
      {"cancel", "CancelParams"}, {"beginTx", "TabSessionParams"}, {"commit", "TabSessionParams"},
      {"rollback", "TabSessionParams"}, {"closeSession", "TabSessionParams"},
      {"transactionState", "TabSessionParams"}, {"stopRun", "TabSessionParams"}, {"runState", "TabSessionParams"},
      {"resultRows", "ResultRowsParams"}, {"resultEdit", "ResultRefParams"}, {"resultCell", "ResultCellParams"},
      {"openResultTab", "OpenResultTabParams"}, {"fetchMore", "ResultRefParams"}, {"countAll", "ResultRefParams"},
      {"history", "HistoryParams"}, {"deleteSavedQuery", "DeleteSavedQueryParams"},
      {"generateSql", "GenerateSqlParams"}, {"setKeyBinding", "SetKeyBindingParams"},
      {"resetKeyBinding", "ResetKeyBindingParams"}, {"previewTheme", "PreviewThemeParams"},
      {"searchThemeGallery", "SearchThemeGalleryParams"}, {"installThemeExtension", "InstallThemeExtensionParams"},
      {"setAgentAccess", "SetAgentAccessParams"}, {"answerApproval", "AnswerApprovalParams"},
      {"approvalEstimate", "ApprovalEstimateParams"}, {"agentActivity", "AgentActivityParams"},
      {"openAgentResult", "OpenAgentResultParams"},
  };
  for (const auto& [method, record] : methods) {
    // The number 5 is valid JSON but has no fields, so the refusal is about the record as a whole.
    // For page the expected fault is "invalid type: number, expected struct PageParams". As the
    // request is refused there, methods such as deleteRows or save can be listed without data to
    // work on.
    EXPECT_EQ(ask(method, "5"), bad(method, "invalid type: number, expected struct " + std::string(record))) << method;
  }
}

// Every method with a path-form record: a wrong value at a listed key.
TEST_F(UiDispatchOverSocket, EachPathFormMethodShowsTheFailingKey) {
  // Wrong is more than a wrong type: "xml" is a string but no known format, and the draftId values
  // -1 and 1.5 are numbers yet refused. Where a row fails at a later key, the keys before it hold
  // acceptable values, as in killProcess with conn 1 and id 5; otherwise the path could name an
  // earlier key.
  const Row rows[] = {
      {"testConnection", R"({"id":5})", at("testConnection", "id")},
      {"parseConnectionUrl", R"({"url":5})", at("parseConnectionUrl", "url")},
      {"runQuery", R"({"conn":"1"})", at("runQuery", "conn")},
      {"exportResult", R"({"conn":"1"})", at("exportResult", "conn")},
      {"copyResult", R"({"conn":"1"})", at("copyResult", "conn")},
      {"readSqlFile", R"({"path":5})", at("readSqlFile", "path")},
      {"writeSqlFile", R"({"path":5})", at("writeSqlFile", "path")},
      {"complete", R"({"conn":"1"})", at("complete", "conn")},
      {"formatSql", R"({"sql":5})", at("formatSql", "sql")},
      {"saveQuery", R"({"title":5})", at("saveQuery", "title")},
      {"saveTabQuery", R"({"tab":"1"})", at("saveTabQuery", "tab")},
      {"updateQuery", R"({"tab":"1"})", at("updateQuery", "tab")},
      {"explain", R"({"conn":"1"})", at("explain", "conn")},
      {"structure", R"({"conn":"1"})", at("structure", "conn")},
      {"schemaGraph", R"({"conn":"1"})", at("schemaGraph", "conn")},
      {"designerOptions", R"({"conn":"1"})", at("designerOptions", "conn")},
      {"planSchema", R"({"conn":"1"})", at("planSchema", "conn")},
      {"planColumns", R"({"conn":1,"table":["s","t"],"columns":[5]})", at("planColumns", "columns[0]")},
      {"applySchema", R"({"planId":"1"})", at("applySchema", "planId")},
      {"discardSchemaPlan", R"({"planId":"1"})", at("discardSchemaPlan", "planId")},
      {"searchCancel", R"({"jobId":"1"})", at("searchCancel", "jobId")},
      {"objectDefinition", R"({"conn":"1"})", at("objectDefinition", "conn")},
      {"newObjectDraft", R"({"conn":"1"})", at("newObjectDraft", "conn")},
      {"planObject", R"({"conn":"1"})", at("planObject", "conn")},
      {"applyObject", R"({"conn":"1"})", at("applyObject", "conn")},
      {"discardObjectPlan", R"({"conn":"1"})", at("discardObjectPlan", "conn")},
      {"clearRelatedFilter", R"({"tab":"1"})", at("clearRelatedFilter", "tab")},
      {"readThemeFile", R"({"path":5})", at("readThemeFile", "path")},
      {"writeThemeFile", R"({"path":5})", at("writeThemeFile", "path")},
      {"importParse", R"({"conn":1,"format":"xml"})", at("importParse", "format")},
      {"importMapping", R"({"draftId":"1"})", at("importMapping", "draftId")},
      {"importValidate", R"({"draftId":"1"})", at("importValidate", "draftId")},
      {"importStart", R"({"draftId":-1})", at("importStart", "draftId")},
      {"importDiscard", R"({"draftId":1.5})", at("importDiscard", "draftId")},
      {"exportStart", R"({"conn":1,"spec":{"table":["s","t"],"scope":{"kind":"some"},"format":"csv","path":"/x"}})",
       at("exportStart", "spec.scope.kind")},
      {"backupInfo", R"({"conn":"1"})", at("backupInfo", "conn")},
      {"restorePrompt", R"({"conn":1,"source":5})", at("restorePrompt", "source")},
      {"backupStart", R"({"conn":1,"dest":"/x","overwrite":"yes"})", at("backupStart", "overwrite")},
      {"restoreStart", R"({"conn":1,"source":"/x","understood":1})", at("restoreStart", "understood")},
      {"processes", R"({"conn":"1"})", at("processes", "conn")},
      {"roles", R"({"conn":"1"})", at("roles", "conn")},
      {"serverStats", R"({"conn":"1"})", at("serverStats", "conn")},
      {"databases", R"({"conn":"1"})", at("databases", "conn")},
      {"listObjects", R"({"conn":"1"})", at("listObjects", "conn")},
      {"killProcess", R"({"conn":1,"id":5})", at("killProcess", "id")},
      {"searchStart", R"({"conn":1,"text":5})", at("searchStart", "text")},
      {"searchState", R"({"conn":"1"})", at("searchState", "conn")},
      {"suggestDraft", R"({"draft":5})", at("suggestDraft", "draft")},
      {"savedQueryTarget", R"({"connectionId":5})", at("savedQueryTarget", "connectionId")},
      {"importableConnections", R"({"path":5})", at("importableConnections", "path")},
      {"importConnections", R"({"items":[{"key":"a"},{"key":"b"},{"key":5}]})",
       at("importConnections", "items[2].key")},
  };
  // Some methods here, such as processes and savedQueryTarget, also have "ok" rows in the first
  // test. Together the two show that the params are really read: a fitting record passes and a
  // wrong value in it is refused.
  for (const Row& row : rows) EXPECT_EQ(ask(row.method, row.params), row.expected) << row.method << " " << row.params;
}

}  // namespace

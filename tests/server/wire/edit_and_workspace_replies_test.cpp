// Staged changes, the grid's own replies, the workspace, layout and label
// records: key order and every null-versus-left-out choice.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "server/wire/reply_text.h"

#include "base/json/writer.h"
#include "server/wire/changes_dto.h"
#include "server/wire/encode/reply_sink.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/grid_replies.h"
#include "server/wire/label_dto.h"
#include "server/wire/session_state_dto.h"
#include "server/wire/workspace_dto.h"

namespace vesk::server {
namespace {

namespace json = base::json;

using test::reply_text;

// The text of an untouched change set, shared by the checks below that embed one in a larger
// reply. It must match what empty_changes() builds.
constexpr const char* kEmptyChanges =
    R"({"rev":0,"staged":[],"inserts":[],"deletes":[],"saveState":{"state":"idle"},"canUndo":false,)"
    R"("canRedo":false,"counts":{"updated":0,"inserted":0,"deleted":0},"access":"writable",)"
    R"("outcomeUnknown":false,"schemaConflict":false})";

// A change set with nothing staged. Only the access is set; the other members show their defaults.
ChangesDto empty_changes() {
  ChangesDto c;
  c.access = TableAccessDto::writable();
  return c;
}

// Starts from the empty record, fills it, then checks the replies that wrap it. The members are
// set independently, so the test covers writing only and not how the counts or the save state come
// about.
TEST(ChangesReplies, GoldenTexts) {
  EXPECT_EQ(reply_text(empty_changes()), kEmptyChanges);

  ChangesDto c = empty_changes();
  c.rev = 9;
  // The first row has no clashes and shows an empty array; the second has one clash whose other
  // value is null and one with text. A null there means the value itself is null, since the key is
  // always written.
  c.staged = {{{"1"}, {"1", std::nullopt, "b"}, {1, 2}, {}},
              {{"2"}, {"2", "x", "y"}, {2}, {{"c", std::nullopt}, {"b", "theirs"}}}};
  // Default and Null are different cells and carry different tags; only Value adds a "value"
  // member.
  c.inserts = {{4, {params::insert_cell::Default{}, params::insert_cell::Null{}, params::insert_cell::Value{"7"}}}};
  c.deletes = {{{"3"}}};
  // A failed save keeps its hint and detail as null, unlike the idle and saving states, which
  // write the tag alone.
  c.save_state = save_state::Failed{"conflict", "The row changed", std::nullopt, std::nullopt};
  c.can_undo = true;
  c.counts = {2, 1, 1};
  c.access = TableAccessDto::read_only("Production opens read only");
  c.outcome_unknown = true;
  EXPECT_EQ(reply_text(c),
            R"({"rev":9,"staged":[{"key":["1"],"values":["1",null,"b"],"dirty":[1,2],"clashes":[]},)"
            R"({"key":["2"],"values":["2","x","y"],"dirty":[2],"clashes":[{"column":"c","theirs":null},)"
            R"({"column":"b","theirs":"theirs"}]}],)"
            R"("inserts":[{"id":4,"cells":[{"kind":"default"},{"kind":"null"},{"kind":"value","value":"7"}]}],)"
            R"("deletes":[{"key":["3"]}],)"
            R"("saveState":{"state":"failed","kind":"conflict","message":"The row changed","hint":null,"detail":null},)"
            R"("canUndo":true,"canRedo":false,"counts":{"updated":2,"inserted":1,"deleted":1},)"
            R"("access":{"readOnly":"Production opens read only"},"outcomeUnknown":true,"schemaConflict":false})");

  // Copied into a std::string so that the literals below can be joined to it with +, which two
  // character pointers do not support.
  const std::string empty = kEmptyChanges;
  SaveResult saved{{3, 0, 1}, empty_changes()};
  // The saved state repeats the applied counts of 3, 0 and 1, while "counts" inside the changes
  // stays at zero because that member is separate.
  saved.changes.save_state = save_state::Saved{3, 0, 1};
  // Uses the encoder for the "applied" form of the reply, which puts the save counts in front of
  // the changes.
  EXPECT_EQ(json::to_string(encode_applied_reply(saved)),
            R"({"applied":{"updated":3,"inserted":0,"deleted":1},"changes":{"rev":0,"staged":[],"inserts":[],)"
            R"("deletes":[],"saveState":{"state":"saved","updated":3,"inserted":0,"deleted":1},"canUndo":false,)"
            R"("canRedo":false,"counts":{"updated":0,"inserted":0,"deleted":0},"access":"writable",)"
            R"("outcomeUnknown":false,"schemaConflict":false}})");
  EXPECT_EQ(reply_text(StageResult{true, empty_changes()}), R"({"ok":true,"changes":)" + empty + "}");
  // The changes come first and the ids of the new rows last, whereas the stage reply above puts
  // its "ok" flag before the changes.
  EXPECT_EQ(reply_text(DuplicateRowsResult{empty_changes(), {5, 6}}), R"({"changes":)" + empty + R"(,"ids":[5,6]})");
  ChangesDto saving = empty_changes();
  saving.save_state = save_state::Saving{};
  EXPECT_NE(reply_text(saving).find(R"("saveState":{"state":"saving"},)"), std::string::npos);
}

// Covers the filter, search, layout, row detail, review and editing-state replies. Much of it is
// about absence: which members become null and which disappear.
TEST(GridReplies, GoldenTexts) {
  const FilterDto status{"status", core::FilterOp::Is, "open"};
  EXPECT_EQ(reply_text(ParseWhereResult{}), R"({"groups":[]})");
  // The second group has no filters and must survive as an empty array, so that the number of
  // groups stays the same.
  EXPECT_EQ(reply_text(ParseWhereResult{{{status}, {}}}),
            R"({"groups":[[{"column":"status","op":"Is","value":"open"}],[]]})");
  EXPECT_EQ(reply_text(SqlToChipsResult{{status}}), R"({"chips":[{"column":"status","op":"Is","value":"open"}]})");

  // Each suggestion carries a different pick. Value and Any both store their text under "value"
  // and differ only in "kind", while a column uses "name" and an operator uses "op".
  SearchSuggestResult suggest{{{"is", "Operator", params::search_pick::Operator{core::FilterOp::IsNotNull}},
                               {"status", "Column", params::search_pick::Column{"status"}},
                               {"open", "Value", params::search_pick::Value{"open"}},
                               {"open", "Any column", params::search_pick::Any{"open"}}}};
  EXPECT_EQ(reply_text(suggest),
            R"({"items":[{"label":"is","hint":"Operator","pick":{"kind":"operator","op":"IsNotNull"}},)"
            R"({"label":"status","hint":"Column","pick":{"kind":"column","name":"status"}},)"
            R"({"label":"open","hint":"Value","pick":{"kind":"value","value":"open"}},)"
            R"({"label":"open","hint":"Any column","pick":{"kind":"any","value":"open"}}]})");

  // A step with nothing but text shows the default state: no chips, and null for column, op,
  // editing and error.
  SearchStepResult step;
  step.text = "sta";
  EXPECT_EQ(reply_text(step), R"({"state":{"chips":[],"column":null,"op":null,"editing":null},"text":"sta",)"
                           R"("error":null,"changed":false,"groups":[]})");
  // Editing is set to 0 on purpose: a present zero has to be written as 0 and not be mistaken for
  // an absent value, which is null.
  step.state = params::SearchStateDto{{status}, params::Text("kind"), core::FilterOp::Gt, params::Usize{0}};
  step.error = "Pick a column first";
  step.changed = true;
  step.groups = {{status}};
  EXPECT_EQ(reply_text(step),
            R"({"state":{"chips":[{"column":"status","op":"Is","value":"open"}],"column":"kind","op":"Gt","editing":0},)"
            R"("text":"sta","error":"Pick a column first","changed":true,)"
            R"("groups":[[{"column":"status","op":"Is","value":"open"}]]})");

  // JSON has no notation for NaN or infinity, so such widths have to be written as null. The array
  // keeps its length, and each width stays at its own position.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Whole widths keep a decimal part, 120.0 and not 120, and the next values check that 80.5 is
  // written without float noise.
  EXPECT_EQ(reply_text(ColumnViewDto{{{"id", "name"}, {}, 0}, {120.0f, 80.5f, nan, -inf}}),
            R"({"layout":{"order":["id","name"],"hidden":[],"frozen":0},"widths":[120.0,80.5,null,null]})");
  EXPECT_EQ(reply_text(ColumnLayoutDto{{"b"}, {"a"}, 1}), R"({"order":["b"],"hidden":["a"],"frozen":1})");
  // A width of zero is an ordinary number and is written as 0.0, unlike the null of a width that
  // is not finite.
  EXPECT_EQ(reply_text(SetWidthsResult{{0.0f}}), R"({"widths":[0.0]})");
  // These widths are key and width pairs, where the column view above uses a plain list of
  // numbers.
  EXPECT_EQ(reply_text(StructureViewDto{{"name"}, {"comment"}, {{"type", 140.0f}}}),
            R"({"pinned":["name"],"hidden":["comment"],"widths":[{"key":"type","width":140.0}]})");

  // Describes a row of two columns with parallel lists. At index 1 the value went from "x" to
  // null, the dirty list names 1, and the column is editable; index 0 cannot be edited and has a
  // reason. Keep the lists the same length when changing one.
  RowDetailResult detail;
  detail.key = {"1"};
  detail.values = {"1", std::nullopt};
  detail.original = {"1", "x"};
  detail.dirty = {1};
  detail.editable = {false, true};
  detail.reasons = {"The primary key cannot be changed", std::nullopt};
  detail.cells = {cell_display::Plain{}, cell_display::Plain{}};
  // A shortened cell writes its full size and a label next to the tag; a plain cell writes the tag
  // alone.
  detail.original_cells = {cell_display::Plain{}, cell_display::Cut{5000, "5 KB"}};
  detail.title = "Row 1";
  detail.json_omitted = {"photo"};
  // The missing subtitle is left out, while readOnly and json are written as null.
  EXPECT_EQ(reply_text(detail),
            R"({"key":["1"],"values":["1",null],"original":["1","x"],"dirty":[1],"editable":[false,true],)"
            R"("reasons":["The primary key cannot be changed",null],"cells":[{"kind":"plain"},{"kind":"plain"}],)"
            R"("originalCells":[{"kind":"plain"},{"kind":"cut","total":5000,"label":"5 KB"}],"readOnly":null,)"
            R"("title":"Row 1","json":null,"jsonOmitted":["photo"]})");
  detail.subtitle = "customers";
  detail.json = "{}";
  // Once set, the subtitle appears between title and json. The fragment includes both neighbours
  // to pin its place.
  EXPECT_NE(reply_text(detail).find(R"("title":"Row 1","subtitle":"customers","json":"{}",)"), std::string::npos);

  // An updated row is identified by its key and has a null insertId. One of its cells clashes and
  // the other does not, so "clash" is seen both as an object and as null.
  ReviewItemDto update{ReviewKind::Update,
                       "Row 1",
                       {{"name", "a", "b", ReviewClashDto{{"1"}, "name", std::nullopt}}, {"age", std::nullopt, "3", {}}},
                       EditAction::UndoUpdate,
                       "Undo",
                       std::nullopt,
                       std::vector<std::string>{"1"},
                       std::nullopt};
  // The reverse of the update: a row not yet in the database has a null key and is identified by
  // insert id 4. Its optional edit action is set, where the update's is null.
  ReviewItemDto insert{ReviewKind::Insert, "New row", {}, EditAction::DropInsert, "Remove", EditAction::EditInsert,
                       std::nullopt,       4};
  EXPECT_EQ(reply_text(ReviewItemsResult{{update, insert}}),
            R"({"items":[{"kind":"update","title":"Row 1","cells":[{"column":"name","before":"a","after":"b",)"
            R"("clash":{"key":["1"],"column":"name","theirs":null}},{"column":"age","before":null,"after":"3",)"
            R"("clash":null}],"undo":"undoUpdate","undoLabel":"Undo","edit":null,"key":["1"],"insertId":null},)"
            R"({"kind":"insert","title":"New row","cells":[],"undo":"dropInsert","undoLabel":"Remove",)"
            R"("edit":"editInsert","key":null,"insertId":4}]})");

  // "lock" and "unlock" answer the editing state whole.
  EXPECT_EQ(reply_text(SessionStateDto{TableAccessDto::locked(), true, "prod", std::nullopt}),
            R"({"access":"locked","readOnly":true,"env":"prod"})");
  // With a message set, the key closes the record; the locked state above has none and leaves the
  // key out. An empty environment is still written as "".
  EXPECT_EQ(reply_text(SessionStateDto{TableAccessDto::unavailable(), false, "", "That connection is closed"}),
            R"({"access":"unavailable","readOnly":false,"env":"","message":"That connection is closed"})");
}

// Writes a workspace with a table tab and a query tab, then the remaining tab kinds, the
// unsaved-work prompt and a label.
TEST(WorkspaceReplies, GoldenTexts) {
  TabDto table;
  table.id = 1;
  table.connection_id = "c1";
  table.kind = tab_kind::Table{"public", "orders"};
  table.title = "orders";
  table.glyph = "table";
  // Filters that exist are written as an array; the query tab leaves them unset and gets null.
  // This differs from rowCount, database and ranAt, which are dropped when unset.
  table.related_filters = std::vector<FilterDto>{{"status", core::FilterOp::Is, "open"}};
  table.row_count = 12;
  table.database = "shop";
  TabDto query;
  query.id = 2;
  query.connection_id = "c1";
  // Members in order: the current SQL, the SQL the tab was opened with, the saved id and the
  // edited flag. The two SQL texts are equal here, matching edited being false.
  query.kind = tab_kind::Query{"select 1", "select 1", std::nullopt, false};
  query.title = "Query 1";
  query.glyph = "query";
  query.mode = TabMode::Structure;
  // A negative time shows that the value is written as a signed number.
  query.ran_at = -5;
  // The two empty members end differently in the text: the active tab is written as null, while
  // the empty label before "Query 1" is left out and only forwardLabel appears.
  WorkspaceDto workspace{7, {table, query}, std::nullopt, 2, true, false, true, std::nullopt, "Query 1"};
  // Takes the whole workspace, not a single tab, despite the name of the function.
  EXPECT_EQ(json::to_string(write_tab_dto(workspace)),
            R"({"rev":7,"tabs":[{"id":1,"connectionId":"c1","kind":{"type":"table","schema":"public","name":"orders"},)"
            R"("title":"orders","glyph":"table","pinned":false,"preview":false,"dirty":0,"running":false,)"
            R"("transaction":false,"mode":"data","relatedFilters":[{"column":"status","op":"Is","value":"open"}],)"
            R"("rowCount":12,"database":"shop"},)"
            R"({"id":2,"connectionId":"c1","kind":{"type":"query","sql":"select 1","openedSql":"select 1",)"
            R"("savedId":null,"edited":false},"title":"Query 1","glyph":"query","pinned":false,"preview":false,)"
            R"("dirty":0,"running":false,"transaction":false,"mode":"structure","relatedFilters":null,"ranAt":-5}],)"
            R"("active":null,"preview":2,"canBack":true,"canForward":false,"canReopen":true,"forwardLabel":"Query 1"})");
  struct Kind {
    TabKindDto kind;
    const char* text;
  };
  // The first three kinds carry no data, so the "type" tag is their entire text; a search tab adds
  // what was searched for.
  const Kind kinds[] = {{tab_kind::Result{}, R"({"type":"result"})"},
                        {tab_kind::Objects{}, R"({"type":"objects"})"},
                        {tab_kind::ServerTools{}, R"({"type":"serverTools"})"},
                        {tab_kind::Search{"acme"}, R"({"type":"search","text":"acme"})"}};
  for (const Kind& k : kinds) EXPECT_EQ(reply_text(k.kind), k.text);

  // An enum on its own is written as a bare JSON string, so the expected text includes the quotes.
  EXPECT_EQ(reply_text(engine::PanelPlace::Bottom), R"("bottom")");
  EXPECT_EQ(reply_text(engine::PanelPlace::Right), R"("right")");
  // Nothing unsaved is reported as a null prompt, with the key still present.
  EXPECT_EQ(reply_text(UnsavedReportResult{}), R"({"prompt":null})");
  // The numbers are tabs, transactions, edits and running, in that order. Using 2, 1, 5 and 0
  // makes a swapped pair visible in the text.
  EXPECT_EQ(reply_text(UnsavedReportResult{UnsavedPromptDto{{3, 4}, 2, 1, 5, 0, "Two tabs have unsaved work.",
                                                          "Their edits will be lost."}}),
            R"({"prompt":{"ids":[3,4],"tabs":2,"transactions":1,"edits":5,"running":0,)"
            R"("summary":"Two tabs have unsaved work.","consequences":"Their edits will be lost."}})");

  LabelDto label{"prod", "Prod", "Red", std::nullopt, true, {}};
  // Only two rules are changed; the text also lists the untouched ones with their defaults, so a
  // label always shows its full set.
  label.rules.read_only = true;
  label.rules.drop = engine::LabelDropRule::Never;
  EXPECT_EQ(reply_text(label), R"({"id":"prod","name":"Prod","color":"Red","colorCss":null,"builtin":true,)"
                            R"("rules":{"readOnly":true,"askUnlock":false,"drop":"never","askOpaque":false,)"
                            R"("typeName":false,"strictTls":false,"noRedirect":false,"warning":false}})");
  std::string field;
  json::Writer w(field);
  TextSink sink(w);
  // The call below writes a key with its value, not a complete document, so an object has to be
  // open around it and closed before the text is read.
  sink.begin_object(1);
  write_label_rules_field(sink, label.rules);
  sink.end_object();
  // Compares the field written alone with the tail of the full label. The tail runs from "rules"
  // to the end and so includes the label's closing brace, which matches the one that closes the
  // object here. This works only while rules is the label's last member. Dropping the first
  // character and adding a brace to both sides leaves the comparison unchanged.
  EXPECT_EQ("{" + field.substr(1), "{" + reply_text(label).substr(reply_text(label).find(R"("rules")")));
}

}  // namespace
}  // namespace vesk::server

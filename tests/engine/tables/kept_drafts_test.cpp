/*
 * Runs table commands against a real store and checks what reaches the ui_state table, what is
 * read back, and what the in-memory map of kept drafts holds meanwhile. A command on an ordinary
 * table ends by keeping its draft: drafts go into one JSON value and the marks of sent saves into
 * another, both using a key built from connection, database, schema and table. Triggers that raise
 * errors play a failing disk or prove that a value was not rewritten. The KeptDraftsText tests
 * check the JSON text and its readers without an engine.
 */
#include "engine/tables/kept_drafts.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store_lock.h"
#include "engine/store/ui_state.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using test::row;

class KeptDraftsTest : public test::TableFixture {
 protected:
  // The parts are joined by the byte 0x1f. A hex escape in C++ takes in every hex digit that
  // follows, so this spelling works only because shop, public and items do not start with a digit
  // or a letter from a to f.
  const std::string key = std::string("c1\x1fshop\x1fpublic\x1fitems");
  OpenTableRef items() const { return {handle, "public", "items"}; }
  std::optional<std::string> stored() {
    std::string value = raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts'");
    // The fixture's scalar reports a missing row as this text. Keeping it apart as nullopt lets
    // tests tell "never written" from a stored "{}".
    if (value == "<no row>") return std::nullopt;
    return value;
  }
  // The list of tables whose draft could not be written has a mutex of its own, and it goes by
  // table_key with the open handle, not by the joined key above.
  bool unkept() {
    KeptDrafts& kept = engine().tables->kept_drafts();
    std::lock_guard guard(kept.unkept_mutex);
    return kept.unkept.contains(table_key(handle, "public", "items"));
  }
};

TEST_F(KeptDraftsTest, KeysJoinConnectionDatabaseSchemaAndTable) {
  EXPECT_EQ(kept_draft_key(engine(), handle, "public", "items"), key);
  // Neither a query result shown as a table nor a handle that is not open has a key, so there is
  // nothing to keep a draft under.
  EXPECT_FALSE(kept_draft_key(engine(), handle, result_pseudo_schema, "1:2:3"));
  EXPECT_FALSE(kept_draft_key(engine(), 99, "public", "items"));
  insert_open_handle(engine(), 5, postgres("c2"), std::nullopt);
  EXPECT_EQ(kept_draft_key(engine(), 5, "main", "t"), std::string("c2\x1f\x1fmain\x1ft"));
  SavedConnection file = postgres("c3");
  file.engine = core::EngineKind::Sqlite;
  file.database = "/data/app.sqlite";
  insert_open_handle(engine(), 6, file, std::nullopt);
  // For SQLite an empty schema becomes main, and the file path stays out of the key: the database
  // part between the two separators is empty.
  EXPECT_EQ(kept_draft_key(engine(), 6, "", "t"), std::string("c3\x1f\x1fmain\x1ft"));
}

TEST_F(KeptDraftsTest, AFailedWriteRollsBackAndListsTheTableUntilAWriteSucceeds) {
  // RAISE(FAIL) stops the statement but does not end the transaction, so undoing what was already
  // written is left to the code under test.
  raw_->exec(
      "CREATE TRIGGER refuse_drafts BEFORE INSERT ON ui_state WHEN NEW.key = 'ui.drafts' "
      "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  testing::internal::CaptureStderr();
  auto reply = add_insert_row(engine(), items());
  const std::string err = testing::internal::GetCapturedStderr();
  // A failed write does not fail the command: the row is staged and reported, and the trouble
  // shows only on stderr and in the unkept list.
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply));
  EXPECT_EQ(std::get<TableChanges>(reply).inserts.size(), 1u);
  EXPECT_NE(err.find("vesk: could not keep the table drafts: "), std::string::npos) << err;
  EXPECT_TRUE(unkept());
  EXPECT_FALSE(engine().tables->kept_drafts().map.contains(key));
  EXPECT_FALSE(stored());

  raw_->exec("DROP TRIGGER refuse_drafts");
  ASSERT_TRUE(std::holds_alternative<TableChanges>(add_insert_row(engine(), items())));
  EXPECT_FALSE(unkept());
  // The second write carries the whole draft, so the row from the failed attempt is kept along
  // with the new one.
  EXPECT_EQ(engine().tables->kept_drafts().map.at(key).draft.inserts.size(), 2u);
}

TEST_F(KeptDraftsTest, ADraftRoundTripsThroughTheStore) {
  add_insert_row(engine(), items());
  set_insert_cell_command(engine(), items(), 1, "name", InsertCell::value("n"));
  set_insert_cell_command(engine(), items(), 1, "qty", InsertCell::null_cell());
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->draft.updates[{"1"}] = {row({"1", "a", std::nullopt, "true"}), row({"1", "b", std::nullopt, "true"})};
    s->draft.deletes[{"2"}] = row({"2", "x", "3", std::nullopt});
  }
  add_insert_row(engine(), items());  // the frame keeps the whole draft
  const auto text = stored();
  ASSERT_TRUE(text);
  // Cells are stored in column order, so the two that were set, name and qty, sit between defaults
  // for id and the last column. Null and a value have different shapes, which keeps a text "Null"
  // apart from a real null.
  EXPECT_NE(text->find("\"cells\":[\"Default\",{\"Value\":\"n\"},\"Null\",\"Default\"]"), std::string::npos) << *text;
  EXPECT_NE(text->find("{\"name\":\"id\",\"kind\":\"int\",\"type_name\":\"text\",\"pk_ordinal\":1,\"nullable\":false,"
                       "\"generated\":false}"),
            std::string::npos)
      << *text;

  const KeptMap before = engine().tables->kept_drafts().map;
  // With the map emptied, whatever load_kept_drafts puts back can only have come from the store.
  engine().tables->kept_drafts().map.clear();
  load_kept_drafts(engine());
  EXPECT_EQ(engine().tables->kept_drafts().map, before);
  EXPECT_EQ(kept_draft_keys_of(engine(), handle), (std::vector<TableKey>{table_key(handle, "public", "items")}));

  // Undoing to an empty draft removes the entry; an empty table writes nothing more.
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->draft = {};
  }
  // The command itself changes nothing. It is run for the keeping step at its end, which finds the
  // draft emptied above.
  run([](TableEdit&) { return std::nullopt; });
  EXPECT_EQ(stored(), "{}");
}

// Marking a save as sent writes the marks alone, beside a draft already on
// disk; a mark and a draft are never written apart when both change; drafts
// kept with their mark inside, or beside marks that cannot be read, come
// back marked.
TEST_F(KeptDraftsTest, SaveMarksAreWrittenApartFromTheirDrafts) {
  const auto marks = [&] { return raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts.sent'"); };
  const std::string marked = R"(["c1\u001fshop\u001fpublic\u001fitems"])";
  // Keeps the draft as it stands now, so between two calls with no command in between only the
  // mark can differ.
  const auto keep = [&](bool sent) {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return keep_table_draft(engine(), handle, "public", "items", columns_, s->draft, sent);
  };
  const auto reload = [&] {
    engine().tables->kept_drafts().map.clear();
    load_kept_drafts(engine());
    return engine().tables->kept_drafts().map.at(key).save_sent;
  };
  add_insert_row(engine(), items());
  const std::optional<std::string> body = stored();
  ASSERT_TRUE(body);
  EXPECT_EQ(marks(), "[]");

  // From here on an update of the drafts value fails, so keep(true) can succeed only by writing
  // the marks alone.
  raw_->exec("CREATE TRIGGER no_body BEFORE UPDATE ON ui_state WHEN NEW.key = 'ui.drafts' "
             "BEGIN SELECT RAISE(FAIL, 'body written'); END");
  ASSERT_TRUE(keep(true));
  EXPECT_EQ(marks(), marked);
  EXPECT_EQ(stored(), body);
  EXPECT_TRUE(reload());
  raw_->exec("DROP TRIGGER no_body");

  // A failed whole write leaves the disk behind the map: the next change of
  // a mark alone writes everything, and never the marks beside an old draft.
  raw_->exec("CREATE TRIGGER full BEFORE UPDATE ON ui_state WHEN NEW.key = 'ui.drafts.sent' "
             "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  testing::internal::CaptureStderr();
  // The draft and the marks are both written here, and the trigger refuses the marks. The command
  // still stands in memory, where the draft now has a second row that the disk lacks.
  EXPECT_FALSE(std::holds_alternative<std::string>(add_insert_row(engine(), items())));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("disk full"), std::string::npos);
  EXPECT_EQ(stored(), body) << "the draft and its mark went back together";
  raw_->exec("DROP TRIGGER full");
  // Only the mark is passed as changed, yet the row with id 2 must reach the disk as well.
  ASSERT_TRUE(keep(false));
  EXPECT_EQ(marks(), "[]");
  EXPECT_NE(stored(), body);
  EXPECT_NE(stored()->find("\"id\":2"), std::string::npos) << *stored();
  EXPECT_FALSE(reload());

  // Kept before the marks had their own value: the mark is read, and the
  // first write moves it out of the draft.
  raw_->exec("DELETE FROM ui_state WHERE key = 'ui.drafts.sent'");
  std::string inside = *stored();
  // The text ends in two braces, one for the draft and one for the map. Inserting before both puts
  // the member inside the draft: {"k":{...}} becomes {"k":{...,"save_sent":true}}.
  inside.insert(inside.size() - 2, ",\"save_sent\":true");
  raw_->exec("UPDATE ui_state SET value = '" + inside + "' WHERE key = 'ui.drafts'");
  EXPECT_TRUE(reload());
  // Draft and mark equal what was just loaded, and still both values must be written, since the
  // mark has to change places.
  ASSERT_TRUE(keep(true));
  EXPECT_EQ(stored()->find("save_sent"), std::string::npos) << *stored();
  EXPECT_EQ(marks(), marked);

  raw_->exec("UPDATE ui_state SET value = '[7]' WHERE key = 'ui.drafts.sent'");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(reload()) << "unknown marks are read as a save that may have been written";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("vesk: could not read the kept table drafts: their save marks"),
            std::string::npos);
}

// The drafts' writes leave freed pages as they are, and every other write of
// the store zeroes them as the connection was set to.
TEST_F(KeptDraftsTest, TheStoreKeepsItsOwnSecureDeleteSetting) {
  // secure_delete belongs to a connection, so it is read through the store's own. The lock is
  // declared before the statement and therefore outlives it.
  const auto level = [&] {
    StoreLock held = engine().store->lock();
    auto stmt = SqliteStatement::prepare(held.db(), "PRAGMA secure_delete");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt ? stmt->integer(0).value_or(-1) : -1;
  };
  // All three settings are tried with the number SQLite reports for each, so putting back one
  // fixed value would not pass.
  for (const auto& [set, read] : {std::pair{"ON", 1}, {"OFF", 0}, {"FAST", 2}}) {
    SCOPED_TRACE(set);
    // The temporary lock ends with this statement, before add_insert_row writes to the same store.
    ASSERT_TRUE(sqlite_exec(engine().store->lock().db(), (std::string("PRAGMA secure_delete = ") + set).c_str()));
    ASSERT_TRUE(std::holds_alternative<TableChanges>(add_insert_row(engine(), items())));
    EXPECT_EQ(level(), read);
  }
}

TEST_F(KeptDraftsTest, PseudoTablesAndAClosedGateAreNeverWritten) {
  // The draft does get a row, so it is the missing key and not an empty draft that keeps the store
  // untouched.
  run_table_command(engine(), {handle, result_pseudo_schema, "1:2:3", false, false}, [](TableEdit& e) {
    e.state.draft.inserts.push_back({1, {}});
    return std::nullopt;
  });
  EXPECT_FALSE(stored());
  engine().tables->kept_drafts().set_write_gate([] { return false; });
  add_insert_row(engine(), items());
  EXPECT_FALSE(stored());
  // A closed gate counts like a failed write: the table is listed as unkept.
  EXPECT_TRUE(unkept());
}

TEST(KeptDraftsText, UnreadableValuesAreRefused) {
  std::string error;
  EXPECT_FALSE(read_kept_drafts(*base::json::parse("[]"), error));
  EXPECT_FALSE(read_kept_drafts(*base::json::parse(R"({"k": {"inserts": [{"id": 1, "cells": ["Maybe"]}]}})"), error));
  EXPECT_NE(error.find("Default, Null or a Value"), std::string::npos);
  // Missing members are no error: an entry without any reads as an empty draft with no save sent.
  auto empty = read_kept_drafts(*base::json::parse(R"({"k": {}})"), error);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->at("k").draft.empty());
  EXPECT_FALSE(empty->at("k").save_sent);
}

// A draft's text is the same whether its save is out or not: the marks are
// a list of keys of their own. Drafts kept before that list carry the mark
// inside, which still reads.
TEST(KeptDraftsText, TheSaveMarkIsKeptApartFromTheDraft) {
  KeptMap map;
  map["k"].draft.inserts.push_back({1, {InsertCell::value("5")}});
  map["l"].draft.inserts.push_back({2, {}});
  const std::string unmarked = kept_drafts_text(map);
  // The full text is compared, which pins the order of keys and members and shows that no mark
  // appears in it.
  EXPECT_EQ(unmarked, R"({"k":{"columns":[],"updates":[],"inserts":[{"id":1,"cells":[{"Value":"5"}]}],"deletes":[]},)"
                      R"("l":{"columns":[],"updates":[],"inserts":[{"id":2,"cells":[]}],"deletes":[]}})");
  EXPECT_EQ(kept_marks_text(map), "[]");
  map["l"].save_sent = true;
  EXPECT_EQ(kept_drafts_text(map), unmarked);
  EXPECT_EQ(kept_marks_text(map), R"(["l"])");

  std::string error;
  auto read = read_kept_drafts(*base::json::parse(unmarked), error);
  ASSERT_TRUE(read) << error;
  // A mark for a key with no kept draft, such as "gone", is passed over and the list still counts
  // as read.
  EXPECT_TRUE(read_kept_marks(*base::json::parse(R"(["l", "gone"])"), *read));
  EXPECT_EQ(*read, map);
  for (const char* bad : {R"({"l": true})", R"(["l", 1])", "null"}) {
    SCOPED_TRACE(bad);
    KeptMap copy = *read;
    // The map read above already has "l" marked, so the marks are cleared first. In ["l", 1] a
    // good key comes before the bad entry, and even that key must stay unmarked.
    for (auto& [key, draft] : copy) draft.save_sent = false;
    EXPECT_FALSE(read_kept_marks(*base::json::parse(bad), copy));
    EXPECT_FALSE(copy.at("l").save_sent) << "a list that is not one marks nothing";
  }

  // False and null both mean not sent, and an unknown member such as "later" is ignored. Text or a
  // number is refused instead of being converted.
  const struct {
    const char* text;
    std::optional<bool> mark;  // none: refused
  } cases[] = {
      {R"({"k": {"save_sent": false}})", false},
      {R"({"k": {"save_sent": null}})", false},
      {R"({"k": {"save_sent": true, "later": 1}})", true},
      {R"({"k": {"save_sent": "true"}})", std::nullopt},
      {R"({"k": {"save_sent": 1}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto older = read_kept_drafts(*base::json::parse(c.text), error);
    ASSERT_EQ(older.has_value(), c.mark.has_value());
    if (older) {
      EXPECT_EQ(older->at("k").save_sent, *c.mark);
    } else {
      EXPECT_NE(error.find("\"save_sent\" is not true or false"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace vesk::engine

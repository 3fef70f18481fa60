#include "engine/tables/kept_drafts.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/store/ui_state.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

using test::row;

class KeptDraftsTest : public test::TableFixture {
 protected:
  const std::string key = std::string("c1\x1fshop\x1fpublic\x1fitems");
  OpenTableRef items() const { return {handle, "public", "items"}; }
  std::optional<std::string> stored() {
    std::string value = raw_->scalar("SELECT value FROM ui_state WHERE key = 'ui.drafts'");
    if (value == "<no row>") return std::nullopt;
    return value;
  }
  bool unkept() {
    KeptDrafts& kept = engine().tables->kept_drafts();
    std::lock_guard guard(kept.unkept_mutex);
    return kept.unkept.contains(table_key(handle, "public", "items"));
  }
};

TEST_F(KeptDraftsTest, KeysJoinConnectionDatabaseSchemaAndTable) {
  EXPECT_EQ(kept_draft_key(engine(), handle, "public", "items"), key);
  EXPECT_FALSE(kept_draft_key(engine(), handle, result_pseudo_schema, "1:2:3"));
  EXPECT_FALSE(kept_draft_key(engine(), 99, "public", "items"));
  insert_open_handle(engine(), 5, postgres("c2"), std::nullopt);
  EXPECT_EQ(kept_draft_key(engine(), 5, "main", "t"), std::string("c2\x1f\x1fmain\x1ft"));
  SavedConnection file = postgres("c3");
  file.engine = core::EngineKind::Sqlite;
  file.database = "/data/app.sqlite";
  insert_open_handle(engine(), 6, file, std::nullopt);
  EXPECT_EQ(kept_draft_key(engine(), 6, "", "t"), std::string("c3\x1f\x1fmain\x1ft"));
}

TEST_F(KeptDraftsTest, AFailedWriteRollsBackAndListsTheTableUntilAWriteSucceeds) {
  raw_->exec(
      "CREATE TRIGGER refuse_drafts BEFORE INSERT ON ui_state WHEN NEW.key = 'ui.drafts' "
      "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  testing::internal::CaptureStderr();
  auto reply = add_insert_row(engine(), items());
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply));
  EXPECT_EQ(std::get<TableChanges>(reply).inserts.size(), 1u);
  EXPECT_NE(err.find("vesk: could not keep the table drafts: "), std::string::npos) << err;
  EXPECT_TRUE(unkept());
  EXPECT_FALSE(engine().tables->kept_drafts().map.contains(key));
  EXPECT_FALSE(stored());

  raw_->exec("DROP TRIGGER refuse_drafts");
  ASSERT_TRUE(std::holds_alternative<TableChanges>(add_insert_row(engine(), items())));
  EXPECT_FALSE(unkept());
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
  EXPECT_NE(text->find("\"cells\":[\"Default\",{\"Value\":\"n\"},\"Null\",\"Default\"]"), std::string::npos) << *text;
  EXPECT_NE(text->find("{\"name\":\"id\",\"kind\":\"int\",\"type_name\":\"text\",\"pk_ordinal\":1,\"nullable\":false,"
                       "\"generated\":false}"),
            std::string::npos)
      << *text;

  const KeptMap before = engine().tables->kept_drafts().map;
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
  run([](TableEdit&) { return std::nullopt; });
  EXPECT_EQ(stored(), "{}");
}

TEST_F(KeptDraftsTest, PseudoTablesAndAClosedGateAreNeverWritten) {
  run_table_command(engine(), {handle, result_pseudo_schema, "1:2:3", false, false}, [](TableEdit& e) {
    e.state.draft.inserts.push_back({1, {}});
    return std::nullopt;
  });
  EXPECT_FALSE(stored());
  engine().tables->kept_drafts().set_write_gate([] { return false; });
  add_insert_row(engine(), items());
  EXPECT_FALSE(stored());
  EXPECT_TRUE(unkept());
}

TEST(KeptDraftsText, UnreadableValuesAreRefused) {
  std::string error;
  EXPECT_FALSE(read_kept_drafts(*base::json::parse("[]"), error));
  EXPECT_FALSE(read_kept_drafts(*base::json::parse(R"({"k": {"inserts": [{"id": 1, "cells": ["Maybe"]}]}})"), error));
  EXPECT_NE(error.find("Default, Null or a Value"), std::string::npos);
  auto empty = read_kept_drafts(*base::json::parse(R"({"k": {}})"), error);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->at("k").draft.empty());
  EXPECT_FALSE(empty->at("k").save_sent);
}

// The mark of a save sent is written only when set, so a draft without one
// reads and writes as before, and a file written before the mark existed
// reads as having none.
TEST(KeptDraftsText, TheSaveMarkIsAnOptionalFlag) {
  KeptMap map;
  map["k"].draft.inserts.push_back({1, {InsertCell::value("5")}});
  EXPECT_EQ(kept_drafts_text(map),
            R"({"k":{"columns":[],"updates":[],"inserts":[{"id":1,"cells":[{"Value":"5"}]}],"deletes":[]}})");
  map["k"].save_sent = true;
  const std::string marked = kept_drafts_text(map);
  EXPECT_EQ(marked, R"({"k":{"columns":[],"updates":[],"inserts":[{"id":1,"cells":[{"Value":"5"}]}],"deletes":[],)"
                    R"("save_sent":true}})");
  std::string error;
  EXPECT_EQ(read_kept_drafts(*base::json::parse(marked), error), map) << error;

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
    auto read = read_kept_drafts(*base::json::parse(c.text), error);
    ASSERT_EQ(read.has_value(), c.mark.has_value());
    if (read) {
      EXPECT_EQ(read->at("k").save_sent, *c.mark);
    } else {
      EXPECT_NE(error.find("\"save_sent\" is not true or false"), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace vesk::engine

/*
 * Exercises the JSON record stored under "ui.last_session", which maps a connection key to the
 * tables last seen there and when. Remember, forget and save change the record through the engine,
 * and the tests then look at it parsed, through read_last_session, or as raw text. Recording has
 * to be on before those three calls write. Seeding raw text lets a test start from a partial or
 * malformed record, and comparing it shows that a call wrote nothing.
 */
#include "engine/sessions/last_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

std::vector<core::TableEntry> tables(std::size_t count) {
  std::vector<core::TableEntry> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back({"s", "t" + std::to_string(i), i % 2 == 1, std::nullopt});
  return out;
}

class LastSessionTest : public test::EngineFixture {
 protected:
  // The stored value is written out again by the JSON writer, so expected literals must match that
  // writer's form. A failed read and an absent key both give an empty result.
  std::optional<std::string> stored_text() {
    auto stored = ui_state_get(*store_, "ui.last_session");
    if (!stored || !*stored) return std::nullopt;
    return base::json::to_string(**stored);
  }
  void store_text(std::string_view text) {
    auto value = base::json::parse(text);
    ASSERT_TRUE(value);
    ASSERT_TRUE(ui_state_put_json(*store_, "ui.last_session", *value));
  }
  void open(std::string_view id, std::uint64_t handle) { mark_open(id, handle); }
};

TEST_F(LastSessionTest, RememberingKeepsTheFirstFiveHundredTablesInOrder) {
  set_last_session_recording(engine(), true);
  // These counts sit on the edges of the cap: 500 tables are kept whole with truncated false,
  // while 501 keep t0 to t499 and set truncated.
  for (std::size_t count : {0u, 500u, 501u}) {
    const std::string key = "c" + std::to_string(count);
    remember_in_last_session(engine(), key, tables(count));
    const LastDatabase entry = read_last_session(*store_).databases.at(key);
    EXPECT_EQ(entry.tables.size(), std::min<std::size_t>(count, 500)) << count;
    EXPECT_EQ(entry.truncated, count > 500) << count;
    if (count) {
      EXPECT_EQ(entry.tables.back().name, "t499");
      EXPECT_TRUE(entry.tables[1].view);
    }
    EXPECT_GT(entry.seen_at, 0);
  }
}

TEST_F(LastSessionTest, KeysAreWrittenInByteOrderAndALaterRememberReplaces) {
  set_last_session_recording(engine(), true);
  for (const char* key : {"b", "a@x", "B", "a"}) remember_in_last_session(engine(), key, tables(1));
  remember_in_last_session(engine(), "a", tables(0));
  const auto text = stored_text();
  ASSERT_TRUE(text);
  // The colon and brace make this match a key, not a value. An absent key gives npos, the largest
  // position, so a missing b would pass the order checks; the count of four below rules that out.
  const auto at = [&](std::string_view key) { return text->find("\"" + std::string(key) + "\":{"); };
  EXPECT_LT(at("B"), at("a"));
  EXPECT_LT(at("a"), at("a@x"));
  EXPECT_LT(at("a@x"), at("b"));
  const LastSession session = read_last_session(*store_);
  EXPECT_EQ(session.databases.size(), 4u);
  EXPECT_TRUE(session.databases.at("a").tables.empty());
  EXPECT_NE(text->find(R"({"schema":"s","name":"t0","view":false})"), std::string::npos);
}

TEST_F(LastSessionTest, ReadingIsLenientButABrokenEntrySpoilsTheWholeRecord) {
  struct Case {
    const char* stored;
    std::size_t entries;
    bool truncated;
  };
  // Tables and truncated may be left out and unknown fields are ignored, so the second record
  // gives two entries. One entry without seen_at, or with it as a string, empties the whole
  // result, even beside a well formed neighbour.
  const std::vector<Case> cases = {
      {R"({})", 0, false},
      {R"({"databases":{"a":{"seen_at":5},"b":{"seen_at":6,"tables":[],"truncated":true,"more":1}}})", 2, false},
      {R"({"databases":{"a":{"seen_at":5},"b":{"tables":[]}}})", 0, false},
      {R"({"databases":{"a":{"seen_at":5,"tables":[{"schema":"s"}]}}})", 0, false},
      {R"({"databases":{"a":{"seen_at":"5"}}})", 0, false},
      {R"({"databases":[]})", 0, false},
  };
  for (const Case& c : cases) {
    store_text(c.stored);
    const LastSession session = read_last_session(*store_);
    EXPECT_EQ(session.databases.size(), c.entries) << c.stored;
    if (c.entries) {
      EXPECT_FALSE(session.databases.at("a").truncated) << c.stored;
      EXPECT_TRUE(session.databases.at("b").truncated) << c.stored;
    }
  }
}

TEST_F(LastSessionTest, WithRecordingOffNothingIsWritten) {
  open("a", 1);
  remember_in_last_session(engine(), "a", tables(2));
  forget_in_last_session(engine(), "a");
  save_last_session(engine());
  EXPECT_FALSE(stored_text());

  // Connection a is now both open and recorded, so forgetting and saving would each have an entry
  // to change if recording were on.
  store_text(R"({"databases":{"a":{"seen_at":1,"tables":[],"truncated":false}}})");
  const auto before = stored_text();
  forget_in_last_session(engine(), "a");
  save_last_session(engine());
  EXPECT_EQ(stored_text(), before);
}

TEST_F(LastSessionTest, SavingMovesOnlyTheOpenConnectionsAndForgettingTheAbsentWritesNothing) {
  set_last_session_recording(engine(), true);
  store_text(R"({"databases":{"a":{"seen_at":1,"tables":[],"truncated":false},"b":{"seen_at":2,"tables":[],"truncated":false}}})");
  // Only b is both open and recorded, so only its time moves: a is not open and stays at 1, and c
  // has no entry and gains none.
  open("b", 2);
  open("c", 3);
  save_last_session(engine());
  LastSession session = read_last_session(*store_);
  EXPECT_EQ(session.databases.at("a").seen_at, 1);
  EXPECT_GT(session.databases.at("b").seen_at, 2);
  EXPECT_FALSE(session.databases.contains("c"));

  store_text(R"({"databases":{"a":{"seen_at":1}}})");
  // There is no entry zz, and the open b and c are not in this record, so neither call has
  // anything to change.
  forget_in_last_session(engine(), "zz");
  save_last_session(engine());
  EXPECT_EQ(stored_text(), R"({"databases":{"a":{"seen_at":1}}})");
  forget_in_last_session(engine(), "a");
  EXPECT_EQ(stored_text(), R"({"databases":{}})");
}

TEST_F(LastSessionTest, ConnectionStatesAreListedByKey) {
  for (const char* key : {"b", "a@x", "a"}) engine().sessions->begin_connecting(key);
  std::vector<std::string> keys;
  for (const auto& [key, state] : list_connection_states(engine())) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "a@x", "b"}));
}

}  // namespace
}  // namespace vesk::engine

// The history and saved-query replies.

#include "server/wire/history_replies.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"
#include "server/wire/encode/reply_value.h"

namespace vesk::server {
namespace {

namespace json = base::json;

// Pins the exact JSON text of history and saved-query replies, including member order, enum
// spellings and which empty values appear as null. The first test fills the reply records by hand
// and serializes them through to_reply_value. The second starts one step earlier, with a stored
// engine row, and checks the fields that history_item_from_entry derives from it for a given
// engine and repeat count.
TEST(HistoryReplies, EntriesAndSavedQueries) {
  EXPECT_EQ(json::to_string(to_reply_value(HistoryResult{})), R"({"items":[]})");

  HistoryEntryDto mine;
  mine.id = 7;
  mine.connection_id = "c1";
  mine.connection_name = "Local";
  mine.env = engine::Environment::Prod;
  mine.title = "orders";
  mine.sql = "SELECT * FROM orders";
  mine.rows = 3;
  mine.ms = 12;
  mine.ran_at = 1700000000000;
  mine.table = "orders";
  mine.repeats = 2;
  // The second entry is a copy, so only the fields assigned below differ. Title, sql, times, table
  // and repeats show up unchanged in the second expected item.
  HistoryEntryDto agent = mine;
  agent.id = 6;
  agent.kind = engine::HistoryKind::Change;
  agent.status = engine::HistoryStatus::Error;
  agent.error_line = 1;
  agent.source = engine::HistorySource::Agent;
  agent.agent_client = "claude";
  // Setting the database is what makes its member appear. The first entry leaves it unset and its
  // text has no "database" at all, while an unset errorLine or agentClient is still written as
  // null.
  agent.database = "shop";
  EXPECT_EQ(json::to_string(to_reply_value(HistoryResult{{mine, agent}})),
            R"({"items":[{"id":7,"connectionId":"c1","connectionName":"Local","env":"prod","title":"orders",)"
            R"("sql":"SELECT * FROM orders","kind":"read","status":"ok","errorLine":null,"rows":3,"ms":12,)"
            R"("ranAt":1700000000000,"table":"orders","repeats":2,"source":"you","agentClient":null},)"
            R"({"id":6,"connectionId":"c1","connectionName":"Local","env":"prod","title":"orders",)"
            R"("sql":"SELECT * FROM orders","kind":"change","status":"error","errorLine":1,"rows":3,"ms":12,)"
            R"("ranAt":1700000000000,"table":"orders","repeats":2,"source":"agent","agentClient":"claude",)"
            R"("database":"shop"}]})");

  SavedQueryDto saved{"q1", "Top", "", "SELECT 1", "c1", "Local", engine::Environment::Qa, 1, 2, std::nullopt,
                      std::nullopt};
  EXPECT_EQ(json::to_string(to_reply_value(saved)),
            R"({"id":"q1","title":"Top","note":"","sql":"SELECT 1","connectionId":"c1","connectionName":"Local",)"
            R"("env":"qa","createdAt":1,"updatedAt":2,"author":null})");
  // The same rule as for history items: without a database the saved query's text ends at
  // "author", and with one the member is added last.
  saved.database = "shop";
  EXPECT_EQ(json::to_string(to_reply_value(SavedQueriesResult{{saved}})),
            R"({"items":[{"id":"q1","title":"Top","note":"","sql":"SELECT 1","connectionId":"c1",)"
            R"("connectionName":"Local","env":"qa","createdAt":1,"updatedAt":2,"author":null,"database":"shop"}]})");
}

TEST(HistoryReplies, ItemFromAStoredRow) {
  engine::HistoryEntry row;
  row.id = 4;
  row.connection_id = "c1";
  row.connection_name = "Local";
  row.title = "upd";
  // The backticks matter: one text yields different table names depending on the engine passed
  // along with it.
  row.sql = "UPDATE `shop`.`orders` SET paid = 1";
  row.kind = engine::HistoryKind::Change;
  row.rows = 2;
  row.ms = 3;
  row.ran_at = 5;
  row.database = "shop";
  struct Case {
    core::EngineKind engine;
    std::uint64_t repeats;
    std::string_view table;
    std::uint32_t written;
  };
  // The table part of the qualified name, by the engine's quoting rules;
  // the count saturates at the largest 32-bit number.
  const Case cases[] = {
      {core::EngineKind::MySql, 1, "`orders`", 1},
      {core::EngineKind::MySql, std::uint64_t{1} << 40, "`orders`", 4294967295u},
      {core::EngineKind::Postgres, 1, "shop", 1},  // backticks quote nothing there
  };
  // The row stays the same and only engine and count vary. A count of 2^40, 1099511627776, must
  // come out as 4294967295 rather than wrap to 0, which is what its low 32 bits hold.
  for (const Case& c : cases) {
    const HistoryEntryDto item = history_item_from_entry(row, c.engine, c.repeats);
    EXPECT_EQ(item.table, c.table);
    EXPECT_EQ(item.repeats, c.written);
    EXPECT_EQ(item.database, "shop");
    EXPECT_EQ(item.sql, row.sql);
  }
}

}  // namespace
}  // namespace vesk::server

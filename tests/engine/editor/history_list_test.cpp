/*
 * Checks the two steps behind a history list: limiting how many entries may be asked for, and
 * folding neighbouring runs of the same SQL into one entry with a repeat count. Rows are given
 * with falling ids and the results are compared as short strings.
 */
#include "engine/editor/history_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::engine {
namespace {

// The defaults make two rows with the same SQL foldable, so a case spells out only what should
// keep them apart.
HistoryEntry row(std::int64_t id, std::string sql, std::string connection = "c1",
                 HistorySource source = HistorySource::You, std::optional<std::string> client = std::nullopt) {
  HistoryEntry entry;
  entry.id = id;
  entry.sql = std::move(sql);
  entry.connection_id = std::move(connection);
  entry.source = source;
  entry.agent_client = std::move(client);
  return entry;
}

// Each entry becomes its id, an x and its repeats: "3x2 " is entry 3 standing for two more runs.
std::string shape(const std::vector<HistoryListEntry>& entries) {
  std::string out;
  for (const HistoryListEntry& e : entries) out += std::to_string(e.entry.id) + "x" + std::to_string(e.repeats) + " ";
  return out;
}

TEST(HistoryList, CountIsClamped) {
  // Zero is raised to 1, and anything too large is cut to 500.
  EXPECT_EQ(history_list_count(0), 1U);
  EXPECT_EQ(history_list_count(1), 1U);
  EXPECT_EQ(history_list_count(499), 499U);
  EXPECT_EQ(history_list_count(10000), 500U);
}

TEST(HistoryList, OnlyNeighbouringRunsOfOneSourceFold) {
  struct Case {
    std::string name;
    std::vector<HistoryEntry> rows;
    bool fold;
    std::string expected;
  };
  // The first row of a run is the one kept. Same SQL isn't enough: connection, source and agent
  // client must match too, and no other row may stand between. Rows with empty SQL stay separate.
  const std::vector<Case> cases{
      {"three in a row", {row(3, "S"), row(2, "S"), row(1, "S")}, true, "3x2 "},
      {"not asked to fold", {row(3, "S"), row(2, "S")}, false, "3x0 2x0 "},
      {"apart", {row(3, "S"), row(2, "T"), row(1, "S")}, true, "3x0 2x0 1x0 "},
      {"empty SQL", {row(2, ""), row(1, "")}, true, "2x0 1x0 "},
      {"another connection", {row(2, "S"), row(1, "S", "c2")}, true, "2x0 1x0 "},
      {"owner and agent", {row(2, "S"), row(1, "S", "c1", HistorySource::Agent, "claude")}, true, "2x0 1x0 "},
      {"two agent clients",
       {row(2, "S", "c1", HistorySource::Agent, "a"), row(1, "S", "c1", HistorySource::Agent, "b")},
       true,
       "2x0 1x0 "},
  };
  for (const Case& c : cases) EXPECT_EQ(shape(fold_history(c.rows, c.fold)), c.expected) << c.name;
}

}  // namespace
}  // namespace vesk::engine

// The text tables and session ages of `vesk ssm ls`.

#include "server/cli/ssm_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::server {
namespace {

TEST(SsmTables, SessionAgesOnEachSideOfEachStep) {
  // A fixed time in milliseconds, so that no age here depends on the real clock.
  const std::int64_t now = 1'800'000'000'000;
  struct Case {
    std::int64_t ago_ms;
    std::string text;
  };
  // Parts are cut off, never rounded up: 3'599'999 ms is just short of an hour and reads "59m
  // ago". From an hour on two units are shown, so the last case, 3 days 23 hours 59 minutes, loses
  // its minutes.
  const std::vector<Case> cases = {
      {-5'000, "just now"},           // a clock ahead of ours
      {0, "just now"},
      {59'000, "just now"},
      {59'999, "just now"},
      {60'000, "1m ago"},
      {3'599'999, "59m ago"},
      {3'600'000, "1h 0m ago"},
      {61 * 60'000, "1h 1m ago"},
      {86'399'999, "23h 59m ago"},
      {86'400'000, "1d 0h ago"},
      {25 * 3'600'000, "1d 1h ago"},
      {(3 * 24 + 23) * 3'600'000 + 59 * 60'000, "3d 23h ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(ssm_session_age(now - c.ago_ms, now), c.text) << c.ago_ms;
  EXPECT_EQ(ssm_session_age(std::nullopt, now), "-");
}

TEST(SsmTables, ColumnsAreAsWideAsTheirWidestCellInCharacters) {
  // "Ärzte" is five characters but six bytes. The NAME column is therefore five wide plus a gap of
  // two; a width taken in bytes would shift ENV by one. The empty last cell must leave no spaces
  // at the end of its line.
  const std::vector<TableRow> rows = {
      {"NAME", "ENV", "REGION"},
      {"Ärzte", "prod", ""},
      {"B", "qa", "eu-west-1"},
  };
  EXPECT_EQ(print_ssm_sessions(rows),
            "NAME   ENV   REGION\n"
            "Ärzte  prod\n"
            "B      qa    eu-west-1");
}

TEST(SsmTables, ConnectionRowsShowDefaultsForWhatIsNotSaved) {
  engine::SavedConnection plain;
  plain.name = "Reports";
  plain.env = engine::Environment::Qa;
  // The blank region has to print as an empty cell, while the unset profile and port print as
  // "default" and "auto".
  plain.ssm = engine::SsmSettings{"i-0abc", std::nullopt, " ", std::nullopt};
  engine::SavedConnection full = plain;
  full.name = "Billing";
  full.env = engine::Environment::Prod;
  full.ssm = engine::SsmSettings{"i-1", " ops ", " eu-west-1 ", 15432};
  // This copy is also named Reports, so the single Reports row expected below shows that a
  // connection without SSM gets no row.
  engine::SavedConnection no_ssm = plain;
  no_ssm.ssm.reset();
  EXPECT_EQ(ssm_connection_rows({plain, no_ssm, full}),
            (std::vector<TableRow>{{"NAME", "ENV", "INSTANCE", "PROFILE", "REGION", "PORT"},
                                   {"Reports", "qa", "i-0abc", "default", "", "auto"},
                                   {"Billing", "prod", "i-1", "ops", "eu-west-1", "15432"}}));
}

}  // namespace
}  // namespace vesk::server

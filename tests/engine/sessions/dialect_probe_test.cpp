/*
 * Checks both halves of the dialect probe: turning the server's answer into flags, and fetching
 * that answer once for each handle. The probe sends a RunScript request, reads the value from a
 * rows event on the request's channel, and the summary reply ends the run. The flags are then kept
 * by handle, so repeated and simultaneous callers share one request. An error or a timeout leads
 * to the dialect's defaults, and the tests use a fake core and a hand-moved clock to bring these
 * about.
 */
#include "engine/sessions/dialect_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/async/task.h"
#include "core/run/run_event.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::SqlDialect;
using K = core::CoreRequestKind;

TEST(DialectFlagsTest, DerivedFromTheServersAnswer) {
  struct Case {
    SqlDialect dialect;
    std::optional<std::string_view> value;
    // First whether a backslash escapes in string literals, then whether ANSI quotes are on.
    DialectFlags flags;
  };
  // MySQL's value is a comma-separated list whose entries are trimmed and compared whole, in any
  // case: " no_backslash_escapes" after the comma counts, "ANSI_QUOTES_X" doesn't. ANSI turns
  // quotes on as ANSI_QUOTES does. For PostgreSQL only "off", trimmed and in any case, sets the
  // first flag. SQLite ignores the value, and nullopt gives each dialect its defaults.
  const std::vector<Case> cases = {
      {SqlDialect::MySql, std::nullopt, {true, false}},
      {SqlDialect::MySql, "", {true, false}},
      {SqlDialect::MySql, "STRICT_TRANS_TABLES, no_backslash_escapes", {false, false}},
      {SqlDialect::MySql, "ANSI", {true, true}},
      {SqlDialect::MySql, "ANSI_QUOTES,NO_BACKSLASH_ESCAPES", {false, true}},
      {SqlDialect::MySql, "ANSI_QUOTES_X", {true, false}},
      {SqlDialect::MySql, " ansi_quotes ", {true, true}},
      {SqlDialect::Postgres, std::nullopt, {false, false}},
      {SqlDialect::Postgres, "  OFF ", {true, false}},
      {SqlDialect::Postgres, "off", {true, false}},
      {SqlDialect::Postgres, "on", {false, false}},
      {SqlDialect::Postgres, "offx", {false, false}},
      {SqlDialect::Sqlite, "off", {false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derive_dialect_flags(c.dialect, c.value), c.flags) << c.value.value_or("(none)");
  }
}

class DialectProbeTest : public test::EngineFixture {
 protected:
  // Answers a probe with one rows result holding `value`, then its summary.
  void answer_with(std::string value) {
    core_->respond(K::RunScript, [value](const core::CoreRequest& request) -> test::FakeCore::Reply {
      const auto& run = std::get<core::requests::RunScript>(request.value);
      // Checked inside the handler, so each probe answered this way is covered. Access is 0,
      // unlike the 2 that the database test uses for statements that write.
      EXPECT_EQ(run.transaction_commands, 1);
      EXPECT_EQ(run.access, 0);
      core::RowsOutcome rows;
      rows.rows.push_back(core::Row{core::Cell(value)});
      core::RunEvent event{core::RunEvent::StatementFinished{
          .result = core::StatementResult{core::StatementOutcome{rows, {}}}, .index = 0}};
      // The rows go out before the summary is returned, since the reply marks the end of the run
      // and the value must be in the channel by then.
      run.events.send(std::move(event));
      return core::CoreReply(core::RunSummary{});
    });
  }
  DialectFlags probe(std::uint64_t handle, SqlDialect dialect) {
    return runtime_.block_on(probe_dialect_settings(engine_, handle, dialect));
  }
  // Counts RunScript requests alone, so a cancel sent after a timeout doesn't look like a second
  // probe.
  std::size_t probes_sent() {
    auto kinds = core_->kinds();
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), K::RunScript));
  }
};

TEST_F(DialectProbeTest, OneProbePerHandleAndNoneForSqlite) {
  answer_with("ANSI_QUOTES");
  EXPECT_EQ(probe(3, SqlDialect::MySql), (DialectFlags{true, true}));
  EXPECT_EQ(probe(3, SqlDialect::MySql), (DialectFlags{true, true}));
  EXPECT_EQ(probes_sent(), 1u);
  // Handle 4 has not been probed before, so the empty flags can't be kept ones; they come without
  // any request.
  EXPECT_EQ(probe(4, SqlDialect::Sqlite), DialectFlags{});
  EXPECT_EQ(probes_sent(), 1u);
}

TEST_F(DialectProbeTest, AnErrorReplyGivesTheDefaults) {
  core_->script(K::RunScript,
                test::FakeCore::Reply(std::unexpected(core::VeskError::other("That connection is closed"))));
  EXPECT_EQ(probe(5, SqlDialect::MySql), (DialectFlags{true, false}));
}

TEST_F(DialectProbeTest, TwoCallersSendOneProbe) {
  // Holding the reply keeps the first probe under way, so the second caller can meet it
  // unfinished. One request is all that may be sent for handle 7.
  core_->script(K::RunScript, test::FakeCore::Hold{});
  auto first = base::spawn(runtime_.executor(), probe_dialect_settings(engine_, 7, SqlDialect::Postgres));
  auto second = base::spawn(runtime_.executor(), probe_dialect_settings(engine_, 7, SqlDialect::Postgres));
  runtime_.block_on(core_->wait_for_requests(1));
  // A summary without a rows event means no value was read, so both callers get PostgreSQL's
  // defaults.
  ASSERT_TRUE(core_->answer_held(core::CoreReply(core::RunSummary{})));
  auto a = runtime_.block_on(std::move(first).join());
  auto b = runtime_.block_on(std::move(second).join());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(probes_sent(), 1u);
}

TEST_F(DialectProbeTest, AHangingProbeHitsItsLimitSendsTheCancelAndKeepsTheDefaults) {
  core_->script(K::RunScript, test::FakeCore::Hold{});
  auto probing = base::spawn(runtime_.executor(), probe_dialect_settings(engine_, 9, SqlDialect::MySql));
  runtime_.block_on(core_->wait_for_requests(1));
  // The limit's sleep has to be registered before the clock moves, or the seconds would not count
  // towards it. The probe is still waiting after 9 seconds and gives up at 10.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  clock_->advance(std::chrono::seconds(9));
  EXPECT_FALSE(probing.is_finished());
  clock_->advance(std::chrono::seconds(1));
  auto flags = runtime_.block_on(std::move(probing).join());
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags, (DialectFlags{true, false}));
  // The second request is the cancel for the held probe. It can reach the core after the flags are
  // returned, hence the wait.
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->cancelled().size(), 1u);
  // The defaults are kept like a real answer: asking again for handle 9 returns them at once, and
  // the number of probes stays at one.
  EXPECT_EQ(probe(9, SqlDialect::MySql), (DialectFlags{true, false}));
  EXPECT_EQ(probes_sent(), 1u);
}

}  // namespace
}  // namespace vesk::engine

/*
 * Follows run_script_on_fresh_connection from opening a connection to closing it, including
 * cancels and failures on the way. The fixture passes it a scripted opener, blocks until the run
 * ends, then collects the events. Tests judge a run by its summary, those events and the calls in
 * the fake's log. The fake, the opener and the cancel handle are shared by the runs of one test,
 * so settings and cancels carry over.
 */
#include "core/run/fresh_connection_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/async/mpsc_channel.h"
#include "base/runtime/runtime.h"
#include "core/run/fake_run_connection.h"
#include "core/run/listener_gone.h"

namespace vesk::core {
namespace {

using test::FakeRunConnection;
using test::script;

struct Opener {
  FakeRunConnection& fake;
  std::optional<VeskError> error;
  bool opened = false;
  std::function<void()> while_opening;  // runs, then the open never ends
};

// The body starts only when the run awaits it, so `opened` tells whether the run tried to connect
// at all. The hook is checked before the error: once set, the open never completes and only a
// cancel can end the run.
base::Async<Result<OpenedRunConnection>> open_fake(Opener& opener) {
  opener.opened = true;
  if (opener.while_opening) {
    opener.while_opening();
    co_await wait_forever();
  }
  if (opener.error) co_return fail(*opener.error);
  co_return OpenedRunConnection{std::make_unique<test::ForwardingConnection>(opener.fake), opener.fake.target};
}

class FreshConnectionRunTest : public ::testing::Test {
 protected:
  Result<RunSummary> run(const std::vector<ScriptStatement>& statements, bool writable = true) {
    auto [sender, receiver] = base::unbounded_channel<RunEvent>();
    const RunOptions options{writable, true, true, true, SqlDialect::Postgres};
    // The channel is unbounded, so the run can queue its events with nobody reading, and they can
    // be drained after it ends.
    Result<RunSummary> result = runtime.block_on(
        run_script_on_fresh_connection(open_fake(opener), statements, options, cancel, std::move(sender)));
    events = test::drain(receiver);
    return result;
  }

  base::Runtime runtime{1};
  FakeRunConnection fake;
  // Holds a reference to `fake`, which therefore has to be declared first.
  Opener opener{fake};
  base::CancelHandle cancel;
  std::vector<RunEvent> events;
};

TEST_F(FreshConnectionRunTest, AScriptEndingInsideATransactionIsRolledBackWithAWarning) {
  struct Case {
    std::optional<VeskError> failure;
    const char* warning;
  };
  // In the second row the failed insert moves the fake from an open to a failed transaction, and
  // the probe's answer selects the wording.
  const Case cases[] = {
      {std::nullopt, "The script ended inside a transaction. It was rolled back, so nothing in it was saved."},
      {VeskError::other("This field needs a value"),
       "The script ended inside a failed transaction. It was rolled back, so nothing in it was saved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    fake.log.clear();
    // Set on every pass, so the first row clears any error. The key must equal the statement's
    // text exactly, or the fake answers with its default.
    fake.statements["insert into t values (1)"].error = c.failure;
    const Result<RunSummary> summary = run(script({"begin", "insert into t values (1)"}));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(events.back(), test::warning(c.warning));
    EXPECT_EQ(std::vector<std::string>(fake.log.end() - 3, fake.log.end()),
              (std::vector<std::string>{"probe", "rollback_quietly", "close"}));
    EXPECT_TRUE(test::run_finished(runtime, cancel));
  }
}

// A read-only run opens its own transaction and rolls it back, so there is nothing to ask about.
// After a lost connection the server cannot answer a probe, so only the close remains, although
// "begin" had left a transaction open.
TEST_F(FreshConnectionRunTest, ReadOnlyRunsAndLostConnectionsAreNotProbed) {
  run(script({"select 1"}), false);
  EXPECT_EQ(fake.log, (std::vector<std::string>{"begin_read_only", "execute ro: select 1", "rollback", "close"}));

  fake.log.clear();
  fake.statements["select 1"].error = VeskError(ErrorKind::Unreachable, "Could not reach the server");
  const Result<RunSummary> lost = run(script({"begin", "select 1"}));
  ASSERT_TRUE(lost.has_value());
  EXPECT_TRUE(lost->connection_lost);
  EXPECT_EQ(fake.log.back(), "close");
  EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "probe"), 0);
}

// Every statement is still reported, as skipped, so a listener sees an outcome for each. An empty
// script has no statement to stop at, so stopped_at stays absent while cancelled is true.
TEST_F(FreshConnectionRunTest, ACancelBeforeTheConnectionIsOpenReachesNoServer) {
  cancel.cancel();
  const Result<RunSummary> summary = run(script({"select 1", "select 2"}));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->stopped_at, 0u);
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(events, (std::vector<RunEvent>{test::skipped(0, SkipReason::Cancelled, 1),
                                           test::skipped(1, SkipReason::Cancelled, 2)}));
  EXPECT_FALSE(opener.opened);
  EXPECT_TRUE(test::run_finished(runtime, cancel));

  const Result<RunSummary> empty = run({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->stopped_at, std::nullopt);
  EXPECT_TRUE(empty->cancelled);
}

TEST_F(FreshConnectionRunTest, ACancelWhileTheConnectionOpensGivesUpTheOpen) {
  // The cancel arrives from inside an open that never finishes, so the run can return only by
  // abandoning it. No connection exists by then, and the log stays empty, without even a close.
  opener.while_opening = [this] { cancel.cancel(); };
  const Result<RunSummary> summary = run(script({"select 1"}));
  ASSERT_TRUE(summary.has_value());
  EXPECT_TRUE(summary->cancelled);
  EXPECT_EQ(events, (std::vector<RunEvent>{test::skipped(0, SkipReason::Cancelled, 1)}));
  EXPECT_TRUE(fake.log.empty());
}

// A failed open is returned as the error of the run itself, with no events for the statements. The
// handle must be marked finished even so, or code waiting on it would hang.
TEST_F(FreshConnectionRunTest, AConnectionThatCannotOpenIsTheRunsError) {
  opener.error = VeskError(ErrorKind::Auth, "The password was not accepted");
  const Result<RunSummary> summary = run(script({"select 1"}));
  ASSERT_FALSE(summary.has_value());
  EXPECT_EQ(summary.error().message, "The password was not accepted");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(test::run_finished(runtime, cancel));
}

}  // namespace
}  // namespace vesk::core

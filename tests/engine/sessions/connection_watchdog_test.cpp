/*
 * Runs the connection watchdog against a scripted core and a clock moved by hand, so losses,
 * reopens and the loop's end need neither a server nor real waiting. The tests put connections in
 * place as already open, name the handles whose listing fails, run passes and read the outcome
 * from the sessions registry. Reopens get fresh handles that have no failure entered, so a
 * connection recovers only by being opened anew. Transaction marks and staged edits are set and
 * cleared between passes to show that they hold a lost connection back.
 */
#include "engine/sessions/connection_watchdog.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/async/race.h"
#include "base/async/task.h"
#include "base/async/watch.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/shell/unsaved_work.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/table_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using Reply = test::FakeCore::Reply;
using namespace std::chrono_literals;

class ConnectionWatchdogTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Listing answers by handle; handles from 100 on are new, healthy opens.
    core_->respond(K::ListTables, [this](const core::CoreRequest& request) -> Reply {
      const std::uint64_t handle = std::get<core::requests::ListTables>(request.value).connection;
      // A failure stays in the map, so its handle fails on every listing, not just the first. A
      // handle without an entry gets an empty listing, which counts as healthy.
      if (auto it = listing_failures_.find(handle); it != listing_failures_.end()) return std::unexpected(it->second);
      return core::CoreReply(std::vector<core::TableEntry>{});
    });
    core_->respond(K::OpenConnection, [this](const core::CoreRequest&) -> Reply {
      core::OpenedConnection opened;
      // The first reopen in a test gets 100, the next 101. The tests use handles below 100 for
      // their own connections, so the number alone tells whether one was reopened.
      opened.connection = next_handle_++;
      return core::CoreReply(std::move(opened));
    });
    core_->respond(K::ListDatabases, [](const core::CoreRequest&) -> Reply {
      return core::CoreReply(std::vector<core::DatabaseEntry>{});
    });
  }

  // Puts a connection in place without asking the core. The saved record, the registry's state and
  // the table of open handles must agree on id and handle, since a pass and the reopen after it
  // work across them.
  void open(const std::string& id, std::uint64_t handle) {
    save_connection(postgres(id));
    mark_open(id, handle);
    insert_open_handle(engine(), handle, postgres(id), std::nullopt);
  }

  void pass() { runtime_.block_on(connection_watchdog_pass(engine_)); }

  std::string state_word(const std::string& id) {
    const ConnectionState state = engine().sessions->connection_state(id);
    // The words stand in the order of the alternatives of ConnectionState's variant. A change to
    // that order or number has to be made here too.
    static constexpr const char* words[] = {"idle", "connecting", "connected", "failed", "lost"};
    return words[state.value.index()];
  }

  std::map<std::uint64_t, core::VeskError> listing_failures_;
  std::atomic<std::uint64_t> next_handle_{100};
};

TEST_F(ConnectionWatchdogTest, BrokenConnectionsGoLostAndComeBackUnlessTheOwnersWorkDependsOnThem) {
  open("gone", 1);
  open("auth", 2);
  open("busy", 3);
  open("edits", 4);
  save_connection(postgres("opening"));
  engine().sessions->begin_connecting("opening");
  listing_failures_.emplace(1, core::VeskError(core::ErrorKind::Unreachable, "Connection refused"));
  // A refusal of this kind is an answer from a server that can still be reached, so the connection
  // keeps its state. The Unreachable, Lost and Tls failures around it count as a loss.
  listing_failures_.emplace(2, core::VeskError(core::ErrorKind::Auth, "permission denied"));
  listing_failures_.emplace(3, core::VeskError(core::ErrorKind::Lost, "That connection is closed"));
  listing_failures_.emplace(4, core::VeskError(core::ErrorKind::Tls, "SSL SYSCALL error"));
  mark_tab_transaction(1, "busy", true);
  engine().tables->open_view(4, {"public", "orders"});
  test::stage_table(engine(), 4, {"public", "orders"}, {1, 0, 0});

  pass();
  EXPECT_EQ(state_word("gone"), "connected");
  EXPECT_EQ(state_word("auth"), "connected");
  EXPECT_EQ(state_word("busy"), "lost");
  EXPECT_EQ(state_word("edits"), "lost");
  EXPECT_EQ(state_word("opening"), "connecting");
  // The reopened connection let its lost handle go; the lost ones keep
  // theirs until the owner acts.
  EXPECT_EQ(handles_of_connection(engine(), "gone"), (std::vector<std::uint64_t>{100}));
  EXPECT_EQ(handles_of_connection(engine(), "busy"), (std::vector<std::uint64_t>{3}));

  // Still held: still lost.
  pass();
  EXPECT_EQ(state_word("busy"), "lost");
  EXPECT_EQ(state_word("edits"), "lost");

  // Both holds are lifted and one pass reopens both connections. "gone" stays connected on handle
  // 100, which has no failure entered.
  mark_tab_transaction(1, "busy", false);
  test::stage_table(engine(), 4, {"public", "orders"}, {});
  pass();
  EXPECT_EQ(state_word("busy"), "connected");
  EXPECT_EQ(state_word("edits"), "connected");
  EXPECT_EQ(state_word("gone"), "connected");
}

TEST_F(ConnectionWatchdogTest, AReopenThatFailsForAPassingReasonStaysLostForTheNextPass) {
  open("gone", 1);
  listing_failures_.emplace(1, core::VeskError(core::ErrorKind::Unreachable, "Connection refused"));
  // The scripted answer serves one open and comes before the handler from SetUp. The first pass
  // therefore fails to reopen, and the second gets handle 100.
  core_->script(K::OpenConnection, Reply(std::unexpected(core::VeskError(core::ErrorKind::Unreachable, "refused"))));
  pass();
  EXPECT_EQ(state_word("gone"), "lost");
  pass();
  EXPECT_EQ(state_word("gone"), "connected");
}

TEST_F(ConnectionWatchdogTest, TheLoopPassesEveryPeriodAndEndsOnceTheEngineIsLetGo) {
  open("gone", 1);
  listing_failures_.emplace(1, core::VeskError(core::ErrorKind::Unreachable, "Connection refused"));
  auto [ended, ended_receiver] = base::watch_channel<bool>(false);
  // Both arguments are taken by value, so they live in the coroutine's frame. The engine is moved
  // on into the loop: a copy left here would keep the engine alive after the test lets go of it,
  // and the loop would not end.
  auto run = [](EngineContext engine, base::WatchSender<bool> ended) -> base::Async<void> {
    co_await run_connection_watchdog(std::move(engine), 60s);
    ended.send(true);
  };
  auto watchdog = base::spawn(runtime_.executor(), run(engine_, std::move(ended)));
  auto watchdog_ended = [&ended_receiver]() -> base::Async<void> {
    auto receiver = ended_receiver;
    co_await receiver.wait_for([](bool done) { return done; });
  };
  // The clock may move only once the loop is asleep; a sleep begun after the advance would count
  // its 60 seconds from the later time.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  clock_->advance(59s);
  EXPECT_EQ(state_word("gone"), "connected");
  // The state reads "connected" both before and after the pass, so the handle is what shows it:
  // still 1 at 59 seconds, 100 after the pass at 60.
  EXPECT_EQ(engine().sessions->connection_is_connected("gone"), 1u);
  clock_->advance(1s);
  runtime_.block_on(clock_->wait_for_sleeps(2));
  EXPECT_EQ(engine().sessions->connection_is_connected("gone"), 100u);

  // The pass let go of every copy of the engine it took before it ended, so
  // the next wake finds the loop holding the only one.
  engine_.reset();
  clock_->advance(60s);
  // Index 0 means the loop ended, index 1 that it went to sleep a third time. Racing the two gives
  // a failed test instead of a wait without end.
  const auto first = runtime_.block_on(base::race(watchdog_ended(), clock_->wait_for_sleeps(3)));
  EXPECT_EQ(first.index(), 0u) << "the loop passed again after the engine was let go";
  // A loop that is still running is stopped here, so that the join below can return.
  if (first.index() != 0) watchdog.abort();
  EXPECT_TRUE(runtime_.block_on(std::move(watchdog).join()));
}

}  // namespace
}  // namespace vesk::engine

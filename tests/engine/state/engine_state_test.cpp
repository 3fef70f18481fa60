/*
 * Checks that separate parts of the engine state are wired together: cancelling a job reaches the
 * core, and the list of open SSM sessions follows this engine's session registry. It also checks
 * the spacing of revision starts.
 */
#include "engine/state/engine_state.h"

#include <gtest/gtest.h>

#include "engine/aws/open_ssm_session_ids.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class EngineStateTest : public test::EngineFixture {};

TEST_F(EngineStateTest, ACancelledJobCancelsItsWorkerRequestsInTheCore) {
  auto job = engine().jobs->start(JobKind{JobKind::Tag::Run, {}}, JobScope{});
  {
    auto held = engine().jobs->lock();
    // The ids are planted by hand, under a lock held for this block only. It is released before
    // cancel is called.
    held.jobs().at(job.id()).request_ids = {41, 42};
  }
  EXPECT_TRUE(engine().jobs->cancel(job.id()));
  // The cancel requests are awaited before they are compared. One is expected for each planted id,
  // in the same order.
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->cancelled(), (std::vector<std::uint64_t>{41, 42}));
  EXPECT_EQ(core_->kinds(), (std::vector<core::CoreRequestKind>{core::CoreRequestKind::Cancel,
                                                                 core::CoreRequestKind::Cancel}));
}

TEST_F(EngineStateTest, TheOpenSsmSessionsAreThoseOfThisEnginesRegistry) {
  ConnectionState open{ConnectionState::Open{3, {}, {}}};
  std::get<ConnectionState::Open>(open.value).facts.tunnel = core::TunnelFacts{core::TunnelKind::Ssm, 9000, "s-9", 0};
  auto& sessions = *engine().sessions;
  // finish_attempt takes the number that begin_connecting handed out, which ties the open state to
  // that attempt.
  ASSERT_TRUE(sessions.finish_attempt("c", std::get<std::uint64_t>(sessions.begin_connecting("c")), open));
  EXPECT_EQ(open_ssm_session_ids(), std::vector<std::string>{"s-9"});
  engine_.reset();
  EXPECT_TRUE(open_ssm_session_ids().empty());
  // The source is set through a free function and would outlast this test, so it is put back to
  // empty.
  set_open_ssm_session_ids_source({});
}

TEST(RevisionStartTest, EachStartIsAboveTheLastByAtLeast1024) {
  const std::uint64_t first = revision_start();
  const std::uint64_t second = revision_start();
  EXPECT_GE(second, first + 1024);
}

}  // namespace
}  // namespace vesk::engine

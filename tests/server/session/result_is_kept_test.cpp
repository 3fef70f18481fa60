/*
 * Enters one result for an agent session and checks that the look-up finds it by its exact id
 * alone, not by a longer or altered one.
 */
#include "server/session/result_is_kept.h"

#include <gtest/gtest.h>

#include <mutex>

#include "engine/runs/kept_results.h"
#include "engine/support/engine_fixture.h"

namespace vesk::server {
namespace {

class ResultIsKept : public test::EngineFixture {};

TEST_F(ResultIsKept, AnyAgentSessionsEntryCountsAndTheIdMatchesExactly) {
  std::string id;
  {
    // The block releases the mutex before the look-ups below.
    std::lock_guard guard(engine().kept_results->mutex);
    id = engine::enter_kept_result(*engine().kept_results, "c1", "agent-7", nullptr, 0);
  }
  EXPECT_TRUE(result_is_kept(engine(), id));
  EXPECT_FALSE(result_is_kept(engine(), id + "0"));
  EXPECT_FALSE(result_is_kept(engine(), "R" + id.substr(1)));
}

}  // namespace
}  // namespace vesk::server

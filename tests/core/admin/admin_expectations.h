#pragma once
// Checks that the live administration tests of every engine share.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/admin/end_server_session.h"
#include "core/admin/server_session.h"
#include "core/admin/server_stats.h"
#include "core/driver/pool.h"
#include "core/engine/engine.h"
#include "support/driver_test_support.h"

namespace vesk::core {

// A read-only connection refuses to end a session before it looks at
// anything else, and is closed afterwards.
inline void expect_read_only_refusal(EngineHandle read_only) {
  ASSERT_TRUE(read_only);
  auto refused = test::run(end_server_session(*read_only, "1", false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::ReadOnly);
  EXPECT_EQ(refused.error().message, "This connection is read only");
  test::run(read_only->close_pool());
}

// Every figure of a server that reports them all: a size, at least this
// session within the connection limit, and an uptime.
inline void expect_every_server_figure(const ServerStats& stats) {
  ASSERT_TRUE(stats.database_size);
  EXPECT_GT(*stats.database_size, 0u);
  ASSERT_TRUE(stats.connections);
  EXPECT_GE(*stats.connections, 1u);
  ASSERT_TRUE(stats.max_connections);
  EXPECT_GE(*stats.max_connections, *stats.connections);
  EXPECT_TRUE(stats.uptime_seconds);
}

// Every session the engine's pool holds is listed as this app's own, the
// busy ones and the idle ones alike, not only the one the list ran on.
template <class E>
void expect_every_pooled_session_own(E& engine) {
  auto busy = test::run(engine.pool()->acquire());
  auto idle_one = test::run(engine.pool()->acquire());
  auto idle_two = test::run(engine.pool()->acquire());
  ASSERT_TRUE(busy && idle_one && idle_two);
  std::vector<std::string> ids;
  for (auto* taken : {&*busy, &*idle_one, &*idle_two}) {
    const auto id = server_session_id(**taken);
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  *idle_one = {};
  *idle_two = {};

  auto listed = test::run(list_server_sessions(engine));
  ASSERT_TRUE(listed) << debug_string(listed.error());
  for (const std::string& id : ids) {
    const auto row = std::find_if(listed->begin(), listed->end(), [&](const ServerSession& s) { return s.id == id; });
    ASSERT_NE(row, listed->end()) << id;
    EXPECT_TRUE(row->own) << id;
  }
  EXPECT_GE(std::count_if(listed->begin(), listed->end(), [](const ServerSession& s) { return s.own; }), 3);
}

}  // namespace vesk::core

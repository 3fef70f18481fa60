#pragma once
// Checks that the live administration tests of every engine share.

#include <gtest/gtest.h>

#include "core/admin/end_server_session.h"
#include "core/admin/server_stats.h"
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

}  // namespace vesk::core

#pragma once
// A live engine whose test opens one saved connection, "c", on a database
// server of the test environment or on an SQLite file it seeds, and then
// works with the connection's core handle.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/connections/saved_connection.h"
#include "engine/support/live_engine_fixture.h"
#include "support/sqlite_file.h"
#include "support/test_servers.h"

namespace vesk::test {

class LiveConnectionFixture : public LiveEngineFixture {
 protected:
  // Saves "c" on `server` and opens it.
  std::uint64_t open_server(const ServerSettings& server, core::EngineKind kind) {
    engine::SavedConnection c;
    c.id = c.name = "c";
    c.engine = kind;
    c.host = server.host;
    c.port = server.port;
    c.username = server.user;
    c.database = server.database;
    save(c, server.password);
    return handle_of(connect("c"));
  }

  // Saves "c" on a new SQLite file of the test's folder, made by `seed`,
  // and opens it.
  std::uint64_t open_sqlite(const std::string& file_name, const std::string& seed) {
    const auto file = dir_.path() / file_name;
    make_sqlite_file(file.string(), seed);
    engine::SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::Sqlite;
    c.file = file.string();
    save(c, std::nullopt);
    return handle_of(connect("c"));
  }

  static std::uint64_t handle_of(const engine::ConnectionState& state) {
    EXPECT_TRUE(state.if_open());
    return state.if_open() ? state.if_open()->handle : 0;
  }
};

}  // namespace vesk::test

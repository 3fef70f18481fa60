#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/state/engine_state.h"
#include "engine/state/shell_state.h"
#include "engine/store/store.h"
#include "engine/support/fake_clock.h"
#include "engine/support/fake_core.h"
#include "engine/support/store_fixture.h"

namespace vesk::test {

// An engine on a fresh store, with the fake core and a clock the test moves.
class EngineFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    engine::EngineParts parts;
    parts.executor = runtime_.executor();
    parts.store = store_;
    parts.core = core_->client();
    parts.clock = clock_;
    engine_ = engine::make_engine_state(std::move(parts));
  }

  void TearDown() override {
    engine_.reset();
    core_.reset();
  }

  engine::EngineState& engine() { return *engine_; }

  // Saves a connection (no secrets) and gives it back.
  engine::SavedConnection save_connection(engine::SavedConnection connection) {
    auto saved = store_->upsert_connection(connection, engine::SecretChange::keep(), engine::SecretChange::keep());
    EXPECT_TRUE(saved) << (saved ? "" : engine::debug_string(saved.error()));
    return connection;
  }

  // Puts the connection's state at Open on `handle`, as a connect ends.
  void mark_open(std::string_view id, std::uint64_t handle) {
    auto begun = engine_->sessions->begin_connecting(id);
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(begun)) << id;
    ASSERT_TRUE(engine_->sessions->finish_attempt(id, std::get<std::uint64_t>(begun),
                                                  engine::ConnectionState{engine::ConnectionState::Open{handle, {}, {}}}));
  }

  // Lists `handle` as a core handle opened for the connection `id`, as a
  // connect leaves it.
  void register_handle(std::uint64_t handle, std::string id) {
    engine::OpenHandle record;
    record.connection_id = std::move(id);
    auto& table = engine_->sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.insert_or_assign(handle, std::move(record));
  }

  // Puts a query tab with `id` on `key` into the workspace unless one is
  // there.
  void add_query_tab(std::uint64_t id, std::string key) {
    std::lock_guard guard(engine_->shell->workspace_mutex);
    engine::Workspace& workspace = engine_->shell->workspace;
    if (workspace.find_tab(id)) return;
    workspace.tabs.push_back(engine::Tab{id, std::move(key), std::nullopt, engine::TabKind{engine::TabKind::Query{}}});
    workspace.next_tab_id = std::max(workspace.next_tab_id, id + 1);
  }

  // Marks the tab `id` of `key` (a query tab added when missing) as in an
  // open transaction or not, as the tab's run marks would.
  void mark_tab_transaction(std::uint64_t id, std::string key, bool open) {
    add_query_tab(id, std::move(key));
    std::lock_guard guard(engine_->shell->workspace_mutex);
    engine::Workspace& workspace = engine_->shell->workspace;
    if (open) {
      workspace.in_transaction.insert(id);
    } else {
      workspace.in_transaction.erase(id);
    }
  }

  // A PostgreSQL connection named after its id.
  static engine::SavedConnection postgres(std::string id, bool read_only = false) {
    engine::SavedConnection c;
    c.name = id;
    c.id = std::move(id);
    c.host = "127.0.0.1";
    c.username = "owner";
    c.read_only = read_only;
    return c;
  }

  // An SQLite file connection named after its id.
  static engine::SavedConnection sqlite(std::string id) {
    engine::SavedConnection c;
    c.name = id;
    c.id = std::move(id);
    c.engine = core::EngineKind::Sqlite;
    c.file = "/tmp/" + c.id + ".sqlite";
    return c;
  }

  base::Runtime runtime_{2};
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::unique_ptr<FakeCore> core_ = std::make_unique<FakeCore>(runtime_.executor());
  engine::EngineContext engine_;
};

}  // namespace vesk::test

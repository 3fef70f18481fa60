#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "engine/connections/saved_connection.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/connect_connection.h"
#include "engine/state/engine_state.h"
#include "engine/store/store.h"
#include "engine/support/store_fixture.h"

namespace vesk::test {

// An engine on a fresh store and the real core bridge, whose connections
// open for real; every connection still open is closed at the end.
class LiveEngineFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    core::CoreConfig config;
    config.known_hosts_path = dir_.path() / "known_hosts";
    auto spawned = core::spawn_core_bridge(std::move(config));
    ASSERT_TRUE(spawned);
    engine::EngineParts parts;
    parts.executor = runtime_.executor();
    parts.store = store_;
    parts.core = std::move(*spawned);
    engine_ = engine::make_engine_state(std::move(parts));
  }

  void TearDown() override {
    if (engine_) within(engine::close_all_connections(engine_));
    engine_.reset();
  }

  engine::EngineState& engine() { return *engine_; }

  // Awaits `work` for at most a minute, so a lost reply fails the test
  // instead of hanging it.
  template <class T>
  std::optional<T> within(base::Async<T> work) {
    auto done = runtime_.block_on(base::with_timeout(std::chrono::seconds(60), std::move(work)));
    EXPECT_TRUE(done) << "no answer within a minute";
    if (!done) return std::nullopt;
    return std::move(*done);
  }
  void within(base::Async<void> work) {
    auto done = runtime_.block_on(base::with_timeout(std::chrono::seconds(60), std::move(work)));
    EXPECT_TRUE(done) << "no answer within a minute";
  }

  engine::ConnectionState connect(const std::string& key, std::optional<std::string> fingerprint = std::nullopt,
                                  engine::ConnectMode mode = engine::ConnectMode::Interactive) {
    auto state = within(engine::connect_connection(engine_, key, std::move(fingerprint), mode));
    if (!state) return {};
    EXPECT_TRUE(*state) << (*state ? "" : core::debug_string(state->error()));
    return *state ? **state : engine::ConnectionState{};
  }

  // Saves a connection with its database password, when it has one.
  void save(const engine::SavedConnection& connection, std::optional<std::string> password) {
    auto saved = store_->upsert_connection(
        connection, password ? engine::SecretChange::set(*password) : engine::SecretChange::keep(),
        engine::SecretChange::keep());
    ASSERT_TRUE(saved) << engine::debug_string(saved.error());
  }

  base::Runtime runtime_{2};
  engine::EngineContext engine_;
};

}  // namespace vesk::test

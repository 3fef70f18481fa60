#pragma once
// An engine with two saved connections ("c" and "d") and its workspace
// within reach: tabs put straight into the model, and the "workspace"
// events counted as the UI sessions would receive them.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "engine/connections/connection_keys.h"
#include "engine/state/engine_push.h"
#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"
#include "engine/workspace/workspace.h"

namespace vesk::test {

class ShellFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    save_connection(postgres("d"));
    (void)engine::known_connection_keys(engine());
    pushes_.emplace(engine_->shell->push.subscribe());
  }

  void TearDown() override {
    pushes_.reset();
    EngineFixture::TearDown();
  }

  // Runs `edit` on the workspace under its lock.
  template <class Edit>
  auto edit(Edit edit) {
    std::lock_guard guard(engine().shell->workspace_mutex);
    return edit(engine().shell->workspace);
  }

  std::uint64_t table_tab(std::string key, std::string schema, std::string name) {
    return edit([&](engine::Workspace& w) {
      return w.insert_tab_at(std::move(key), std::move(schema), std::move(name), w.tabs.size());
    });
  }

  std::uint64_t query_tab(std::string key, std::string sql = {}, std::string opened = {}) {
    return edit([&](engine::Workspace& w) {
      return w.push_tab(std::move(key), engine::TabKind{engine::TabKind::Query{"Q", std::move(sql), std::move(opened), {}}});
    });
  }

  std::vector<std::uint64_t> strip() {
    return edit([](engine::Workspace& w) {
      std::vector<std::uint64_t> ids;
      for (const engine::Tab& tab : w.tabs) ids.push_back(tab.id);
      return ids;
    });
  }

  // The "rev" a reply without a change carries.
  std::uint64_t get_rev() { return engine().shell->workspace_rev.load(); }

  // The "workspace" events sent since the last call.
  int workspace_events() {
    int count = 0;
    while (auto event = pushes_->try_recv()) {
      if (event->has_value() && std::holds_alternative<engine::WorkspacePush>(**event)) ++count;
    }
    return count;
  }

  std::optional<base::BroadcastReceiver<engine::EnginePush>> pushes_;
};

}  // namespace vesk::test

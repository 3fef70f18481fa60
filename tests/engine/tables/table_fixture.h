/*
 * Gives the table tests a ready engine and short builders for columns and rows. TableFixture opens
 * a handle and a table during SetUp, after which state() reaches the shared TableState and run()
 * sends a change through the same command frame that the engine uses. Tests that touch the state
 * directly take its mutex themselves, because state() returns it unlocked.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/command_frame.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_states.h"

namespace vesk::test {

// The defaults describe a nullable text column outside the key, so a test spells out only what
// matters to it. A pk value is the column's place in the key, counted from 1.
inline engine::TableColumn column(std::string name, core::ValueClass kind = core::ValueClass::Text,
                                  std::optional<std::uint16_t> pk = std::nullopt, bool nullable = true,
                                  bool generated = false, std::string type = "text") {
  engine::TableColumn c;
  c.name = std::move(name);
  c.value_class = kind;
  c.pk_ordinal = pk;
  c.nullable = nullable;
  c.generated = generated;
  c.data_type = std::move(type);
  return c;
}

// An engine with one open PostgreSQL handle (connection "c1", database
// "shop") and the table public.items (id key, name, qty, done) open on it.
class TableFixture : public EngineFixture {
 protected:
  static constexpr std::uint64_t handle = 4;

  void SetUp() override {
    EngineFixture::SetUp();
    insert_open_handle(engine(), handle, postgres("c1"), std::string("shop"));
    engine().sessions->record_handle_kind(handle, core::EngineKind::Postgres);
    // Comes last, since the table is recorded on the handle opened above.
    engine::record_open_table(engine(), handle, "public", "items", columns_);
  }

  std::shared_ptr<engine::TableState> state() {
    return engine::table_state_get_or_open(*engine().tables, handle, "public", "items");
  }

  engine::TableCommand command(bool write = true) { return {handle, "public", "items", true, write}; }

  // Runs a change through the frame.
  engine::TableCommandResult run(const engine::TableChangeStep& change, bool write = true) {
    return engine::run_table_command(engine(), command(write), change);
  }

  std::vector<engine::TableColumn> columns_ = {column("id", core::ValueClass::Integer, 1, false),
                                               column("name"), column("qty", core::ValueClass::Integer),
                                               column("done", core::ValueClass::Bool)};
};

// Lets a row be written as a braced list in which std::nullopt stands for NULL, distinct from an
// empty text.
inline engine::RowValues row(std::initializer_list<std::optional<std::string>> cells) { return cells; }

}  // namespace vesk::test

#pragma once  // Notes on this area: docs/engine/designer.md
// The starting definition of a new view, trigger, function, procedure or
// sequence in the object workspace, and the connection a draft or review
// is made on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalog/object_list.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct NewObjectDraft {
  std::uint64_t conn = 0;
  core::ObjectKind kind = core::ObjectKind::View;
  std::optional<std::string> schema;  // none or blank: the engine's default
  std::string name;
  std::optional<std::string> owner;  // a trigger's table, in the object's schema
};

struct NewObjectDraftResult {
  core::ObjectRef object;
  std::string sql;
};

// The saved connection of an open handle and its connection's entry.
struct DraftConnection {
  SavedConnection connection;
  std::optional<std::uint64_t> entry_version;
};

// Kind Lost with `message` when the handle is not open (or the session's
// own words when its session is gone). Blocking: reads the store.
core::Result<DraftConnection> resolve_draft_connection(const EngineState& engine, std::uint64_t handle,
                                                       std::string_view message);

// The text trimmed, or "{label} cannot contain control characters".
core::Result<std::string> check_object_name_text(std::string_view label, std::string_view text);

// The draft's SQL for `kind` on `engine`: `qualified` names the object,
// `name` is its quoted name alone, `owner` the qualified owning table.
core::Result<std::string> new_object_template(core::ObjectKind kind, core::EngineKind engine, std::string_view qualified,
                                              std::string_view name, std::optional<std::string_view> owner);

// Blocking.
core::Result<NewObjectDraftResult> draft_new_object(const EngineState& engine, const NewObjectDraft& draft);

}  // namespace vesk::engine

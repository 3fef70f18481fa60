#pragma once
// Applying a reviewed table plan: proof that it still describes the
// database the owner reviewed, that editing is unlocked and that any
// confirmation was given; then the plan through the core in a task of its
// own, and one outcome that says what happened.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/error/vesk_error.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct ApplySchemaRequest {
  std::uint64_t plan_id = 0;
  bool understood = false;  // the owner accepted the effect on stored values
  std::optional<std::string> typed_name;
};

struct FailedStep {
  std::uint64_t number = 0;  // 1-based
  std::string sql;

  friend bool operator==(const FailedStep&, const FailedStep&) = default;
};

// Also called `SchemaApplyOutcome`.
struct SchemaApplyOutcome {
  std::uint64_t plan_id = 0;
  core::TableRef table;
  std::uint64_t completed_steps = 0;
  bool atomic = true;
  std::optional<core::VeskError> error;
  std::optional<FailedStep> failed_step;
  bool rolled_back = false;
  bool partial = false;
  bool retained = false;
  bool unknown = false;
  std::optional<std::uint64_t> catalog_version;
  std::string message;
  std::optional<core::TableRef> renamed;
  std::optional<core::TableRef> created;
  // The created table as read with its CREATE, its storage engine found to
  // keep a transaction whole; absent where not read so.
  std::optional<core::TableStructure> created_structure;
  bool dropped = false;
};

base::Async<core::Result<SchemaApplyOutcome>> apply_designer_draft(EngineContext engine, ApplySchemaRequest request);

// The apply task: settles the plan and the connection's catalog. An error
// alone that says nothing ran ends the apply with that error.
base::Async<core::Result<SchemaApplyOutcome>> run_schema_plan(EngineContext engine, SchemaPlanEntry entry,
                                                              std::uint64_t plan_id, std::uint64_t editing_handle);

// True when not asked; otherwise the typed text, as it stands or trimmed,
// equals the table name byte for byte.
bool typed_name_matches(bool asked, std::string_view table_name, std::string_view typed);

// The message, ": " and the detail when there is one, a blank and the hint
// when there is one.
std::string error_full_text(const core::VeskError& error);

}  // namespace vesk::engine

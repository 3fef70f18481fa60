#pragma once
// The replies of the object workspace (the object list, one object's
// definition, a new object's starting SQL, a reviewed object plan and its
// apply), of ending a server session, and of applying a table-designer
// plan. The engine's own records are written as they are.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/object_list.h"
#include "engine/admin/end_server_session.h"
#include "engine/catalog_views/object_list.h"
#include "engine/designer/object_apply.h"
#include "engine/designer/object_drafts.h"
#include "engine/designer/object_review.h"
#include "engine/designer/table_designer_apply.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// listObjects: ten keys.
struct ObjectListResult {
  std::vector<engine::ObjectListEntry> views;
  std::vector<engine::ObjectListEntry> triggers;
  std::vector<engine::ObjectListEntry> routines;
  std::vector<engine::ObjectListEntry> sequences;
  std::vector<core::ObjectKind> capabilities;
  std::optional<std::string> dependency_note;
  std::vector<core::ObjectFailure> failed;
  bool truncated = false;
  std::uint64_t total = 0;
  std::uint64_t catalog_version = 0;
};

ObjectListResult object_list_result(const engine::ObjectList& list);

// objectDefinition.
using ObjectDefinitionResult = engine::ObjectDefinition;
// newObjectDraft: {object, sql}.
using NewObjectDraftResult = engine::NewObjectDraftResult;
// planObject.
using ObjectPlanResult = engine::ObjectPlanDto;
// applyObject: the apply's figures, then the failure (null when none),
// whether the outcome is unknown, and the sentence for the owner.
using ObjectApplyResult = engine::ObjectApplyOutcome;
// killProcess: {id, queryOnly, done, note}.
using KillProcessResult = engine::KillProcessResult;
// applySchema.
using SchemaApplyResult = engine::SchemaApplyOutcome;

VESK_REPLY_TYPE(engine::ObjectListEntry);
VESK_REPLY_TYPE(ObjectListResult);
VESK_REPLY_TYPE(engine::ObjectDefinition);
VESK_REPLY_TYPE(engine::NewObjectDraftResult);
VESK_REPLY_TYPE(engine::ObjectPlanDto);
VESK_REPLY_TYPE(engine::ObjectApplyOutcome);
VESK_REPLY_TYPE(engine::KillProcessResult);
VESK_REPLY_TYPE(engine::FailedStep);
VESK_REPLY_TYPE(engine::SchemaApplyOutcome);

}  // namespace vesk::server

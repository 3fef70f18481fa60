#pragma once
// The object workspace's params: a reference to one database object, a
// change to it (a new definition or a drop, read from the held change, so
// its failures report the change as a whole), the plan steps and a new
// object's draft. Lengths, blanks and whether a drop is confirmed are the
// methods' checks.

#include <cstdint>
#include <optional>
#include <variant>

#include "server/params/object_kind_word.h"
#include "server/params/params_type.h"
#include "server/params/table_ref_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct ObjectRefDto {
  Text schema;
  Text name;
  core::ObjectKind kind{};
  Text identity;                 // a routine's identity arguments; empty where none applies
  std::optional<TableRefDto> owner;  // a trigger's table

  friend bool operator==(const ObjectRefDto&, const ObjectRefDto&) = default;
};

namespace object_change {

struct Definition {
  ObjectRefDto object;
  Text sql;
  friend bool operator==(const Definition&, const Definition&) = default;
};

struct Drop {
  ObjectRefDto object;
  friend bool operator==(const Drop&, const Drop&) = default;
};

}  // namespace object_change

using ObjectChangeDto = std::variant<object_change::Definition, object_change::Drop>;

// "objectDefinition".
struct ObjectDefinitionParams {
  std::uint64_t conn = 0;
  ObjectRefDto object;

  friend bool operator==(const ObjectDefinitionParams&, const ObjectDefinitionParams&) = default;
};

// "planObject".
struct PlanObjectParams {
  std::uint64_t conn = 0;
  ObjectChangeDto change;

  friend bool operator==(const PlanObjectParams&, const PlanObjectParams&) = default;
};

// "applyObject".
struct ApplyObjectParams {
  std::uint64_t conn = 0;
  std::uint64_t plan_id = 0;
  bool understood = false;
  std::optional<Text> typed_name;

  friend bool operator==(const ApplyObjectParams&, const ApplyObjectParams&) = default;
};

// "discardObjectPlan".
struct DiscardObjectPlanParams {
  std::uint64_t conn = 0;
  std::uint64_t plan_id = 0;

  friend bool operator==(const DiscardObjectPlanParams&, const DiscardObjectPlanParams&) = default;
};

// "newObjectDraft": `owner` is a plain table name here.
struct NewObjectDraftParams {
  std::uint64_t conn = 0;
  core::ObjectKind kind{};
  std::optional<Text> schema;  // none: the engine's default schema
  Text name;
  std::optional<Text> owner;

  friend bool operator==(const NewObjectDraftParams&, const NewObjectDraftParams&) = default;
};

VESK_PARAMS_TYPE(ObjectRefDto);
VESK_PARAMS_TYPE(ObjectChangeDto);
VESK_PARAMS_TYPE(ObjectDefinitionParams);
VESK_PARAMS_TYPE(PlanObjectParams);
VESK_PARAMS_TYPE(ApplyObjectParams);
VESK_PARAMS_TYPE(DiscardObjectPlanParams);
VESK_PARAMS_TYPE(NewObjectDraftParams);

}  // namespace vesk::server::params

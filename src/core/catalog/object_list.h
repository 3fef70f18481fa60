#pragma once
// The object workspace's records: programmable objects with their definitions
// and the objects they refer to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/table_ref.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

enum class ObjectKind : std::uint8_t {
  View = 0,
  MaterializedView = 1,
  Trigger = 2,
  Function = 3,
  Procedure = 4,
  Sequence = 5,
};

// "VIEW", "MATERIALIZED VIEW", ...: the kind in generated SQL and capability lists.
std::string_view object_kind_keyword(ObjectKind kind);

struct ObjectRef {
  ObjectKind kind = ObjectKind::View;
  std::string schema;
  std::string name;  // as the catalog spells it, unquoted
  std::string identity;  // PostgreSQL routines: identity arguments without parentheses
  std::optional<TableRef> owner;  // triggers: their table

  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

struct ObjectProperty {
  std::string name;
  std::string value;

  friend bool operator==(const ObjectProperty&, const ObjectProperty&) = default;
};

struct ObjectEntry {
  ObjectRef object;
  std::string definition;
  std::vector<std::string> dependencies;  // labels of what this object refers to
  std::vector<std::string> dependents;    // labels of what refers to it
  std::vector<ObjectProperty> properties;

  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};

// Found in the catalog, but its definition or dependencies were unreadable.
struct ObjectFailure {
  ObjectRef object;
  VeskError error;

  friend bool operator==(const ObjectFailure&, const ObjectFailure&) = default;
};

struct ObjectList {
  std::vector<ObjectEntry> objects;
  std::vector<std::string> capabilities;  // kinds a new definition may create
  std::string dependency_note;
  std::vector<ObjectFailure> failed;

  friend bool operator==(const ObjectList&, const ObjectList&) = default;
};

}  // namespace vesk::core

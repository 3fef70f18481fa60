/*
 * Turns an object kind into its SQL keyword.
 */
#include "core/catalog/object_list.h"

namespace vesk::core {

std::string_view object_kind_keyword(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::View: return "VIEW";
    case ObjectKind::MaterializedView: return "MATERIALIZED VIEW";
    case ObjectKind::Trigger: return "TRIGGER";
    case ObjectKind::Function: return "FUNCTION";
    case ObjectKind::Procedure: return "PROCEDURE";
    case ObjectKind::Sequence: return "SEQUENCE";
  }
  // Reached only by a value outside the enum, such as a number cast to it.
  return "VIEW";
}

}  // namespace vesk::core

/*
 * Builds the read-only refusal, worded as map_db_error words the database's own, plus a hint.
 */
#include "core/error/read_only_error.h"

namespace vesk::core {

VeskError read_only_error() {
  return VeskError(ErrorKind::ReadOnly, "This connection is read only").with_hint("Unlock editing to make changes.");
}

}  // namespace vesk::core

/*
 * Builds the planners' shared refusals, each pairing a message with a hint that tells the user
 * where to go next.
 */
#include "core/schema/draft_errors.h"

namespace vesk::core {

VeskError draft_error(std::string message) {
  return VeskError(ErrorKind::Other, std::move(message)).with_hint("Edit the draft and review its SQL again.");
}

VeskError primary_key_not_found_error() {
  return VeskError(ErrorKind::Other, "This table's primary key could not be found")
      .with_hint("Change it with SQL in a query tab instead.");
}

}  // namespace vesk::core

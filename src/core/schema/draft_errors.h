#pragma once
// The refusals every schema planner shares. `read_only_error` is the core's
// one refusal of a change on a read-only connection.

#include <string>

#include "core/error/read_only_error.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Other, the message, hint "Edit the draft and review its SQL again.".
VeskError draft_error(std::string message);
// Other "This table's primary key could not be found", hint "Change it with SQL in a query tab instead.".
VeskError primary_key_not_found_error();

}  // namespace vesk::core

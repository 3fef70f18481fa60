#pragma once

#include "core/error/vesk_error.h"

namespace vesk::core {

// The refusal of a change on a connection opened read only, returned before
// anything reaches the database.
VeskError read_only_error();

}  // namespace vesk::core

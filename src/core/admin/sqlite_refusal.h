#pragma once

#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::core {

// The refusal of an administration request that SQLite has no form of:
// kind Other, the subject followed by " is not available for SQLite", no
// hint or detail. Subjects: "A session list", "Ending a session",
// "A role list".
VeskError not_available_for_sqlite(std::string_view subject);

}  // namespace vesk::core

/*
 * Gives refusals one shared wording, so they differ only in the subject the caller passes.
 */
#include "core/admin/sqlite_refusal.h"

#include <string>

namespace vesk::core {

VeskError not_available_for_sqlite(std::string_view subject) {
  std::string message(subject);
  message += " is not available for SQLite";
  return VeskError::other(std::move(message));
}

}  // namespace vesk::core

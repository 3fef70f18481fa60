/*
 * Builds the error for a reading that `KeptAnswer::keep` stopped. The limits in its first message
 * are typed by hand, so they must change together with the constants.
 */
#include "core/driver/kept_answer.h"

#include <fmt/format.h>

namespace vesk::core {

DbClientError KeptAnswer::too_large() {
  return DbClientError::refused(
      DbErrorClass::Other,
      VeskError(ErrorKind::Other,
                "The server sent more than one reading may hold (4,000,000 rows or 256 MiB). The reading was stopped."),
      fmt::format("the answer passed {} rows or {} bytes held", kept_answer_rows, kept_answer_bytes));
}

}  // namespace vesk::core

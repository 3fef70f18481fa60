#include "core/admin/admin_query.h"

#include <string>
#include <utility>

namespace vesk::core {

// Takes a view and builds the text here: a text made inside the caller's
// awaiting expression would be a temporary of the coroutine call.
base::Async<Result<std::vector<RawRow>>> query_admin_rows(Engine& engine, std::string_view statement) {
  std::string sql(statement);
  std::vector<std::string> params;
  co_return co_await engine.query_rows(std::move(sql), std::move(params));
}

}  // namespace vesk::core

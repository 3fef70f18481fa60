#pragma once
// An import's statements as an engine runs them (`Engine::run_import`).

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/async.h"
#include "base/async/async_fwd.h"
#include "core/error/vesk_error.h"
#include "core/run/run_event.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// One INSERT of an import with its values apart from its text: the
// statement with a "?" for each value, and the values in that order (absent
// for NULL; a binary cell text stands for its bytes). The values point into
// the import's rows, which outlive the run.
struct BoundStatement {
  std::string text;
  std::vector<std::optional<std::string_view>> values;
};

struct ImportScript {
  std::span<const ScriptStatement> statements;  // BEGIN, one INSERT per batch, COMMIT
  // INSERT `index` (1 to the number of batches) as a bound statement, for
  // an engine that binds the values rather than read them from the text.
  // Batches of the same shape give the same text.
  std::function<BoundStatement(std::size_t index)> bound;
};

// What an engine that runs an import faster than as a plain script adds to
// its `Engine` side. The run is `Engine::run_script` of the statements as a
// writing run that may hold its own BEGIN and COMMIT, with the same events;
// only how a batch reaches the server differs.
class ImportRunner {
 public:
  virtual ~ImportRunner() = default;
  virtual base::Async<Result<RunSummary>> run_import(const ImportScript& script, base::CancelHandle cancel,
                                                     base::UnboundedSender<RunEvent> events) = 0;
};

}  // namespace vesk::core

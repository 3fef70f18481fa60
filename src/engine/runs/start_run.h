#pragma once
// Starting a run of a query tab's SQL (or an agent's script): the checks in
// their order, the statement choice, parameters and confirmations, then the
// registration of the job, the run record and the tab's busy mark, and the
// run task. The reply goes back at once; later news travels as job
// payloads.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "core/sql/statement_effects.h"
#include "engine/runs/confirmation.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// Who asked for the run. An unrecorded run (the agent approval estimate)
// writes no history row.
struct RunOrigin {
  enum class Kind : std::uint8_t { Owner, Agent, Unrecorded };
  Kind kind = Kind::Owner;
  std::string agent_name;  // the agent client's name
  bool writes = false;     // an agent's run that the judgement counted as a write
};

struct RunRequest {
  std::uint64_t conn = 0;
  // A workspace tab id, or an agent's SQL session number.
  std::uint64_t tab = 0;
  std::string sql;
  // Byte offsets into `sql`.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  std::optional<std::uint64_t> caret;
  bool whole_text = false;
  std::optional<std::map<std::string, std::string>> params;
  // Seconds; 0 counts as not given.
  std::optional<std::uint64_t> timeout;
  bool atomic = false;
  bool approved = false;
  // 0 asks for a read-only session; anything else allows a writable one.
  std::uint8_t access = 2;
  RunOrigin origin;
};

struct RunStarted {
  std::uint64_t job = 0;
};
struct RunNeedsParams {
  std::vector<std::string> names;
  std::optional<std::map<std::string, std::string>> remembered;
};
struct RunNeedsConfirm {
  std::vector<core::StatementEffect> confirmations;
  ConfirmCopy copy;
};
// Answered as a reply error of kind "refused" with these fields.
struct RunRefusal {
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> hint;
  std::optional<std::uint32_t> line;
};
using StartRunResult = std::variant<RunStarted, RunNeedsParams, RunNeedsConfirm, RunRefusal>;

// Never fails otherwise. The only wait is the dialect probe; no lock is
// held across it.
base::Async<StartRunResult> start_run(EngineContext engine, RunRequest request);

// "editor.query_timeout_secs" when set and not 0.
std::optional<std::uint32_t> query_timeout_setting(const EngineState& engine);

}  // namespace vesk::engine

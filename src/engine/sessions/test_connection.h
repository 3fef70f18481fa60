#pragma once
// The connection form's Test: the draft opened once through the core,
// nothing saved, whatever the outcome.

#include <optional>
#include <vector>

#include "base/async/async.h"
#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"
#include "engine/connections/draft_secrets.h"
#include "engine/connections/tested_databases.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

struct DraftTestOutcome {
  core::OpenFacts facts;
  // Present when the databases were asked for and the core listed them.
  std::optional<std::vector<TestedDatabase>> databases;
};

// The environment a test runs as: a label with the read-only rule (the
// draft's own, or one a database of the edited connection carries) makes it
// production; production without one runs as development.
std::optional<Environment> draft_test_environment(const EngineState& engine, std::optional<Environment> draft_env,
                                                  const std::optional<SavedConnection>& saved);

base::Async<core::Result<DraftTestOutcome>> test_connection(EngineContext engine, ConnectionDraft draft,
                                                            bool list_databases);
base::Async<core::Result<DraftTestOutcome>> test_connection_with_databases(EngineContext engine,
                                                                           ConnectionDraft draft);

}  // namespace vesk::engine

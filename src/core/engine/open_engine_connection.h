#pragma once

#include <optional>
#include <string>

#include "base/async/async.h"
#include "core/engine/connection_settings.h"
#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The one place where a connection's settings and password become its
// engine, chosen by the settings' engine kind. The caller has already set up
// any tunnel and passes its local end.
base::Async<Result<EngineHandle>> open_engine_connection(ConnectionSpec spec, std::optional<std::string> password);

}  // namespace vesk::core

#pragma once

#include <string_view>

#include "core/engine/engine.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// The core bridge's registry of open connections, as far as work on an open
// connection needs it.
class OpenConnections {
 public:
  virtual ~OpenConnections() = default;

  // The open engine of a connection key (an id, or an id, "@" and a database
  // name); kind Lost "That connection is closed" when none is open.
  virtual Result<EngineHandle> find_open_connection(std::string_view key) const = 0;
};

}  // namespace vesk::core

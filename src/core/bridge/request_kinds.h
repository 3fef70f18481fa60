#pragma once
// Two fixed tables over the request kinds: which may run as a cancellable
// run, and which report a network or TLS failure as a lost connection.

#include "core/bridge/core_request.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// Kinds that may be wrapped in `Cancellable`: the reads and plans on an open
// connection, the row saves and the schema apply. Opening, closing, runs and
// the inline kinds may not.
bool is_cancellable_kind(CoreRequestKind kind);

// Kinds whose Unreachable or Tls failure means the open connection is gone.
bool reports_lost_connection(CoreRequestKind kind);

// An Unreachable or Tls error of an operation on an open connection becomes
// kind Lost, "Connection lost", its other fields kept; others pass unchanged.
VeskError lost_connection_error(VeskError error);

}  // namespace vesk::core

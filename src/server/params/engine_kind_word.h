#pragma once
// The engine words of params ("postgres", "mysql", "sqlite"), read straight
// into the core's engine kind: the SQL formatter's `engine` and the
// connection spec's share them.

#include "core/engine/engine_kind.h"
#include "server/params/params_type.h"

namespace vesk::server::params {

VESK_PARAMS_TYPE(core::EngineKind);

}  // namespace vesk::server::params

#pragma once
// The TLS mode words of a connection spec ("prefer", "require", "off",
// "verifyCa", "verifyFull"), read straight into the core's mode. The command
// line spells two of them apart ("verify-ca", "verify-full"); its reader is
// its own.

#include "core/engine/connection_settings.h"
#include "server/params/params_type.h"

namespace vesk::server::params {

VESK_PARAMS_TYPE(core::SslMode);

}  // namespace vesk::server::params

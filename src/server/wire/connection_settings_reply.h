#pragma once
// A connection's settings on the wire. The record is the one the params
// readers fill (`params::ConnectionSpecDto`), so what a reply writes reads
// back unchanged when the front end sends it again.

#include "server/params/connection_settings_dto.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::engine {
struct SavedConnection;
}

namespace vesk::server {

using params::ConnectionSpecDto;
using params::SshAuthDto;
using params::SshSpecDto;
using params::SsmSpecDto;
using params::TlsOptionsDto;

// The saved connection's settings; never a secret.
ConnectionSpecDto connection_spec_dto(const engine::SavedConnection& connection);

VESK_REPLY_TYPE(core::EngineKind);
VESK_REPLY_TYPE(core::SslMode);
VESK_REPLY_TYPE(SshAuthDto);
VESK_REPLY_TYPE(SshSpecDto);
VESK_REPLY_TYPE(SsmSpecDto);
VESK_REPLY_TYPE(TlsOptionsDto);
VESK_REPLY_TYPE(ConnectionSpecDto);

}  // namespace vesk::server

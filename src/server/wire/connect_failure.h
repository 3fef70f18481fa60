#pragma once
// The owner-facing explanation of a failed connection, for the connection's
// settings form: which setting to look at and what to do about it.

#include <optional>

#include "core/error/vesk_error.h"
#include "engine/connections/saved_connection.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

// `ErrorDto::from_error`, with `failure` filled when the connection the
// error happened on is known. May read the owner's AWS profile files (only
// for an AWS sign-in failure on an SSM connection).
ErrorDto explain_connect_failure(const core::VeskError& error, const engine::SavedConnection* connection);

}  // namespace vesk::server

#pragma once
// What a method gives back: the reply's `result`, or its `error`.

#include <expected>

#include "server/wire/error_dto.h"
#include "server/wire/reply_result.h"

namespace vesk::server {

using MethodResult = std::expected<ReplyResult, ErrorDto>;

}  // namespace vesk::server

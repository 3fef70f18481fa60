#pragma once
// What a method gives back: the reply's `result`, or its `error`.

#include <expected>

#include "base/json/value.h"
#include "server/wire/error_dto.h"

namespace vesk::server {

using MethodResult = std::expected<base::json::Value, ErrorDto>;

}  // namespace vesk::server

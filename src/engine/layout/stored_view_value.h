#pragma once
// Reading and writing the stored view preferences: reads never fail (any
// problem is none, and the caller takes its defaults); a failed write is of
// kind Other with the store's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

struct EngineState;

// The value under `key`, parsed; none when missing, unreadable or not JSON.
std::optional<base::json::Value> read_view_value(const EngineState& engine, std::string_view key);
// One statement under the store's lock.
core::Result<void> write_view_value(const EngineState& engine, std::string_view key, std::string_view text);

// An array of strings; none for a missing value or any other shape.
std::optional<std::vector<std::string>> read_string_list(const base::json::Value* value);

}  // namespace vesk::engine

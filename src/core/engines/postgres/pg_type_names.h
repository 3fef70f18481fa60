#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::core {

// The name of a built-in PostgreSQL type, known without the catalog: its
// catalog name in upper case ("INT4", "BYTEA", "TIMESTAMPTZ"), arrays with
// "[]" after the element's name. None for every other type (enums, domains,
// composite types, types of extensions), which only the catalog can name.
std::optional<std::string_view> builtin_pg_type_name(std::uint32_t oid);

}  // namespace vesk::core

#pragma once
// The first check of every path the owner hands in to read or write a file.
// The system's calls end a path at its first NUL byte, so a text such as
// "/home/me/.ssh/authorized_keys\0.sql" passes every check made on the text
// and then opens or replaces a different file. Such a path never reaches the
// file system.

#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

inline constexpr std::string_view nul_path_message = "The path cannot contain a NUL character";

bool path_has_nul(std::string_view path) noexcept;

// Nothing, or the refusal (kind Other) of a path holding a NUL byte.
core::Result<void> check_owner_path(std::string_view path);

}  // namespace vesk::engine

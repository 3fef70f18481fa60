#pragma once
// Reading the owner's import file: an absolute path to a regular file, no
// link at the path itself, at most 100 MiB checked before opening, after
// opening and after reading (a file that grows meanwhile is refused).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// The most bytes one file or pasted text may hold for an import.
inline constexpr std::uint64_t import_max_source_bytes = 104'857'600;

// Other, "Import preview supports files up to 100 MiB".
core::VeskError import_source_too_large_error();

// The file's bytes. Every failure is kind Other. Blocking.
core::Result<std::string> read_import_file(std::string_view path);

}  // namespace vesk::engine

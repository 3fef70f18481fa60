#pragma once
// SQL files on the owner's disk, opened into and saved from the editor.
// Both block: callers run them on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/vesk_error.h"

namespace vesk::engine {

inline constexpr std::uint64_t max_sql_file_read_bytes = 921'600;   // 900 KiB
inline constexpr std::uint64_t max_sql_file_write_bytes = 1'048'576;  // 1 MiB

struct SqlFileText {
  std::string text;
  std::uint64_t bytes = 0;
};

// A regular file at an absolute path, no final link followed, never waiting
// on a FIFO or a device, read to at most the limit and one byte more.
core::Result<SqlFileText> read_sql_file(std::string_view path);

// The text saved at an absolute path that passes the save-path check for
// ".sql" files (`store_path` names the state database, whose folder is
// protected), through a temporary file beside it; an existing file is
// replaced only with `overwrite`. Gives the bytes written.
core::Result<std::uint64_t> write_sql_file(std::string_view path, std::string_view text, bool overwrite,
                                           const std::filesystem::path& store_path);

}  // namespace vesk::engine

#pragma once
// The byte-level steps shared by the files read and saved at paths the
// owner chose. Both block: call them from the blocking pool.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::engine {

// Reads at most `limit` + 1 bytes, so a file that grew past the limit shows.
std::expected<std::string, std::error_code> read_at_most(int fd, std::uint64_t limit);

// The permission bits of a document saved at `destination`: those of the
// regular file it replaces (the low nine bits), else those any new file of
// the process gets (0666 without the umask bits; 0600 when the mask cannot
// be read, rather than guess a wider one).
mode_t document_mode(const std::filesystem::path& destination);

// `bytes` into a new file at `path` (exclusive, no link followed), private
// while it is written and given `mode` before it is flushed to disk. A
// failure to apply `mode` is not an error: the file then stays private.
std::error_code write_new_synced_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace vesk::engine

#pragma once
// The byte-level steps shared by the files read and saved at paths the
// owner chose. Both block: call them from the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::engine {

// Reads at most `limit` + 1 bytes, so a file that grew past the limit shows.
std::expected<std::string, std::error_code> read_at_most(int fd, std::uint64_t limit);

// `bytes` into a new file at `path` (exclusive, no link followed, mode 0666
// as the umask allows: a document, not a secret), flushed to disk.
std::error_code write_new_synced_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesk::engine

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
#include <vector>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// Reads at most `limit` + 1 bytes, so a file that grew past the limit shows.
std::expected<std::string, std::error_code> read_at_most(int fd, std::uint64_t limit);

// Saves `bytes` whole at `destination` (`check_save_target` against
// `protected_folders`, then a temporary file beside it, flushed, put in
// place): a new file may not replace one unless `replace`, a replaced file
// keeps its permission bits (the low nine), a new one gets those any new file
// of the process gets (0666 without the umask bits; 0600 when the mask
// cannot be read, rather than guess a wider one). The temporary file never
// stays. Failures of the file system go through `not_saved`.
// Blocking: call it from the blocking pool.
core::Result<void> save_document(const std::filesystem::path& destination, std::string_view bytes, bool replace,
                                 const std::vector<std::filesystem::path>& protected_folders, std::uint64_t counter,
                                 core::VeskError (*not_saved)(const std::error_code&));

}  // namespace vesk::engine

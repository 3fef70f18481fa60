#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vesk::base {

// The whole content of a file, or the system's error (a folder gives EISDIR).
// Blocking: call it from the blocking pool.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The largest file of the app's data folder that is read whole (the secret
// file, "mcp.json", "ssm-sessions.tsv", "known_hosts" …): other programs
// (a sync tool, a backup, an editor) reach that folder too, and a file
// past it is unreadable, and kept as it is.
inline constexpr std::size_t data_file_limit = std::size_t{32} << 20;

// Whether the file holds exactly `bytes`, read against them a block at a
// time without a copy of its own; the system's error otherwise (ENOENT when
// there is no file). Opened as `read_data_file` opens, so a FIFO or device
// in its place is refused (EINVAL) rather than waited on. Blocking.
std::expected<bool, std::error_code> file_holds(const std::filesystem::path& path, std::string_view bytes);

// A file of the program's own folders, to `data_file_limit`: a link in its
// place is not followed (ELOOP), and anything but a regular file is refused
// (EINVAL) without blocking on it.
std::expected<std::string, std::error_code> read_own_file(const std::filesystem::path& path);

// A file of the app's data folder, read as `read_owner_file` reads (a final
// link followed: the owner may keep it elsewhere) to `data_file_limit`.
std::expected<std::string, std::error_code> read_data_file(const std::filesystem::path& path);

// The words for a failure of these readers: "it is not a regular file",
// "it is larger than 32 MiB", else the system's text.
std::string data_file_failure_text(const std::error_code& error);

// A file the owner keeps for the app to read (a key file, an SSH or AWS
// configuration file), read to at most `limit` bytes. Opened without
// blocking; a final link is followed (owners keep such files as links into
// a dotfiles folder), but what is reached must be a regular file outside
// /proc and /sys, judged on the open descriptor: anything else (a device, a
// FIFO, a socket, a folder) is refused with EINVAL before a byte is read,
// and a file longer than `limit` with EFBIG.
std::expected<std::string, std::error_code> read_owner_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace vesk::base

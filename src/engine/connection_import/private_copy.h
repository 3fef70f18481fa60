#pragma once

// Taking a private copy of another tool's live file: a folder of our own in
// the temporary folder, snapshots that tell whether the file changed while
// it was copied, and the copy itself. The owner's files are only ever read.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::engine::connection_import {

// What a file looked like at one moment. Two snapshots are equal only when
// every field is.
struct FileSnapshot {
  bool present = true;  // false only for a file allowed to be missing
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_ns;  // since 1970
  // Bytes 16 to 23 of a write-ahead log's header (its two salt words), for
  // a log of at least 32 bytes: SQLite changes them whenever the log
  // restarts, which the size and time alone may not show.
  std::optional<std::array<unsigned char, 8>> salt;

  friend bool operator==(const FileSnapshot&, const FileSnapshot&) = default;
};

// A snapshot that could not be taken: `missing` for a file that does not
// exist and was required, else the system's error.
struct SnapshotFailure {
  bool missing = false;
  std::error_code error;
};

// Blocking.
std::expected<FileSnapshot, SnapshotFailure> file_snapshot(const std::filesystem::path& path, bool may_be_missing);

struct CopyFailure {
  enum class Kind { open_source, create_destination, io };
  Kind kind = Kind::io;
  std::error_code error;
};

// Copies at most `count` bytes of `source` into `destination`, 8 KiB at a
// time; a source that ends early ends the copy. The source is opened without
// following a final link, and the destination is created new (never
// through a link or over a file already there). Blocking.
std::expected<void, CopyFailure> copy_file_for_import(const std::filesystem::path& source, std::uint64_t count,
                                                      const std::filesystem::path& destination);

// A folder that only this process's user can enter, made new at `path`:
// anything already there (a folder, a link, a file) fails with EEXIST and is
// left alone. Removing it is the caller's (`remove_private_folder`).
std::error_code make_private_folder(const std::filesystem::path& path);

// The next name for such a folder: "vesk-import-" + process id + "-" + the
// time in nanoseconds since 1970 + "-" + a counter of this process.
std::string next_private_folder_name();

// Removes the folder and everything in it; errors are ignored.
void remove_private_folder(const std::filesystem::path& path) noexcept;

// Removes the folders in `parent` that a process of this user made with
// `next_private_folder_name` and left behind when it was killed: a folder
// of ours whose process id names no process. Errors are ignored.
void sweep_stale_private_folders(const std::filesystem::path& parent) noexcept;

}  // namespace vesk::engine::connection_import

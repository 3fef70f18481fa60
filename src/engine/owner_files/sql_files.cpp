/*
 * Reads an SQL file into text and saves text back to one; both ways begin by refusing a NUL byte
 * and a path that is not absolute. read_sql_file looks at the entry, opens it without following a
 * link, and tests the size both before and after reading. write_sql_file settles the name, the
 * protected folders and the size before save_document touches the disk. The small error builders
 * at the top are shared, so the same refusal reads the same wherever it is found.
 */
#include "engine/owner_files/sql_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/owner_files/owner_file_io.h"
#include "engine/owner_files/owner_path.h"
#include "engine/owner_files/save_path.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

// Shared by every save in the process. Being atomic, it gives saves that run at once different
// numbers, and so different temporary names.
std::atomic<std::uint64_t> g_sql_save_counter{0};

std::error_code last_error() { return {errno, std::system_category()}; }

VeskError too_large_to_read() {
  return VeskError::other("Could not read SQL file: it is larger than 900 KiB")
      .with_hint("Open it in a text editor, or run it with the database's own tools.");
}

// The system's own text goes into the message; a missing file is NotFound,
// so the editor can tell it from a refusal.
VeskError not_read(const std::error_code& error) {
  // Comparing with std::errc goes through the error's category, so a system ENOENT matches here.
  const core::ErrorKind kind =
      error == std::errc::no_such_file_or_directory ? core::ErrorKind::NotFound : core::ErrorKind::Other;
  return VeskError(kind, fmt::format("Could not read SQL file: {}", error.message()));
}

VeskError not_a_file(std::string_view name, std::string_view what) {
  return VeskError::other(fmt::format("Could not read SQL file: {} {}", name, what));
}

VeskError is_link(std::string_view name) { return not_a_file(name, "is a link. Open the file it points to."); }

// Also handed to save_document as a plain function pointer, so it must not need any state of its
// own.
VeskError not_saved(const std::error_code& error) {
  return VeskError::other(fmt::format("Could not save SQL file: {}", error.message()));
}

// Falls back to the whole path when it ends in no file name, as "/" does, so that the later
// refusal can still name it.
std::string shown_name(std::string_view path) {
  const auto parts = split_save_path(fs::path(path));
  return parts ? file_name_text(parts->file_name) : base::to_valid_utf8(path);
}

}  // namespace

core::Result<SqlFileText> read_sql_file(std::string_view path) {
  if (auto clean = check_owner_path(path); !clean) return core::fail(std::move(clean.error()));
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to open must be absolute").with_detail(std::string(path)));
  }
  const std::string name = shown_name(path);
  const fs::path file(path);
  struct stat status {};
  // lstat looks at the entry itself. With stat a link would be followed and the next test could
  // not see it.
  if (::lstat(file.c_str(), &status) != 0) return core::fail(not_read(last_error()));
  if (S_ISLNK(status.st_mode)) return core::fail(is_link(name));
  if (S_ISDIR(status.st_mode)) return core::fail(not_a_file(name, "is a folder"));
  if (!S_ISREG(status.st_mode)) return core::fail(not_a_file(name, "is not a regular file"));
  // The entry may have changed since it was looked at: the open refuses the
  // same things again on what it actually opened.
  auto opened = connection_import::open_file_nofollow(file, false);
  if (!opened) {
    using Kind = connection_import::OpenFailure::Kind;
    // The first three kinds repeat the refusals above word for word. Only `io` leaves the switch,
    // to be reported with the system's own error.
    switch (opened.error().kind) {
      case Kind::link: return core::fail(is_link(name));
      case Kind::folder: return core::fail(not_a_file(name, "is a folder"));
      case Kind::not_a_file: return core::fail(not_a_file(name, "is not a regular file"));
      case Kind::io: break;
    }
    return core::fail(not_read(opened.error().error));
  }
  // Refuses by the measured size before a single byte is read; a file of exactly the limit is let
  // through.
  if (static_cast<std::uint64_t>(opened->status.st_size) > max_sql_file_read_bytes) {
    return core::fail(too_large_to_read());
  }
  // Returns one byte more than the limit if the file has that many, which is what makes the size
  // test below able to notice growth.
  auto bytes = read_at_most(opened->fd.get(), max_sql_file_read_bytes);
  opened->fd.reset();
  if (!bytes) return core::fail(not_read(bytes.error()));
  // The file may have grown since it was measured.
  if (bytes->size() > max_sql_file_read_bytes) return core::fail(too_large_to_read());
  // Opened with replacement characters, a file saved back would lose its
  // original bytes.
  if (!base::is_valid_utf8(*bytes)) {
    return core::fail(VeskError::other("Could not read SQL file: stream did not contain valid UTF-8"));
  }
  SqlFileText out;
  // Taken before the move on the next line, after which the size of `bytes` can no longer be
  // relied on.
  out.bytes = bytes->size();
  out.text = std::move(*bytes);
  return out;
}

core::Result<std::uint64_t> write_sql_file(std::string_view path, std::string_view text, bool overwrite,
                                           const fs::path& store_path) {
  if (auto clean = check_owner_path(path); !clean) return core::fail(std::move(clean.error()));
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to save to must be absolute").with_detail(std::string(path)));
  }
  const fs::path destination(path);
  const auto parts = split_save_path(destination);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  // The only place that asks for the "sql" extension and refuses hidden names; save_document looks
  // just at the folder and the entry. It judges the protected folders again, on the folder it has
  // opened.
  if (auto checked = check_save_path(destination, "sql", protected_save_folders(store_path)); !checked) {
    return core::fail(std::move(checked.error()));
  }
  // Counts bytes, not characters, and comes before the save so that an oversized text leaves no
  // temporary file behind.
  if (text.size() > max_sql_file_write_bytes) {
    return core::fail(VeskError::other("Could not save SQL file: it is larger than 1 MiB"));
  }
  // fetch_add gives the value before the increment, so the first save of the process uses 0. A
  // number is used up even when the save fails.
  auto saved = save_document(destination, text, overwrite, protected_save_folders(store_path),
                             g_sql_save_counter.fetch_add(1), not_saved);
  if (!saved) return core::fail(std::move(saved.error()));
  // save_document writes the whole text or fails, so on success the text's size is the number of
  // bytes written.
  return static_cast<std::uint64_t>(text.size());
}

}  // namespace vesk::engine

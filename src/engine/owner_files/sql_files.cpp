#include "engine/owner_files/sql_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "engine/connection_import/open_file_nofollow.h"
#include "engine/owner_files/atomic_save.h"
#include "engine/owner_files/owner_file_io.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

std::atomic<std::uint64_t> g_sql_save_counter{0};

std::error_code last_error() { return {errno, std::system_category()}; }

VeskError too_large_to_read() {
  return VeskError::other("Could not read SQL file: it is larger than 900 KiB")
      .with_hint("Open it in a text editor, or run it with the database's own tools.");
}

VeskError not_read(const std::error_code& error) { return VeskError::other_with_detail("Could not read SQL file", error); }

VeskError not_saved(const std::error_code& error) { return VeskError::other_with_detail("Could not save SQL file", error); }

std::string shown_name(std::string_view path) {
  const auto parts = split_save_path(fs::path(path));
  return parts ? file_name_text(parts->file_name) : std::string(path);
}

}  // namespace

core::Result<SqlFileText> read_sql_file(std::string_view path) {
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to open must be absolute").with_detail(std::string(path)));
  }
  const std::string name = shown_name(path);
  auto opened = connection_import::open_file_nofollow(fs::path(path), false);
  if (!opened) {
    using Kind = connection_import::OpenFailure::Kind;
    switch (opened.error().kind) {
      case Kind::link:
        return core::fail(VeskError::other(fmt::format("{} is a link", name)).with_hint("Choose the file it points to."));
      case Kind::folder: return core::fail(VeskError::other(fmt::format("{} is a folder", name)));
      case Kind::not_a_file: return core::fail(VeskError::other(fmt::format("{} is not a file", name)));
      case Kind::io: break;
    }
    if (opened.error().error == std::errc::no_such_file_or_directory) {
      return core::fail(VeskError::other(fmt::format("{} does not exist", name)));
    }
    return core::fail(not_read(opened.error().error));
  }
  if (static_cast<std::uint64_t>(opened->status.st_size) > max_sql_file_read_bytes) {
    return core::fail(too_large_to_read());
  }
  auto bytes = read_at_most(opened->fd.get(), max_sql_file_read_bytes);
  if (!bytes) return core::fail(not_read(bytes.error()));
  // The file may have grown since it was measured.
  if (bytes->size() > max_sql_file_read_bytes) return core::fail(too_large_to_read());
  SqlFileText out;
  out.bytes = bytes->size();
  out.text = std::move(*bytes);
  return out;
}

core::Result<std::uint64_t> write_sql_file(std::string_view path, std::string_view text, bool overwrite,
                                           const fs::path& store_path) {
  if (path.empty() || path.front() != '/') {
    return core::fail(VeskError::other("The path to save to must be absolute").with_detail(std::string(path)));
  }
  const fs::path destination(path);
  const auto parts = split_save_path(destination);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  if (auto checked = check_save_path(destination, "sql", protected_save_folders(store_path)); !checked) {
    return core::fail(std::move(checked.error()));
  }
  if (text.size() > max_sql_file_write_bytes) {
    return core::fail(VeskError::other("Could not save SQL file: it is larger than 1 MiB"));
  }
  const std::string name = file_name_text(parts->file_name);
  auto folder = check_save_target(destination, name, overwrite);
  if (!folder) return core::fail(std::move(folder.error()));
  sweep_stale_parts(*folder, name);
  const fs::path temp = temp_save_path(*folder, name, g_sql_save_counter.fetch_add(1));
  const fs::path target = *folder / parts->file_name;
  core::Result<void> written;
  if (std::error_code ec = write_new_synced_file(temp, text)) {
    written = core::fail(not_saved(ec));
  } else if (!overwrite) {
    written = write_file_atomically(temp, target);
  } else {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      written = core::fail(VeskError::other(fmt::format("{} is a folder", name)));
    } else if (std::rename(temp.c_str(), target.c_str()) != 0) {
      written = core::fail(not_saved(last_error()));
    }
  }
  ::unlink(temp.c_str());
  if (!written) return core::fail(std::move(written.error()));
  return static_cast<std::uint64_t>(text.size());
}

}  // namespace vesk::engine

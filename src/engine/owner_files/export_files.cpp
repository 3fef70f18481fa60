/*
 * Carries an export from a chosen path to a finished file under that name, in two halves with the
 * writing of the data between them. prepare_export_destination checks the path, makes a part
 * folder beside the destination and hands back both folders held open. publish_export_file takes
 * that same struct, flushes the data and moves it to its final name. finish_saved_file is the
 * shorter ending for a NewSaveFile whose descriptor is still open. In both endings the flush comes
 * before the name moves and the folder sync after it.
 */
#include "engine/owner_files/export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fs/private_files.h"
#include "base/fs/sync_file.h"
#include "engine/owner_files/save_path.h"
#include "engine/owner_files/stale_parts.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

VeskError not_saved(const std::error_code& ec) { return VeskError::other_with_detail("The file could not be saved", ec); }

// A failed close counts as a failed save, because some file systems report a lost write only at
// that point.
std::error_code flush_and_close(base::UniqueFd file) {
  if (std::error_code ec = base::sync_file(file.get())) return ec;
  if (::close(file.release()) != 0) return last_error();
  return {};
}

}  // namespace

core::Result<ExportDestination> prepare_export_destination(const fs::path& destination, bool replace,
                                                           std::uint64_t counter,
                                                           const std::vector<fs::path>& protected_folders,
                                                           const BeforePart& before_part) {
  const auto parts = split_save_path(destination);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  const std::string name = file_name_text(parts->file_name);
  auto folder = check_save_target(destination, name, replace, protected_folders);
  if (!folder) return core::fail(std::move(folder.error()));
  // Part folders that a killed export of this name left behind go first.
  sweep_stale_parts(*folder, name);
  ExportDestination out;
  out.name = parts->file_name.native();
  out.part_name = temp_save_name(name, counter);
  // Called before the folder is made, so the name is already known to the callee if the process
  // dies right after the folder appears.
  if (before_part) before_part(*folder, out.part_name, name);
  if (std::error_code ec = folder->make_folder(out.part_name, base::kOwnerOnlyFolder)) {
    return core::fail(VeskError::other_with_detail("The file could not be created", ec));
  }
  // The part folder exists from here on. A failed open has to remove it again, since the caller
  // then gets no struct that names it.
  auto part = folder->open_folder(out.part_name);
  if (!part) {
    (void)folder->remove_tree(out.part_name);
    return core::fail(VeskError::other_with_detail("The file could not be created", part.error()));
  }
  out.folder = std::move(*folder);
  out.part = std::move(*part);
  // Built after the move, because the path runs through the descriptor that out.part now holds; it
  // is of use only while that descriptor stays open.
  out.file = out.part.path_of(export_part_file);
  return out;
}

core::Result<std::uint64_t> publish_export_file(const ExportDestination& destination, bool replace) {
  // The export job closed the file without a flush; a crash after the name
  // moves must not leave an empty or partial file under it.
  std::uint64_t size = 0;
  {
    auto file = destination.part.open_file(export_part_file, O_RDONLY);
    if (!file) return core::fail(not_saved(file.error()));
    struct stat st {};
    // A descriptor opened for reading is enough: fchmod goes by who owns the file, not by how it
    // was opened.
    if (::fchmod(file->get(), base::kOwnerOnlyFile) != 0 || ::fstat(file->get(), &st) != 0) {
      return core::fail(not_saved(last_error()));
    }
    if (!S_ISREG(st.st_mode)) return core::fail(not_saved(std::make_error_code(std::errc::invalid_argument)));
    size = static_cast<std::uint64_t>(st.st_size);
    if (std::error_code ec = flush_and_close(std::move(*file))) return core::fail(not_saved(ec));
  }
  if (replace) {
    // Looked up again because the whole export ran since prepare_export_destination checked the
    // name, and a folder may have taken it meanwhile.
    if (auto there = destination.folder.status(destination.name); there && S_ISDIR(there->st_mode)) {
      return core::fail(VeskError::other("The destination is a folder"));
    }
  }
  auto placed = put_file_in_place(destination.part, export_part_file, destination.folder, destination.name, replace,
                                  "The file could not be saved");
  if (!placed) return core::fail(std::move(placed.error()));
  destination.folder.sync();
  return size;
}

// The descriptor is moved out of `file` at once, so it is spent whatever the result; the folder
// and the temporary name stay usable for the caller's removal.
core::Result<void> finish_saved_file(NewSaveFile& file, bool replace) {
  if (std::error_code ec = flush_and_close(std::move(file.fd))) return core::fail(not_saved(ec));
  auto placed = put_file_in_place(file.folder, file.temp, file.folder, file.name, replace, "The file could not be saved");
  if (placed) file.folder.sync();
  return placed;
}

}  // namespace vesk::engine

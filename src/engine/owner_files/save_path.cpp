/*
 * Decides where a save may go and names the temporary files for it. check_save_path judges the
 * name and the folder from the path, before the folder is opened; check_save_target opens the
 * folder, judges the real path behind the descriptor and hands that descriptor back for the later
 * steps. Both split the path with split_save_path and compare folders with is_within. Names pass
 * through to_valid_utf8 for messages, while lookups in the file system use the native bytes.
 */
#include "engine/owner_files/save_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/env/home_folder.h"
#include "base/text/utf8.h"
#include "engine/owner_files/owner_path.h"

namespace vesk::engine {

namespace fs = std::filesystem;
using core::VeskError;

namespace {

constexpr std::size_t kTempNameBytes = 200;

// Atomic, so a test may set the hook while another thread is inside check_save_target.
std::atomic<SaveFolderHook> g_save_folder_hook{nullptr};

VeskError kept_folder_error() {
  return VeskError::other("VESK keeps its own files in that folder").with_hint("Save it somewhere else, such as Documents.");
}

std::string path_text(const fs::path& path) { return base::to_valid_utf8(path.native()); }

// The path's components without "." and without the empty one a trailing
// separator leaves.
std::vector<fs::path> named_components(const fs::path& path) {
  // "/home/me/./docs/../sql/" gives "/", "home", "me", "sql". The ".." is cancelled in the text
  // alone, without a look at links, which is why callers also compare a resolved form.
  std::vector<fs::path> out;
  for (const fs::path& part : path.lexically_normal()) {
    if (part.empty() || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

// Compares whole components, so "/home/me/.sshx" does not count as inside "/home/me/.ssh", as a
// plain text prefix would have it. A folder is within itself. An empty base contains nothing;
// without that test the loop would have nothing to compare and every folder would match.
bool is_within(const fs::path& folder, const fs::path& base) {
  const std::vector<fs::path> inner = named_components(folder);
  const std::vector<fs::path> outer = named_components(base);
  if (outer.empty() || inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

// The path as written (made absolute) and as the file system resolves it;
// the second only when resolving works.
std::vector<fs::path> both_forms(const fs::path& path) {
  // weakly_canonical resolves the leading part that exists and keeps the rest as text, so a folder
  // that is not there yet still gets a second form.
  std::vector<fs::path> forms{path};
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (!ec && resolved != path) forms.push_back(std::move(resolved));
  return forms;
}

// Folds only A to Z, whatever the locale, so "SQL" equals "sql" and bytes outside ASCII must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

// "/home/me/./b.sql" gives the folder "/home/me" and the name "b.sql"; a bare "b.sql" gives an
// empty folder; "/" and "a/.." give none. A ".." further up stays in the folder, since dropping it
// from the text could lead elsewhere when the component before it is a link.
std::optional<SavePathParts> split_save_path(const fs::path& path) {
  // "b.sql/" and "b.sql/." name a folder: saving them as b.sql would write
  // a file the owner did not name.
  if (const fs::path last = path.filename(); last.empty() || last == ".") return std::nullopt;
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  fs::path last = parts.back();
  parts.pop_back();
  if (last == ".." || last == path.root_directory() || last == path.root_name()) return std::nullopt;
  SavePathParts out;
  for (const fs::path& part : parts) out.folder /= part;
  out.file_name = std::move(last);
  return out;
}

std::string file_name_text(const fs::path& file_name) { return path_text(file_name); }

std::vector<fs::path> protected_save_folders(const fs::path& store_path) {
  std::vector<fs::path> folders;
  // A bare file name has an empty parent, which would match every path.
  if (fs::path parent = store_path.parent_path(); !parent.empty()) folders.push_back(std::move(parent));
  if (const auto home = base::home_folder()) {
    const fs::path root(*home);
    folders.push_back(root / "Library" / "LaunchAgents");
    // Linux starts programs from these at login, as macOS does from LaunchAgents.
    folders.push_back(root / ".config" / "autostart");
    folders.push_back(root / ".config" / "systemd" / "user");
    // A file written among the SSH or GnuPG keys (authorized_keys, a config
    // naming a command) hands the account over.
    folders.push_back(root / ".ssh");
    folders.push_back(root / ".gnupg");
  }
  return folders;
}

// Creates and opens nothing, and does not ask whether the folder exists or the name is taken;
// check_save_target does that.
core::Result<void> check_save_path(const fs::path& path, std::string_view extension,
                                   const std::vector<fs::path>& protected_folders) {
  if (auto clean = check_owner_path(path.native()); !clean) return clean;
  const auto parts = split_save_path(path);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  const std::string name = file_name_text(parts->file_name);
  if (name.starts_with('.')) {
    return core::fail(VeskError::other(fmt::format("{} is a hidden file name", name))
                          .with_hint("Pick a name that does not start with a dot."));
  }
  // "report.SQL" passes for "sql", "report.sql.txt" does not. The npos test must come first: npos
  // + 1 wraps to 0, so a file named just "sql" would be compared whole and pass as if it had the
  // extension.
  const std::size_t dot = name.rfind('.');
  if (!extension.empty() &&
      (dot == std::string::npos || dot == 0 || !ascii_iequal(std::string_view(name).substr(dot + 1), extension))) {
    return core::fail(VeskError::other(fmt::format("Save it as a .{} file", extension)));
  }
  // Both sides are compared in both forms, and one match is enough to refuse. That catches a link
  // on the way to the destination as well as a protected folder that is itself reached through a
  // link.
  std::vector<fs::path> guarded;
  for (const fs::path& folder : protected_folders) {
    if (folder.empty()) continue;
    for (fs::path& form : both_forms(folder)) guarded.push_back(std::move(form));
  }
  for (const fs::path& folder : both_forms(parts->folder)) {
    for (const fs::path& base : guarded) {
      if (is_within(folder, base)) {
        return core::fail(kept_folder_error());
      }
    }
  }
  return {};
}

core::Result<base::HeldFolder> check_save_target(const fs::path& path, std::string_view file_name, bool replace,
                                                 const std::vector<fs::path>& protected_folders) {
  if (auto clean = check_owner_path(path.native()); !clean) return core::fail(std::move(clean.error()));
  const auto parts = split_save_path(path);
  if (!parts) return core::fail(VeskError::other("The path needs a file name"));
  if (parts->folder.empty()) return core::fail(VeskError::other("The path needs a folder to save into"));
  // From here on the folder is the one behind this descriptor; the path text serves only for
  // messages.
  auto held = base::HeldFolder::open(parts->folder);
  if (!held) {
    if (held.error() == std::errc::no_such_file_or_directory) {
      return core::fail(VeskError::other(fmt::format("The folder {} does not exist", path_text(parts->folder))));
    }
    if (held.error() == std::errc::not_a_directory) {
      return core::fail(VeskError::other(fmt::format("{} is not a folder", path_text(parts->folder))));
    }
    return core::fail(VeskError::other_with_detail("The folder could not be read", held.error()));
  }
  // What was opened is judged, not the text that led there.
  auto reached = held->real_path();
  if (!reached) return core::fail(VeskError::other_with_detail("The folder could not be read", reached.error()));
  // The reached path has its links resolved, so a protected folder that is a link could match only
  // by its resolved form. Both forms are therefore listed here too.
  std::vector<fs::path> guarded{"/proc", "/sys"};
  for (const fs::path& folder : protected_folders) {
    if (folder.empty()) continue;
    for (fs::path& form : both_forms(folder)) guarded.push_back(std::move(form));
  }
  for (const fs::path& base : guarded) {
    if (is_within(*reached, base)) return core::fail(kept_folder_error());
  }
  // The folder has passed and is held at this point, but the destination's own entry has not been
  // looked at yet.
  if (const SaveFolderHook hook = g_save_folder_hook.load()) hook();
  // Asks with the native bytes, not with `file_name`: in that text invalid UTF-8 is already
  // replaced, and it could name a different entry.
  auto there = held->status(parts->file_name.native());
  if (!there) {
    // A missing entry is the plain case of a new file. Any other error refuses the save, as it
    // leaves unknown what stands under the name.
    if (there.error() == std::errc::no_such_file_or_directory) return std::move(*held);
    return core::fail(VeskError::other_with_detail("The file could not be checked", there.error()));
  }
  // Refused even with `replace`, which covers files only.
  if (S_ISDIR(there->st_mode)) return core::fail(VeskError::other(fmt::format("{} is a folder", file_name)));
  if (!replace) return core::fail(file_exists_error(path));
  return std::move(*held);
}

void set_save_folder_hook(SaveFolderHook hook) { g_save_folder_hook.store(hook); }

// "b.sql" gives ".b.sql.vesk-".
std::string temp_save_name_prefix(std::string_view file_name) {
  std::size_t keep = file_name.size();
  if (keep > kTempNameBytes) {
    // Take a name of 201 bytes whose last character fills bytes 199 and 200. Byte 200 is a
    // continuation byte, so the loop steps back to 199 and the whole character is dropped instead
    // of half of it staying.
    keep = kTempNameBytes;
    // Back to the start of the character the cut would split.
    while (keep > 0 && (static_cast<unsigned char>(file_name[keep]) & 0xC0) == 0x80) --keep;
  }
  return fmt::format(".{}.vesk-", file_name.substr(0, keep));
}

// "b.sql" saved by process 4711 with counter 3 gives ".b.sql.vesk-4711-3.part".
std::string temp_save_name(std::string_view file_name, std::uint64_t counter) {
  return fmt::format("{}{}-{}.part", temp_save_name_prefix(file_name), ::getpid(), counter);
}

fs::path temp_save_path(const fs::path& folder, std::string_view file_name, std::uint64_t counter) {
  return folder / temp_save_name(file_name, counter);
}

VeskError file_exists_error(const fs::path& path) {
  const auto parts = split_save_path(path);
  // A path that ends in no file name is shown whole, so the message still names something.
  const std::string name = parts ? file_name_text(parts->file_name) : path_text(path);
  return VeskError::other(fmt::format("A file named {} already exists there", name))
      .with_hint("Pick another name, or replace the file.");
}

}  // namespace vesk::engine

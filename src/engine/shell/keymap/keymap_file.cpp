#include "engine/shell/keymap/keymap_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/fs/atomic_write.h"
#include "base/fs/held_folder.h"
#include "base/fs/private_files.h"
#include "base/fs/unique_fd.h"
#include "base/fs/write_all.h"
#include "base/json/parse.h"
#include "base/json/writer.h"
#include "engine/shell/keymap/key_chord.h"
#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {

namespace {

namespace json = base::json;

std::error_code last_error() { return {errno, std::system_category()}; }

// At most one byte past the limit, so an oversized file is told apart
// without reading it all. None on any failure.
std::optional<std::string> read_bounded(int fd) {
  std::string content(keymap_max_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  if (filled > keymap_max_bytes) return std::nullopt;
  content.resize(filled);
  return content;
}

bool is_stored_chord(std::string_view text) {
  if (text.find(' ') != std::string_view::npos) return false;
  const std::optional<KeyChord> chord = parse_key_chord(text);
  return chord && !chord->key.empty();
}

// The whole text must be an object of string arrays; then each member is
// kept or dropped on its own.
Keymap keymap_from_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return {};
  const json::Object* object = parsed->if_object();
  if (!object) return {};
  for (const json::Member& member : *object) {
    const json::Array* chords = member.value.if_array();
    if (!chords) return {};
    for (const json::Value& chord : *chords) {
      if (!chord.is_string()) return {};
    }
  }
  Keymap keymap;
  for (const json::Member& member : *object) {
    if (!find_keymap_command(member.key())) continue;
    const json::Array& chords = member.value.as_array();
    if (chords.empty()) continue;
    std::vector<std::string> kept;
    kept.reserve(chords.size());
    for (const json::Value& chord : chords) {
      if (!is_stored_chord(chord.as_string())) break;
      kept.emplace_back(chord.as_string());
    }
    if (kept.size() != chords.size()) continue;
    keymap.insert_or_assign(std::string(member.key()), std::move(kept));
  }
  return keymap;
}

std::error_code fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_error();
  }
  return {};
}

std::error_code write_temporary(const base::HeldFolder& folder, const std::string& temp, std::string_view text) {
  // A file or link left at this name by an earlier run of this process id
  // goes first; the new file is then made exclusively, so nothing planted
  // there is ever written through.
  (void)folder.remove(temp);
  auto created = folder.create_exclusive(temp, base::kOwnerOnlyFile);
  if (!created) return created.error();
  base::UniqueFd fd = std::move(*created);
  std::error_code ec = base::write_all(fd.get(), text);
  if (!ec) ec = fsync_retrying(fd.get());
  if (!ec && ::close(fd.release()) != 0) ec = last_error();
  if (ec) (void)folder.remove(temp);
  return ec;
}

}  // namespace

std::filesystem::path keymap_path(const std::filesystem::path& data_folder) { return data_folder / "keymap.json"; }

KeymapFile load_keymap_file(const std::filesystem::path& path) {
  // Links are followed (the owner may keep the file elsewhere); a fifo or
  // device is refused without blocking on its open.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  KeymapFile file;
  file.exists = true;
  if (st.st_size > static_cast<off_t>(keymap_max_bytes)) return file;
  if (auto text = read_bounded(fd.get())) file.keymap = keymap_from_text(*text);
  return file;
}

Keymap read_keymap(const std::filesystem::path& path) { return load_keymap_file(path).keymap; }

std::string keymap_text(const Keymap& keymap) {
  json::Object object;
  object.reserve(keymap.size());
  for (const auto& [command, chords] : keymap) {
    json::Array list;
    list.reserve(chords.size());
    for (const std::string& chord : chords) list.push_back(json::Value(chord));
    object.set(command, json::Value(std::move(list)));
  }
  return json::to_pretty_string(json::Value(std::move(object)), 2);
}

core::Result<void> write_keymap(const std::filesystem::path& path, const Keymap& keymap) {
  const std::string text = keymap_text(keymap);
  if (text.size() > keymap_max_bytes) return core::fail(core::VeskError::other("The keymap is too large to save"));
  if (!path.has_filename() || path.parent_path().empty()) return core::fail(core::VeskError::other("The keymap has no folder"));

  const std::filesystem::path target = base::write_through_target(path);
  auto held = base::HeldFolder::open(target.parent_path());
  if (!held) return core::fail(core::VeskError::other_with_detail("Could not save the keymap", held.error()));
  const std::string temp = ".keymap.vesk-" + std::to_string(::getpid()) + ".part";
  std::error_code ec = write_temporary(*held, temp, text);
  if (!ec) {
    ec = held->rename(temp, target.filename().native());
    if (ec) (void)held->remove(temp);
  }
  if (ec) return core::fail(core::VeskError::other_with_detail("Could not save the keymap", ec));

  // The new file is already in place; a folder that cannot be flushed does
  // not make the write a failure.
  held->sync();
  return {};
}

}  // namespace vesk::engine

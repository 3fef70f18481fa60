#pragma once
// "keymap.json" in the data folder: the owner's own chords per command,
// replacing that command's defaults. Read on every keymap request, written
// whole and put in place by a rename, so a reader sees the old file or the
// new one and a failed write leaves the old one as it was.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error/vesk_error.h"

namespace vesk::engine {

// Command text id to its chords as written; ordered by the ids' bytes.
using Keymap = std::map<std::string, std::vector<std::string>, std::less<>>;

// Both directions stop at this many bytes.
inline constexpr std::size_t keymap_max_bytes = 65536;

std::filesystem::path keymap_path(const std::filesystem::path& data_folder);

struct KeymapFile {
  Keymap keymap;
  // A regular file stands at the path, whatever it holds.
  bool exists = false;
};

// Never fails: a missing, unreadable, oversized or damaged file reads as
// empty, and a member naming no command, with no chords, or with a chord
// that is not one is dropped on its own. Blocking.
KeymapFile load_keymap_file(const std::filesystem::path& path);
Keymap read_keymap(const std::filesystem::path& path);

// The file's text: two-space indent, one member or chord a line, no line
// end after the closing brace; the empty keymap is "{}".
std::string keymap_text(const Keymap& keymap);

// Writes through ".keymap.vesk-<pid>.part" beside the file, flushed before
// the rename. When `path` is a link, the file it leads to is the one
// replaced (the temporary file beside that), and the link stays. Fails with "The keymap is too large to save", "The keymap has
// no folder" or "Could not save the keymap" (with the system's text as
// detail), all of kind Other. Blocking.
core::Result<void> write_keymap(const std::filesystem::path& path, const Keymap& keymap);

}  // namespace vesk::engine

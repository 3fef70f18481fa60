#include "engine/owner_files/data_folder_leftovers.h"

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/connections/file_keychain.h"

namespace vesk::engine {

namespace fs = std::filesystem;

namespace {

// The writer's process id of a keymap part, none for any other name.
std::optional<pid_t> keymap_part_owner(std::string_view name) {
  constexpr std::string_view prefix = ".keymap.vesk-";
  constexpr std::string_view suffix = ".part";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

void sweep_data_folder_leftovers(const fs::path& data_folder, FileKeychain& keychain,
                                 const std::function<bool(pid_t)>& running) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(data_folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> owner = keymap_part_owner(it->path().filename().native());
    if (owner && !running(*owner)) stale.push_back(it->path());
  }
  // By their own entry: a link so named goes itself, never what it names.
  for (const fs::path& part : stale) fs::remove(part, ec);
  keychain.sweep_temporary_files();
}

}  // namespace vesk::engine

/*
 * Forgets a server's recorded SSH host keys and shortens known_hosts paths for display. A forget
 * first asks the owner's file, then filters the app's file in memory, line by line. The filter
 * runs on an unlocked read to learn whether there is work, and again on a read made under the
 * write lock; only that second result is written. A failure to read either file or to take the
 * lock ends the call before the write.
 */
#include "engine/connections/host_keys.h"

#include <system_error>

#include "base/env/home_folder.h"
#include "base/fs/atomic_write.h"
#include "base/fs/read_whole_file.h"
#include "base/text/utf8.h"
#include "core/ssh/known_hosts.h"
#include "core/ssh/known_hosts_writer.h"

namespace vesk::engine {

namespace {

constexpr std::string_view kReadFailure = "A known_hosts file could not be read";
constexpr std::string_view kWriteFailure = "Could not update VESK's known_hosts file";

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

core::VeskError file_failure(std::string_view message, const std::filesystem::path& path) {
  return core::VeskError::other(std::string(message)).with_detail(path_text(path));
}

// Whether the owner's own file records a plain key for the server. Its lookup
// is the core's, given a configuration that holds that file alone.
core::Result<bool> user_file_holds(const core::CoreConfig& config, std::string_view host, std::uint16_t port) {
  if (!config.extra_known_hosts_path) return false;
  // The owner's path stands where the app's would, with no extra file beside it, so a key recorded
  // only in the app's file cannot make the answer true.
  const core::CoreConfig user_only{*config.extra_known_hosts_path, std::nullopt};
  auto keys = core::known_host_keys(user_only, host, port);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return !keys->keys.empty();
}

struct Rewrite {
  std::string kept;
  std::uint64_t removed = 0;
};

Rewrite drop_entries_for(std::string_view text, std::string_view lookup_name) {
  Rewrite result;
  result.kept.reserve(text.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline must empty the text here: npos + 1 wraps to 0, which would
    // hand back the same line and never end the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    const auto parsed = core::parse_known_hosts_line(line);
    if (parsed.kind == core::KnownHostsLine::Kind::Entry && parsed.entry.marker == core::KnownHostsMarker::None &&
        core::known_hosts_host_matches(parsed.entry.host_field, lookup_name)) {
      ++result.removed;
      continue;
    }
    // Kept lines end in a bare newline whatever they had before, so "a\r\nb" becomes "a\nb\n". The
    // caller drops this text when nothing was removed, so line endings alone never cause a write.
    result.kept.append(line);
    result.kept.push_back('\n');
  }
  return result;
}

}  // namespace

core::Result<ForgetOutcome> forget_host_key(const core::CoreConfig& config, std::string_view host,
                                            std::uint16_t port) {
  ForgetOutcome outcome;
  auto in_user_file = user_file_holds(config, host, port);
  if (!in_user_file) return std::unexpected(std::move(in_user_file.error()));
  // Set before the app's file is looked at, so that each successful return below carries it, even
  // the one for an empty app path.
  outcome.still_in_user_file = *in_user_file;

  const auto& app_file = config.known_hosts_path;
  if (app_file.empty()) return outcome;
  const auto lookup_name = core::known_hosts_lookup_name(host, port);

  // A first look without the lock, so that a forget with nothing to remove
  // leaves the folder exactly as it was (the lock has a file of its own).
  auto text = base::read_data_file(app_file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return outcome;
    return std::unexpected(file_failure(kReadFailure, app_file));
  }
  if (drop_entries_for(*text, lookup_name).removed == 0) return outcome;

  // Then the rewrite under the lock the core's append takes, from a fresh
  // read: a key appended meanwhile must not be lost to an older copy.
  auto lock = core::KnownHostsWriteLock::acquire(app_file);
  if (!lock) return std::unexpected(file_failure(kWriteFailure, app_file));
  text = base::read_data_file(app_file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return outcome;
    return std::unexpected(file_failure(kReadFailure, app_file));
  }
  auto rewrite = drop_entries_for(*text, lookup_name);
  // Another process may have removed the same lines between the two reads; the count then stays 0
  // and the file is left alone.
  if (rewrite.removed == 0) return outcome;
  // A true result here is an error. The count is filled in only after the write, from the locked
  // read and not from the first look.
  if (base::write_file_atomic(app_file, rewrite.kept)) return std::unexpected(file_failure(kWriteFailure, app_file));
  outcome.removed = rewrite.removed;
  return outcome;
}

std::string home_relative_path(std::string_view home, std::string_view path) {
  // The slash test keeps a sibling folder whole: with home "/home/al", "/home/al/k" becomes "~/k"
  // but "/home/alice/k" stays. The size test before it keeps the index in range, and the home
  // folder itself is returned unshortened.
  if (!home.empty() && path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
    std::string shown = "~";
    shown.append(path.substr(home.size()));
    return shown;
  }
  return std::string(path);
}

std::pair<std::string, std::string> known_hosts_display_paths(const core::CoreConfig& config) {
  const std::string home = base::home_folder().value_or("");
  std::string app = home_relative_path(home, path_text(config.known_hosts_path));
  std::string user = config.extra_known_hosts_path
                         ? home_relative_path(home, path_text(*config.extra_known_hosts_path))
                         : std::string("~/.ssh/known_hosts");
  return {std::move(app), std::move(user)};
}

}  // namespace vesk::engine

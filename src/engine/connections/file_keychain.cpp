#include "engine/connections/file_keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/fs/atomic_write.h"
#include "base/fs/read_whole_file.h"
#include "base/fs/unique_fd.h"
#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::engine {

namespace {

// service name -> account -> secret
using Items = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

KeychainError failure(std::string_view what, const std::error_code& error) {
  return KeychainError{std::string(what) + ": " + error.message()};
}

std::error_code last_error() { return {errno, std::system_category()}; }

// Read-modify-write of the file by several processes (the app, the command
// line, the MCP server) and threads must not lose a change. The lock sits on
// the folder because every write replaces the file; closing the returned
// descriptor releases it.
KeychainResult<base::UniqueFd> lock_folder(const std::filesystem::path& folder) {
  base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(failure("Could not lock the secret file", last_error()));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(failure("Could not lock the secret file", last_error()));
  }
  return fd;
}

// The file's document, its shape checked: an object of service names, each
// an object of accounts and their secrets. None when there is no file.
KeychainResult<std::optional<base::json::Value>> read_document(const std::filesystem::path& file) {
  auto text = base::read_whole_file(file);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<base::json::Value>();
    return std::unexpected(failure("Could not read the secret file", text.error()));
  }
  // The parser's own message could quote the file; the text never leaves here.
  const KeychainError damaged{"The secret file is damaged"};
  auto document = base::json::parse(*text);
  if (!document || !document->is_object()) return std::unexpected(damaged);
  for (const auto& service : document->as_object()) {
    const auto* accounts = service.value.if_object();
    if (accounts == nullptr) return std::unexpected(damaged);
    for (const auto& account : *accounts) {
      if (!account.value.is_string()) return std::unexpected(damaged);
    }
  }
  return std::optional<base::json::Value>(std::move(*document));
}

KeychainResult<Items> read_items(const std::filesystem::path& file) {
  auto document = read_document(file);
  if (!document) return std::unexpected(std::move(document.error()));
  Items items;
  if (!*document) return items;
  for (const auto& service : (*document)->as_object()) {
    auto& stored = items[std::string(service.key())];
    for (const auto& account : service.value.as_object()) {
      // The file is written in key order: each account then goes in at the
      // end without a search (thousands of keys sharing long prefixes).
      stored.emplace_hint(stored.end(), std::string(account.key()), std::string(account.value.as_string()));
    }
  }
  return items;
}

KeychainResult<void> write_items(const std::filesystem::path& file, const Items& items) {
  std::string text;
  base::json::Writer writer(text);
  writer.begin_object();
  for (const auto& [service, accounts] : items) {
    if (accounts.empty()) continue;
    writer.key(service).begin_object();
    for (const auto& [account, secret] : accounts) writer.key(account).string(secret);
    writer.end_object();
  }
  writer.end_object();
  if (const auto error = base::write_file_atomic(file, text, base::kOwnerOnlyFile)) {
    return std::unexpected(failure("Could not write the secret file", error));
  }
  return {};
}

}  // namespace

FileKeychain::FileKeychain(std::filesystem::path data_folder)
    : folder_(std::move(data_folder)), file_(folder_ / secret_file_name) {}

KeychainResult<void> FileKeychain::set_secret(std::string_view connection_id, std::string_view kind,
                                              std::string_view secret) {
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  (*items)[std::string(keychain_service)][keychain_account(connection_id, kind)] = std::string(secret);
  return write_items(file_, *items);
}

KeychainResult<std::optional<std::string>> FileKeychain::get_secret(std::string_view connection_id,
                                                                    std::string_view kind) {
  // Looked up in the document itself: a read of one item need not copy
  // thousands into a map.
  auto document = read_document(file_);
  if (!document) return std::unexpected(std::move(document.error()));
  if (!*document) return std::optional<std::string>();
  const auto account = keychain_account(connection_id, kind);
  const auto find = [&](std::string_view service) -> std::optional<std::string> {
    const auto* accounts = (*document)->as_object().find(service);
    if (accounts == nullptr) return std::nullopt;
    const auto* secret = accounts->as_object().find(account);
    if (secret == nullptr) return std::nullopt;
    return std::string(secret->as_string());
  };
  if (auto current = find(keychain_service)) return current;
  auto older = find(older_keychain_service);
  if (!older) return older;
  // Copied forward under the current name; the older item stays. A failed
  // copy is tried again on the next read.
  (void)set_secret(connection_id, kind, *older);
  return older;
}

KeychainResult<void> FileKeychain::delete_secret(std::string_view connection_id, std::string_view kind) {
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  const auto account = keychain_account(connection_id, kind);
  bool removed = false;
  for (const auto service : {keychain_service, older_keychain_service}) {
    const auto accounts = items->find(service);
    if (accounts != items->end()) removed = accounts->second.erase(account) > 0 || removed;
  }
  if (!removed) return {};
  return write_items(file_, *items);
}

KeychainResult<std::optional<std::string>> FileKeychain::move_secret(std::string_view connection_id,
                                                                      std::string_view from, std::string_view to) {
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  const auto from_account = keychain_account(connection_id, from);
  // As a read finds it: under the current name first, else the older one.
  std::optional<std::string> secret;
  for (const auto service : {keychain_service, older_keychain_service}) {
    const auto accounts = items->find(service);
    if (accounts == items->end()) continue;
    const auto found = accounts->second.find(from_account);
    if (found == accounts->second.end()) continue;
    if (!secret) secret = std::move(found->second);
    accounts->second.erase(found);
  }
  if (!secret) return secret;
  (*items)[std::string(keychain_service)][keychain_account(connection_id, to)] = *secret;
  if (auto written = write_items(file_, *items); !written) return std::unexpected(std::move(written.error()));
  return secret;
}

KeychainResult<std::set<std::string, std::less<>>> FileKeychain::ids_with_secret(
    const std::set<std::string, std::less<>>& connection_ids, std::string_view kind) {
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  std::set<std::string, std::less<>> found;
  for (const auto service : {keychain_service, older_keychain_service}) {
    const auto accounts = items->find(service);
    if (accounts == items->end()) continue;
    for (const auto& [account, secret] : accounts->second) {
      // The account is the connection id, a colon and the kind; ids may
      // hold colons themselves.
      const auto colon = account.rfind(':');
      if (colon == std::string::npos || std::string_view(account).substr(colon + 1) != kind) continue;
      const std::string_view id = std::string_view(account).substr(0, colon);
      if (const auto wanted = connection_ids.find(id); wanted != connection_ids.end()) found.insert(*wanted);
    }
  }
  return found;
}

KeychainResult<std::vector<std::string>> FileKeychain::accounts() {
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<std::string> names;
  if (const auto accounts = items->find(keychain_service); accounts != items->end()) {
    for (const auto& item : accounts->second) names.push_back(item.first);
  }
  return names;
}

KeychainResult<void> FileKeychain::remove_chosen_accounts(const AccountChoice& choose) {
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  std::set<std::string, std::less<>> seen;
  for (const auto& [service, accounts] : *items) {
    for (const auto& item : accounts) seen.insert(item.first);
  }
  const std::set<std::string, std::less<>> chosen = choose(std::vector<std::string>(seen.begin(), seen.end()));
  bool removed = false;
  for (auto& [service, accounts] : *items) {
    removed = std::erase_if(accounts, [&](const auto& item) { return chosen.contains(item.first); }) > 0 || removed;
  }
  if (!removed) return {};
  return write_items(file_, *items);
}

void FileKeychain::sweep_temporary_files() {
  auto lock = lock_folder(folder_);
  if (!lock) return;
  const std::string prefix = "." + std::string(secret_file_name) + ".tmp-";
  std::error_code ec;
  std::vector<std::filesystem::path> stale;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with(prefix)) stale.push_back(it->path());
  }
  // By their own entry: a link so named goes itself, never what it names.
  for (const std::filesystem::path& path : stale) std::filesystem::remove(path, ec);
}

}  // namespace vesk::engine

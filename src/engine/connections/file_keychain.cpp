#include "engine/connections/file_keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace vesk::engine {

namespace {

// service name -> account -> secret
using Items = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

KeychainError failure(std::string_view what, int error) {
  return KeychainError{std::string(what) + ": " + std::strerror(error)};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, giving close's own result.
  int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// Read-modify-write of the file by several processes (the app, the command
// line, the MCP server) and threads must not lose a change. The lock sits on
// the folder because every write replaces the file; closing the returned
// descriptor releases it.
KeychainResult<FileDescriptor> lock_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failure("Could not lock the secret file", errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(failure("Could not lock the secret file", errno));
  }
  return fd;
}

KeychainResult<Items> read_items(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Items{};
    return std::unexpected(failure("Could not read the secret file", errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(failure("Could not read the secret file", errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(KeychainError{"The secret file is not a regular file"});
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("Could not read the secret file", errno));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  const KeychainError damaged{"The secret file is damaged"};
  boost::system::error_code error;
  const auto document = boost::json::parse(text, error);
  if (error || !document.is_object()) return std::unexpected(damaged);
  Items items;
  for (const auto& service : document.get_object()) {
    if (!service.value().is_object()) return std::unexpected(damaged);
    auto& accounts = items[std::string(service.key())];
    for (const auto& account : service.value().get_object()) {
      if (!account.value().is_string()) return std::unexpected(damaged);
      accounts.emplace(std::string(account.key()), std::string(account.value().get_string()));
    }
  }
  return items;
}

KeychainResult<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("Could not write the secret file", errno));
    }
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// Written to a fresh owner-only file beside the old one, flushed, then
// renamed over it, so a reader sees the old or the new file whole.
KeychainResult<void> write_items(const std::filesystem::path& folder, const std::filesystem::path& file,
                                 const Items& items) {
  boost::json::object document;
  for (const auto& [service, accounts] : items) {
    if (accounts.empty()) continue;
    boost::json::object entries;
    for (const auto& [account, secret] : accounts) entries[account] = secret;
    document[service] = std::move(entries);
  }
  const std::string text = boost::json::serialize(document);

  std::string temp = (folder / ("." + std::string(secret_file_name) + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(failure("Could not write the secret file", errno));
  auto written = write_all(fd.get(), text);
  if (written && (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0)) {
    written = std::unexpected(failure("Could not write the secret file", errno));
  }
  if (written && fd.close() != 0) written = std::unexpected(failure("Could not write the secret file", errno));
  if (written && ::rename(temp.c_str(), file.c_str()) != 0) {
    written = std::unexpected(failure("Could not write the secret file", errno));
  }
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Makes the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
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
  return write_items(folder_, file_, *items);
}

KeychainResult<std::optional<std::string>> FileKeychain::get_secret(std::string_view connection_id,
                                                                    std::string_view kind) {
  auto items = read_items(file_);
  if (!items) return std::unexpected(std::move(items.error()));
  const auto account = keychain_account(connection_id, kind);
  const auto find = [&](std::string_view service) -> const std::string* {
    const auto accounts = items->find(service);
    if (accounts == items->end()) return nullptr;
    const auto found = accounts->second.find(account);
    return found == accounts->second.end() ? nullptr : &found->second;
  };
  if (const auto* current = find(keychain_service)) return std::optional<std::string>(*current);
  const auto* older = find(older_keychain_service);
  if (older == nullptr) return std::optional<std::string>();
  // Copied forward under the current name; the older item stays. A failed
  // copy is tried again on the next read.
  (void)set_secret(connection_id, kind, *older);
  return std::optional<std::string>(*older);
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
  return write_items(folder_, file_, *items);
}

}  // namespace vesk::engine

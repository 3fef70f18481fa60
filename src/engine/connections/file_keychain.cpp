#include "engine/connections/file_keychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/fs/atomic_write.h"
#include "base/fs/read_whole_file.h"
#include "base/fs/unique_fd.h"
#include "base/json/parse.h"
#include "base/json/writer.h"

namespace vesk::engine {

namespace {

// One account's secret, with the member the file holds for it and where
// that member starts in the file's text.
struct Entry {
  std::string secret;
  std::string member;  // "account":"secret", as JSON
  std::size_t at = 0;

  Entry(std::string_view account, std::string_view text) : secret(text) {
    member.reserve(account.size() + text.size() + 8);
    base::json::write_string(member, account);
    member.push_back(':');
    base::json::write_string(member, text);
  }
};

// One service's accounts and their entries, in account order, in one block.
// A change moves the members after it in the text, and so the places of
// their entries: a walk over a block costs a fraction of one over map nodes
// spread across a long-lived process's heap.
class Accounts {
 public:
  using value_type = std::pair<std::string, Entry>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

 private:
  template <class List>
  static auto lower_bound(List& items, std::string_view account) {
    return std::lower_bound(items.begin(), items.end(), account,
                            [](const value_type& item, std::string_view key) { return item.first < key; });
  }
  template <class List>
  static auto found(List& items, std::string_view account) {
    const auto at = lower_bound(items, account);
    return at != items.end() && at->first == account ? at : items.end();
  }

 public:
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  iterator find(std::string_view account) { return found(items_, account); }
  const_iterator find(std::string_view account) const { return found(items_, account); }

  // An account as the file lists it; the first of a repeated one stands. The
  // file is written in account order, so each goes in at the end without a
  // search (thousands of accounts sharing long prefixes).
  void add_read(std::string_view account, std::string_view secret) {
    if (items_.empty() || items_.back().first < account) {
      items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(account),
                          std::forward_as_tuple(account, secret));
      return;
    }
    try_emplace(std::string(account), secret);
  }

  // The account's entry, made with `secret` when there was none; whether it
  // was made.
  std::pair<iterator, bool> try_emplace(const std::string& account, std::string_view secret) {
    const auto at = lower_bound(items_, account);
    if (at != items_.end() && at->first == account) return {at, false};
    return {items_.emplace(at, std::piecewise_construct, std::forward_as_tuple(account),
                           std::forward_as_tuple(account, secret)),
            true};
  }

  // The entry after the one removed.
  iterator erase(iterator entry) { return items_.erase(entry); }

  template <class Choose>
  std::size_t erase_if(Choose choose) {
    return std::erase_if(items_, choose);
  }

 private:
  std::vector<value_type> items_;
};

// service name -> its accounts
using Items = std::map<std::string, Accounts, std::less<>>;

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

// The file's bytes; none when there is no file. A FIFO, a device or a file
// past the data folder's limit in its place is unreadable, and left there.
KeychainResult<std::optional<std::string>> read_text(const std::filesystem::path& file) {
  auto text = base::read_data_file(file);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(KeychainError{"Could not read the secret file: " + base::data_file_failure_text(text.error())});
}

// The items of the file's text, its shape checked: an object of service
// names, each an object of accounts and their secrets.
KeychainResult<Items> parse_items(std::string_view text) {
  // The parser's own message could quote the file; the text never leaves here.
  const KeychainError damaged{"The secret file is damaged"};
  auto document = base::json::parse(text);
  if (!document || !document->is_object()) return std::unexpected(damaged);
  Items items;
  for (const auto& service : document->as_object()) {
    const auto* accounts = service.value.if_object();
    if (accounts == nullptr) return std::unexpected(damaged);
    auto& stored = items[std::string(service.key())];
    for (const auto& account : *accounts) {
      if (!account.value.is_string()) return std::unexpected(damaged);
      stored.add_read(account.key(), account.value.as_string());
    }
  }
  return items;
}

// The item under the current service name, else the older one's; whether
// it is the older one's.
std::pair<std::optional<std::string>, bool> find_item(const Items& items, const std::string& account) {
  for (const auto service : {keychain_service, older_keychain_service}) {
    const auto accounts = items.find(service);
    if (accounts == items.end()) continue;
    const auto secret = accounts->second.find(account);
    if (secret != accounts->second.end()) return {secret->second.secret, service == older_keychain_service};
  }
  return {std::nullopt, false};
}

// The file's text, into `text` (emptied first, its room used again): what
// the JSON writer gives for the items (no space, keys in order), joined from
// the members kept with them, each entry told where its member starts.
void write_items_text(Items& items, std::string& text) {
  text.clear();
  text.push_back('{');
  bool first_service = true;
  for (auto& [service, accounts] : items) {
    if (accounts.empty()) continue;
    if (!first_service) text.push_back(',');
    first_service = false;
    base::json::write_string(text, service);
    text.append(":{");
    bool first = true;
    for (auto& [account, entry] : accounts) {
      if (!first) text.push_back(',');
      first = false;
      entry.at = text.size();
      text.append(entry.member);
    }
    text.push_back('}');
  }
  text.push_back('}');
}

}  // namespace

// The file's bytes as last read or written here, and their items. Once
// written here, the text is the writer's text of the items and each entry
// knows where its member lies in it (`indexed`): a change of one item then
// changes the text in place, where a thousand-item file would otherwise be
// joined whole again for every change.
struct FileKeychain::Parsed {
  std::optional<std::string> text;  // none: there was no file
  Items items;
  bool indexed = false;

  // Sets the account's secret, replacing what it held.
  void put(std::string_view service, const std::string& account, std::string_view secret) {
    const auto found = items.find(service);
    if (found == items.end() || found->second.empty()) {
      // A service object appears: the text is joined whole.
      auto [entry, added] = items[std::string(service)].try_emplace(account, secret);
      if (!added) entry->second = Entry(account, secret);
      indexed = false;
      return;
    }
    Accounts& accounts = found->second;
    auto [entry, added] = accounts.try_emplace(account, secret);
    if (!added) {
      Entry fresh(account, secret);
      fresh.at = entry->second.at;
      if (indexed) {
        text->replace(fresh.at, entry->second.member.size(), fresh.member);
        shift(found, std::next(entry), fresh.member.size(), entry->second.member.size());
      }
      entry->second = std::move(fresh);
      return;
    }
    if (!indexed) return;
    const std::string& member = entry->second.member;
    const auto next = std::next(entry);
    if (next != accounts.end()) {
      // Before the next member, with its comma.
      entry->second.at = next->second.at;
      text->insert(entry->second.at, member.size() + 1, ',');
      text->replace(entry->second.at, member.size(), member);
      shift(found, next, member.size() + 1, 0);
    } else {
      // After the last one, behind a comma.
      const Entry& last = std::prev(entry)->second;
      const std::size_t end = last.at + last.member.size();
      text->insert(end, member.size() + 1, ',');
      text->replace(end + 1, member.size(), member);
      entry->second.at = end + 1;
      shift(found, next, member.size() + 1, 0);
    }
  }

  // Removes the account's item; whether there was one.
  bool erase(std::string_view service, const std::string& account) {
    const auto found = items.find(service);
    if (found == items.end()) return false;
    Accounts& accounts = found->second;
    const auto entry = accounts.find(account);
    if (entry == accounts.end()) return false;
    if (!indexed || accounts.size() == 1) {
      // A service object goes: the text is joined whole.
      accounts.erase(entry);
      indexed = false;
      return true;
    }
    const auto next = std::next(entry);
    std::size_t from = 0;
    std::size_t to = 0;
    if (next != accounts.end()) {
      // The member and the comma behind it.
      from = entry->second.at;
      to = next->second.at;
    } else {
      // The comma before it and the member.
      const Entry& before = std::prev(entry)->second;
      from = before.at + before.member.size();
      to = entry->second.at + entry->second.member.size();
    }
    text->erase(from, to - from);
    shift(found, accounts.erase(entry), 0, to - from);
    return true;
  }

  // The members from `from` on, in this service and the later ones, moved
  // by `grown` bytes less `shrunk`.
  void shift(Items::iterator service, Accounts::iterator from, std::size_t grown, std::size_t shrunk) {
    const auto moved = [&](Entry& entry) { entry.at = entry.at + grown - shrunk; };
    for (; from != service->second.end(); ++from) moved(from->second);
    for (++service; service != items.end(); ++service) {
      for (auto& [name, entry] : service->second) moved(entry);
    }
  }
};

FileKeychain::FileKeychain(std::filesystem::path data_folder)
    : folder_(std::move(data_folder)), file_(folder_ / secret_file_name) {}

FileKeychain::~FileKeychain() = default;

KeychainResult<FileKeychain::Parsed> FileKeychain::parse_file() const {
  auto text = read_text(file_);
  if (!text) return std::unexpected(std::move(text.error()));
  auto items = *text ? parse_items(**text) : KeychainResult<Items>(Items{});
  if (!items) return std::unexpected(std::move(items.error()));
  return Parsed{std::move(*text), std::move(*items)};
}

bool FileKeychain::still_current(const Parsed& parsed) const {
  auto holds = base::file_holds(file_, parsed.text ? std::string_view(*parsed.text) : std::string_view());
  if (!holds) return !parsed.text && holds.error() == std::errc::no_such_file_or_directory;
  return *holds && parsed.text;
}

KeychainResult<std::shared_ptr<const FileKeychain::Parsed>> FileKeychain::read_parsed() {
  std::shared_ptr<Parsed> kept;
  {
    std::lock_guard guard(parsed_mutex_);
    kept = parsed_;
  }
  // The same bytes parse to the same items: nothing kept here can be
  // stale while the file holds exactly what it held then.
  if (kept && still_current(*kept)) return std::shared_ptr<const Parsed>(std::move(kept));
  auto parsed = parse_file();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto fresh = std::make_shared<Parsed>(std::move(*parsed));
  std::lock_guard guard(parsed_mutex_);
  parsed_ = fresh;
  return std::shared_ptr<const Parsed>(std::move(fresh));
}

KeychainResult<FileKeychain::Parsed> FileKeychain::take_parsed() {
  std::shared_ptr<Parsed> kept;
  {
    std::lock_guard guard(parsed_mutex_);
    kept = parsed_;
  }
  if (kept && still_current(*kept)) {
    // Taken rather than copied unless a reader still looks at it; one that
    // comes later parses the file itself. Writers hold the folder's lock,
    // so no other change of this process replaced it meanwhile.
    std::lock_guard guard(parsed_mutex_);
    if (parsed_ == kept) parsed_.reset();
    if (kept.use_count() == 1) return std::move(*kept);
    return Parsed(*kept);
  }
  return parse_file();
}

void FileKeychain::keep_parsed(Parsed parsed) {
  auto kept = std::make_shared<Parsed>(std::move(parsed));
  std::lock_guard guard(parsed_mutex_);
  parsed_ = std::move(kept);
}

KeychainResult<void> FileKeychain::write_items(Parsed changed) {
  if (!changed.indexed || !changed.text) {
    // Joined whole into the room of a text joined before: a fresh block of
    // that size would be mapped and faulted in page by page.
    std::string text = std::move(spare_text_);
    write_items_text(changed.items, text);
    if (changed.text) spare_text_ = std::move(*changed.text);
    changed.text = std::move(text);
    changed.indexed = true;
  }
  // Failed, the items no longer match the bytes the file holds: not kept.
  // Through a link the owner put in the file's place, so no second copy of
  // the secrets stays where the link points.
  if (const auto error = base::write_file_atomic(base::write_through_target(file_), *changed.text,
                                                 base::kOwnerOnlyFile)) {
    return std::unexpected(failure("Could not write the secret file", error));
  }
  keep_parsed(std::move(changed));
  return {};
}

// The single forms are the batch forms of one item, so that the file is
// read, changed and written in one way only.
KeychainResult<void> FileKeychain::set_secret(std::string_view connection_id, std::string_view kind,
                                              std::string_view secret) {
  const SecretItem item{std::string(connection_id), std::string(kind), std::string(secret)};
  return set_many(std::span(&item, 1));
}

KeychainResult<std::optional<std::string>> FileKeychain::get_secret(std::string_view connection_id,
                                                                    std::string_view kind) {
  const auto account = keychain_account(connection_id, kind);
  auto parsed = read_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto [secret, older] = find_item((*parsed)->items, account);
  // Let go first: a copy forward then takes the kept items, not a copy.
  parsed->reset();
  if (older) {
    // Copied forward under the current name; the older item stays. A failed
    // copy is tried again on the next read.
    (void)set_secret(connection_id, kind, *secret);
  }
  return secret;
}

KeychainResult<void> FileKeychain::delete_secret(std::string_view connection_id, std::string_view kind) {
  const SecretName item{std::string(connection_id), std::string(kind)};
  return delete_many(std::span(&item, 1));
}

KeychainResult<std::optional<std::string>> FileKeychain::move_secret(std::string_view connection_id,
                                                                      std::string_view from, std::string_view to) {
  const SecretMove move{std::string(connection_id), std::string(from), std::string(to)};
  auto moved = move_many(std::span(&move, 1));
  if (!moved) return std::unexpected(std::move(moved.error()));
  return std::move(moved->front());
}

KeychainResult<void> FileKeychain::set_many(std::span<const SecretItem> items) {
  if (items.empty()) return {};
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto parsed = take_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // Joined whole once: an edit in place moves the rest of the text for every
  // item.
  if (items.size() > 1) parsed->indexed = false;
  for (const SecretItem& item : items) {
    parsed->put(keychain_service, keychain_account(item.connection_id, item.kind), item.secret);
  }
  return write_items(std::move(*parsed));
}

KeychainResult<std::vector<std::optional<std::string>>> FileKeychain::move_many(std::span<const SecretMove> moves) {
  std::vector<std::optional<std::string>> moved;
  if (moves.empty()) return moved;
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto parsed = take_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (moves.size() > 1) parsed->indexed = false;
  moved.reserve(moves.size());
  bool changed = false;
  for (const SecretMove& move : moves) {
    const auto from_account = keychain_account(move.connection_id, move.from);
    // As a read finds it: under the current name first, else the older one.
    std::optional<std::string> secret = find_item(parsed->items, from_account).first;
    if (secret) {
      for (const auto service : {keychain_service, older_keychain_service}) (void)parsed->erase(service, from_account);
      parsed->put(keychain_service, keychain_account(move.connection_id, move.to), *secret);
      changed = true;
    }
    moved.push_back(std::move(secret));
  }
  if (!changed) {
    keep_parsed(std::move(*parsed));
    return moved;
  }
  if (auto written = write_items(std::move(*parsed)); !written) return std::unexpected(std::move(written.error()));
  return moved;
}

KeychainResult<void> FileKeychain::delete_many(std::span<const SecretName> items) {
  if (items.empty()) return {};
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto parsed = take_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (items.size() > 1) parsed->indexed = false;
  bool removed = false;
  for (const SecretName& item : items) {
    const auto account = keychain_account(item.connection_id, item.kind);
    for (const auto service : {keychain_service, older_keychain_service}) {
      removed = parsed->erase(service, account) || removed;
    }
  }
  if (!removed) {
    keep_parsed(std::move(*parsed));
    return {};
  }
  return write_items(std::move(*parsed));
}

KeychainResult<std::set<std::string, std::less<>>> FileKeychain::ids_with_secret(
    const std::set<std::string, std::less<>>& connection_ids, std::string_view kind) {
  auto parsed = read_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::set<std::string, std::less<>> found;
  for (const auto service : {keychain_service, older_keychain_service}) {
    const auto accounts = (*parsed)->items.find(service);
    if (accounts == (*parsed)->items.end()) continue;
    for (const auto& [account, entry] : accounts->second) {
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
  auto parsed = read_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<std::string> names;
  if (const auto accounts = (*parsed)->items.find(keychain_service); accounts != (*parsed)->items.end()) {
    for (const auto& item : accounts->second) names.push_back(item.first);
  }
  return names;
}

KeychainResult<void> FileKeychain::remove_chosen_accounts(const AccountChoice& choose) {
  auto lock = lock_folder(folder_);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto parsed = take_parsed();
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::set<std::string, std::less<>> seen;
  for (const auto& [service, accounts] : parsed->items) {
    for (const auto& item : accounts) seen.insert(item.first);
  }
  const std::set<std::string, std::less<>> chosen = choose(std::vector<std::string>(seen.begin(), seen.end()));
  bool removed = false;
  for (auto& [service, accounts] : parsed->items) {
    removed = accounts.erase_if([&](const auto& item) { return chosen.contains(item.first); }) > 0 || removed;
  }
  if (!removed) {
    keep_parsed(std::move(*parsed));
    return {};
  }
  // Joined whole: any number of items may have gone.
  parsed->indexed = false;
  return write_items(std::move(*parsed));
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

KeychainResult<void> set_secrets(Keychain& keychain, std::span<const SecretItem> items) {
  if (auto* file = dynamic_cast<FileKeychain*>(&keychain)) return file->set_many(items);
  for (const SecretItem& item : items) {
    if (auto set = keychain.set_secret(item.connection_id, item.kind, item.secret); !set) return set;
  }
  return {};
}

KeychainResult<std::vector<std::optional<std::string>>> move_secrets(Keychain& keychain,
                                                                     std::span<const SecretMove> moves) {
  if (auto* file = dynamic_cast<FileKeychain*>(&keychain)) return file->move_many(moves);
  std::vector<std::optional<std::string>> moved;
  moved.reserve(moves.size());
  for (const SecretMove& move : moves) {
    auto secret = keychain.move_secret(move.connection_id, move.from, move.to);
    if (!secret) return std::unexpected(std::move(secret.error()));
    moved.push_back(std::move(*secret));
  }
  return moved;
}

KeychainResult<void> delete_secrets(Keychain& keychain, std::span<const SecretName> items) {
  if (auto* file = dynamic_cast<FileKeychain*>(&keychain)) return file->delete_many(items);
  for (const SecretName& item : items) {
    if (auto deleted = keychain.delete_secret(item.connection_id, item.kind); !deleted) return deleted;
  }
  return {};
}

}  // namespace vesk::engine

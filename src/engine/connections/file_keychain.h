#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connections/keychain.h"

namespace vesk::engine {

// Where connection secrets are kept on a system without a Keychain: one
// owner-only file in the data folder.
inline constexpr std::string_view secret_file_name = "secrets.json";

// Items of a change of many secrets at once, named as one item is: the
// connection id and the kind.
struct SecretItem {
  std::string connection_id;
  std::string kind;
  std::string secret;
};
struct SecretMove {
  std::string connection_id;
  std::string from;
  std::string to;
};
struct SecretName {
  std::string connection_id;
  std::string kind;
};

// The secret store as one JSON file, "secrets.json" in the data folder: an
// object per service name, each mapping accounts to secrets. The file is
// mode 0600 and replaced atomically on every change; changes from several
// processes are serialised by an advisory lock on the data folder. Its
// contents never reach a log or an error text. The items last read or
// written are kept, with the bytes they came from, while the file still
// holds exactly those bytes: a read then costs reading the file, not
// parsing thousands of items.
class FileKeychain final : public Keychain {
 public:
  explicit FileKeychain(std::filesystem::path data_folder);
  ~FileKeychain() override;

  KeychainResult<void> set_secret(std::string_view connection_id, std::string_view kind,
                                  std::string_view secret) override;
  KeychainResult<std::optional<std::string>> get_secret(std::string_view connection_id,
                                                        std::string_view kind) override;
  KeychainResult<void> delete_secret(std::string_view connection_id, std::string_view kind) override;
  // One reading and one writing of the file.
  KeychainResult<std::optional<std::string>> move_secret(std::string_view connection_id, std::string_view from,
                                                         std::string_view to) override;
  // The changes of many items (see `set_secrets` below), each one reading
  // and at most one writing of the file: all are made or none.
  KeychainResult<void> set_many(std::span<const SecretItem> items);
  KeychainResult<std::vector<std::optional<std::string>>> move_many(std::span<const SecretMove> moves);
  KeychainResult<void> delete_many(std::span<const SecretName> items);
  // One reading of the file for all of them.
  KeychainResult<std::set<std::string, std::less<>>> ids_with_secret(
      const std::set<std::string, std::less<>>& connection_ids, std::string_view kind) override;
  // The accounts of every item under the current service name (never a
  // secret).
  KeychainResult<std::vector<std::string>> accounts();
  // Under the file's lock, `choose` is given the accounts of every service
  // name and gives those to remove. Every writer of a secret holds the same
  // lock, so what `choose` reads meanwhile (the marker a save commits before
  // it moves a staged secret) cannot change under it. Nothing is written
  // when it chooses none.
  using AccountChoice = std::function<std::set<std::string, std::less<>>(const std::vector<std::string>& accounts)>;
  KeychainResult<void> remove_chosen_accounts(const AccountChoice& choose);

  // Removes the temporary copies of the file that a writer killed before
  // its rename left in the folder. Every writer holds the folder's lock,
  // so under it no such copy is anyone's work in progress.
  void sweep_temporary_files();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Parsed;

  // The file read and parsed anew.
  KeychainResult<Parsed> parse_file() const;
  // Whether the file holds exactly the bytes `parsed` came from.
  bool still_current(const Parsed& parsed) const;
  // The file's items as read now, shared with the kept copy.
  KeychainResult<std::shared_ptr<const Parsed>> read_parsed();
  // The same for a change, under the folder's lock: the kept copy is taken
  // (copied only while a reader holds it).
  KeychainResult<Parsed> take_parsed();
  void keep_parsed(Parsed parsed);
  // Writes the changed items and keeps them with their bytes.
  KeychainResult<void> write_items(Parsed changed);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::mutex parsed_mutex_;
  std::shared_ptr<Parsed> parsed_;
  // The room of a text written before, for the next; only a writer, under
  // the folder's lock, touches it.
  std::string spare_text_;
};

// The same changes as `Keychain::set_secret`, `move_secret` and
// `delete_secret` for many items. The secret file makes each one change
// (all or none); any other store takes one call per item, stopping at the
// first failure. `move_secrets` gives, for each move in order, the secret
// moved or none.
KeychainResult<void> set_secrets(Keychain& keychain, std::span<const SecretItem> items);
KeychainResult<std::vector<std::optional<std::string>>> move_secrets(Keychain& keychain,
                                                                     std::span<const SecretMove> moves);
KeychainResult<void> delete_secrets(Keychain& keychain, std::span<const SecretName> items);

}  // namespace vesk::engine

#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/connections/keychain.h"

namespace vesk::engine {

// Where connection secrets are kept on a system without a Keychain: one
// owner-only file in the data folder.
inline constexpr std::string_view secret_file_name = "secrets.json";

// The secret store as one JSON file, "secrets.json" in the data folder: an
// object per service name, each mapping accounts to secrets. The file is
// mode 0600 and replaced atomically on every change; changes from several
// processes are serialised by an advisory lock on the data folder. Its
// contents never reach a log or an error text.
class FileKeychain final : public Keychain {
 public:
  explicit FileKeychain(std::filesystem::path data_folder);

  KeychainResult<void> set_secret(std::string_view connection_id, std::string_view kind,
                                  std::string_view secret) override;
  KeychainResult<std::optional<std::string>> get_secret(std::string_view connection_id,
                                                        std::string_view kind) override;
  KeychainResult<void> delete_secret(std::string_view connection_id, std::string_view kind) override;
  // The accounts of every item under the current service name (never a
  // secret).
  KeychainResult<std::vector<std::string>> accounts();
  // Removes the secrets of every connection not in `kept` (ids of saved
  // connections): those a save staged before it was cut short, ahead of
  // its rows.
  KeychainResult<void> forget_secrets_except(const std::set<std::string, std::less<>>& kept);

  // Removes the temporary copies of the file that a writer killed before
  // its rename left in the folder. Every writer holds the folder's lock,
  // so under it no such copy is anyone's work in progress.
  void sweep_temporary_files();

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

}  // namespace vesk::engine

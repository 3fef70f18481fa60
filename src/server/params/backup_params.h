#pragma once
// The params of the backup and restore steps of an open connection. The
// readers take any path; the methods check it, refuse to replace a file
// unasked, and run the dump or restore program only after the owner has
// seen the restore prompt.

#include <cstdint>
#include <optional>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "backupInfo".
struct BackupInfoParams {
  std::uint64_t conn = 0;

  friend bool operator==(const BackupInfoParams&, const BackupInfoParams&) = default;
};

// "restorePrompt": the backup file the owner chose.
struct RestorePromptParams {
  std::uint64_t conn = 0;
  Text source;

  friend bool operator==(const RestorePromptParams&, const RestorePromptParams&) = default;
};

// "backupStart".
struct BackupStartParams {
  std::uint64_t conn = 0;
  Text dest;
  std::optional<bool> overwrite;

  friend bool operator==(const BackupStartParams&, const BackupStartParams&) = default;
};

// "restoreStart": `understood` is the owner's answer to the restore prompt,
// which the method requires before it runs anything; `endTransactions` the
// owner's agreement to end the transactions their own tabs hold on the
// database, which the restore would otherwise wait for.
struct RestoreStartParams {
  std::uint64_t conn = 0;
  Text source;
  bool understood = false;
  std::optional<bool> end_transactions;

  friend bool operator==(const RestoreStartParams&, const RestoreStartParams&) = default;
};

VESK_PARAMS_TYPE(BackupInfoParams);
VESK_PARAMS_TYPE(RestorePromptParams);
VESK_PARAMS_TYPE(BackupStartParams);
VESK_PARAMS_TYPE(RestoreStartParams);

}  // namespace vesk::server::params

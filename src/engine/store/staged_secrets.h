#pragma once
// A changed connection's secrets wait under staged entries of their own until
// its rows commit. The rows' transaction also writes a marker naming the
// entries; only then are they moved onto the live ones. A process killed
// anywhere in between leaves either no marker (the staged entries are
// dropped: the old connection whole) or a committed one (the move is
// finished: the new connection whole), settled by the next start. A removal
// writes a marker of the same form that only clears, with its row deletion.

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/store_error.h"

namespace vesk::engine {

class Keychain;
class Store;
class StoreLock;
enum class ConnectionSavePoint;

struct StagedSecrets {
  std::string connection_id;
  // Fresh for every save: an entry of an older, unfinished save never
  // passes for this one's.
  std::string token;
  // Kinds whose new secret waits under its staged entry.
  std::vector<std::string> set;
  // Kinds whose live secret goes.
  std::vector<std::string> clear;

  bool empty() const { return set.empty() && clear.empty(); }
};

// A fresh token for one save. It names the process that stages under it:
// while that process runs, its staged entries may still be committed.
std::string new_staged_token();

// The process that staged under `token`; none for a token of an older form
// (its writer cannot be told, so it counts as gone).
std::optional<pid_t> staged_token_writer(std::string_view token);

// The secret kind under which `kind`'s new secret waits for `token`.
std::string staged_secret_kind(std::string_view kind, std::string_view token);

// Writes the marker of `staged` inside the caller's open transaction,
// replacing any marker an unfinished save of the connection left.
StoreResult<void> write_staged_marker(StoreLock& held, const StagedSecrets& staged);

// The marker an unfinished save or removal of the connection left, read on
// the caller's connection; none when there is none or it cannot be read.
StoreResult<std::optional<StagedSecrets>> read_staged_marker(StoreLock& held, std::string_view connection_id);

// The kinds a move put onto their live entries itself, each with the secret
// it put there.
using PlacedSecrets = std::vector<std::pair<std::string, std::string>>;

// Moves the staged secrets onto the live ones, then removes the marker (when
// it still names this token). Safe to run again after a cut at any step.
// `placed`, when given, receives the kinds this call moved (a kind another
// move took first is not among them).
StoreResult<void> promote_staged_secrets(Store& store, Keychain& keychain, const StagedSecrets& staged,
                                         PlacedSecrets* placed = nullptr);

// The same for the saves of many connections at once: every staged secret
// moved with one change of the secret store, every clear with one more,
// then the markers removed in one transaction. `placed`, when given,
// receives one list for each of `staged`, in order.
StoreResult<void> promote_staged_batch(Store& store, Keychain& keychain, std::span<const StagedSecrets> staged,
                                       std::vector<PlacedSecrets>* placed = nullptr);

// Finishes the move of an earlier save of the connection that its process
// could not finish (the secret store failed), before a new save replaces
// its marker: a secret it cleared must not come back.
StoreResult<void> finish_earlier_staged_secrets(Store& store, Keychain& keychain, std::string_view connection_id);

// Removes staged entries (best effort), for rows that were refused.
void drop_staged_secrets(Keychain& keychain, const StagedSecrets& staged);
void drop_staged_batch(Keychain& keychain, std::span<const StagedSecrets> staged);

// Calls the test hook of `set_connection_save_fault`, if any.
void connection_save_fault_at(ConnectionSavePoint point);

}  // namespace vesk::engine

/*
 * Runs discovery again for the owner's picks, matches each pick's key against what is offered now,
 * and hands the matches to the store in one batch. The parameter checks and the address text stand
 * beside it. The run expects picks that already passed check_import_params. Until the batch is
 * built it works with pointers into the discovered sources, and only then copies the connections.
 * Missing or changed picks are counted and told in the message, while a pick left without an
 * environment ends the run before the store is called.
 */
#include "engine/connection_import/import_run.h"

#include <fmt/format.h>

#include <unordered_map>
#include <unordered_set>

#include "base/text/unicode_text.h"
#include "engine/connection_import/import_discovery.h"
#include "engine/connection_import/offer_keys.h"
#include "engine/connections/default_port.h"
#include "engine/connections/environment.h"
#include "engine/connections/store_connection.h"
#include "engine/owner_files/owner_path.h"
#include "engine/settings/settings_cache.h"

namespace vesk::engine::connection_import {
namespace {

// Counts code points rather than bytes, so an accented letter stored as one code point counts
// once; a text of exactly max passes.
std::optional<std::string> too_long(std::string_view label, std::string_view text, std::size_t max) {
  if (base::count_code_points(text) <= max) return std::nullopt;
  return fmt::format("{} can be at most {} characters", label, max);
}

std::optional<std::string> check_path(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  if (path_has_nul(*path)) return std::string(nul_path_message);
  return too_long("The path", *path, import_max_path_chars);
}

// The offer is borrowed from the discovered sources, which must stay alive and unmodified while a
// Resolved is in use.
struct Resolved {
  const ImportOffer* offer = nullptr;
  Environment env = Environment::Dev;
};

std::string imported_message(std::size_t count, bool keychain_warning) {
  std::string message = count == 0   ? std::string("Nothing was imported.")
                        : count == 1 ? std::string("Imported 1 connection.")
                                     : fmt::format("Imported {} connections.", count);
  if (keychain_warning) message += " Some passwords could not be stored in the Keychain.";
  return message;
}

// Why picks were skipped, each reason once.
std::string skipped_text(std::uint64_t changed, std::uint64_t missing) {
  // Each sentence starts with a space because the result is appended straight to imported_message;
  // with both counts zero nothing is added.
  std::string text;
  if (changed == 1) text += " 1 connection was skipped: its file changed since it was listed.";
  if (changed > 1)
    text += fmt::format(" {} connections were skipped: their files changed since they were listed.", changed);
  if (missing == 1) text += " 1 connection was skipped: it is no longer offered for import.";
  if (missing > 1) text += fmt::format(" {} connections were skipped: they are no longer offered for import.", missing);
  return text;
}

}  // namespace

std::optional<std::string> check_importable_params(const std::optional<std::string>& path) { return check_path(path); }

std::optional<std::string> check_import_params(std::span<const ImportPick> picks,
                                               const std::optional<std::string>& path) {
  // Exactly import_max_items picks pass. Counting first also bounds the loop over the picks below.
  if (picks.size() > import_max_items)
    return fmt::format("The list of connections to import can hold at most {} entries", import_max_items);
  if (auto refusal = check_path(path)) return refusal;
  for (const ImportPick& pick : picks) {
    if (auto refusal = too_long("A connection key", pick.key, import_max_key_chars)) return refusal;
    if (pick.env && !parse_environment_text(*pick.env)) return "The environment must be dev, qa, prod or local";
  }
  return std::nullopt;
}

// User app, host db1, a non-default port 6000 and database shop give app@db1:6000/shop; with no
// user and the default port it is db1/shop. An SQLite connection without a file gives an empty
// text.
std::string import_candidate_address(const SavedConnection& connection) {
  if (connection.engine == core::EngineKind::Sqlite) return connection.file.value_or("");
  std::string address;
  if (!connection.username.empty()) address.append(connection.username).append("@");
  address += connection.host;
  if (connection.port && *connection.port != default_server_port(connection.engine))
    address.append(":").append(std::to_string(*connection.port));
  if (connection.database) address.append("/").append(*connection.database);
  return address;
}

core::Result<std::vector<ImportSource>> list_importable_connections(const EngineState& engine,
                                                                    const std::optional<std::string>& path) {
  return discover_import_sources(engine, import_home(), path);
}

core::Result<ImportRunResult> run_connection_import(const EngineState& engine, std::span<const ImportPick> picks,
                                                    const std::optional<std::string>& path) {
  ImportRunResult result;
  if (picks.empty()) {
    result.message = imported_message(0, false);
    return result;
  }

  const ImportHome home = import_home();
  const bool prod_read_only = current_settings(engine).safety.open_prod_read_only;
  auto sources = discover_import_sources(engine, home, path);
  if (!sources) return std::unexpected(std::move(sources.error()));

  // Each pick is found again by the part of its key that names the entry;
  // the rest of the key is the digest of what the owner was shown, so a
  // file rewritten in between cannot put another server under the pick.
  std::unordered_map<std::string_view, const ImportOffer*> by_identity;
  // try_emplace keeps the first offer when two share an identity. The map points into sources, so
  // sources is not changed after this.
  for (const ImportSource& source : *sources)
    for (const ImportOffer& offer : source.offers)
      if (auto identity = offer_key_identity(offer.key)) by_identity.try_emplace(*identity, &offer);

  std::vector<Resolved> resolved;
  std::unordered_set<std::string_view> taken;
  std::uint64_t changed = 0;
  std::uint64_t missing = 0;
  for (const ImportPick& pick : picks) {
    if (taken.contains(pick.key)) continue;
    const auto identity = offer_key_identity(pick.key);
    const auto found = identity ? by_identity.find(*identity) : by_identity.end();
    // A key from which no identity can be taken ends here too, counted as missing.
    if (found == by_identity.end()) {
      ++missing;
      continue;
    }
    // The identity matched, so a different full key means the digest part differs: the entry is
    // still there but its settings are not those listed.
    if (found->second->key != pick.key) {
      ++changed;
      continue;
    }
    const ImportOffer* offer = found->second;
    taken.insert(pick.key);
    // The pick's own word wins over the offer's environment. Both may be absent, and returning
    // here leaves nothing saved because the store is called only after this loop.
    const std::optional<Environment> env = pick.env ? parse_environment_text(*pick.env) : offer->env;
    if (!env) return core::fail(core::VeskError::other(fmt::format("Pick an environment for {}.", offer->connection.name)));
    resolved.push_back({offer, *env});
  }
  result.skipped = changed + missing;

  // One save for all picks: saved one by one, each would rewrite the whole
  // secret file twice.
  std::vector<NewConnection> saving;
  saving.reserve(resolved.size());
  for (const Resolved& entry : resolved) {
    SavedConnection connection = entry.offer->connection;
    connection.env = entry.env;
    // Read-only is only ever switched on here: a candidate that was read-only stays so in every
    // environment, and the setting adds it for prod alone.
    connection.read_only = connection.read_only || (entry.env == Environment::Prod && prod_read_only);
    SecretChange password = entry.offer->password ? SecretChange::set(*entry.offer->password) : SecretChange::keep();
    saving.push_back({std::move(connection), std::move(password), SecretChange::keep()});
  }
  auto stored = store_new_connections(engine, std::move(saving));
  // This is a failure of the batch as a whole; failures of single connections arrive as separate
  // results inside stored.
  if (!stored) return core::fail(core::VeskError::other(std::move(stored.error().message)));
  std::optional<std::string> last_failure;
  for (auto& one : *stored) {
    if (!one) {
      last_failure = std::move(one.error().message);
      continue;
    }
    result.imported.push_back({one->connection.id, one->connection.name});
    if (one->keychain_failed) result.keychain_warning = true;
  }
  if (last_failure) return core::fail(core::VeskError::other(std::move(*last_failure)));

  result.message = imported_message(result.imported.size(), result.keychain_warning) + skipped_text(changed, missing);
  return result;
}

}  // namespace vesk::engine::connection_import

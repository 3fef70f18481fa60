#include "engine/store/staged_secrets.h"

#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <set>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "base/json/writer.h"
#include "base/text/random_uuid.h"
#include "engine/connections/file_keychain.h"
#include "engine/connections/keychain.h"
#include "engine/store/sqlite_statement.h"
#include "engine/store/store.h"
#include "engine/store/ui_state.h"
#include "engine/store/unsaved_secrets.h"

namespace vesk::engine {

namespace {

// A marker is a "ui_state" document under this prefix and the connection id.
constexpr std::string_view marker_prefix = "secrets.staged.";
// Between a kind and its token in a staged entry's kind. Neither a kind nor
// a token holds a dot, and no live kind holds this text.
constexpr std::string_view staged_infix = ".staged.";
// A token starts with this letter, the writer's process id and a dash; no
// token of the older form (a bare UUID, hex digits first) starts so.
constexpr char token_writer_mark = 'w';

std::function<void(ConnectionSavePoint)>& connection_save_fault() {
  static std::function<void(ConnectionSavePoint)> hook;
  return hook;
}

std::string marker_key(std::string_view connection_id) {
  return std::string(marker_prefix).append(connection_id);
}

std::string marker_text(const StagedSecrets& staged) {
  std::string text;
  base::json::Writer writer(text);
  writer.begin_object().key("token").string(staged.token).key("set").begin_array();
  for (const auto& kind : staged.set) writer.string(kind);
  writer.end_array().key("clear").begin_array();
  for (const auto& kind : staged.clear) writer.string(kind);
  writer.end_array().end_object();
  return text;
}

// None when the text is not a marker this code wrote.
std::optional<StagedSecrets> parse_marker(std::string connection_id, std::string_view text) {
  const auto document = base::json::parse(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto& object = document->as_object();
  const auto* token = object.find("token");
  if (token == nullptr || !token->is_string() || token->as_string().empty()) return std::nullopt;
  StagedSecrets staged{std::move(connection_id), std::string(token->as_string()), {}, {}};
  for (auto [name, kinds] : {std::pair{"set", &staged.set}, std::pair{"clear", &staged.clear}}) {
    const auto* list = object.find(name);
    if (list == nullptr || list->if_array() == nullptr) return std::nullopt;
    for (const auto& kind : list->as_array()) {
      if (!kind.is_string()) return std::nullopt;
      kinds->emplace_back(kind.as_string());
    }
  }
  return staged;
}

StoreResult<void> secret_done(const KeychainResult<void>& done) {
  if (!done) return store_fail(store_error_from_secret(done.error()));
  return {};
}

// Removes the connection's marker when it is still this save's: a later save
// of the same connection has put its own in its place.
StoreResult<void> remove_marker(Store& store, const StagedSecrets& staged) {
  auto held = store.lock();
  const auto key = marker_key(staged.connection_id);
  VESK_STORE_TRY(text, ui_state_get_text(held, key));
  if (!text) return {};
  const auto stored = parse_marker(staged.connection_id, *text);
  if (stored && stored->token != staged.token) return {};
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "DELETE FROM ui_state WHERE key = ?1"));
  if (auto bound = stmt.bind_text(1, key); !bound) return bound;
  return stmt.run();
}

// The batch form of `remove_marker`: one transaction for all of them.
StoreResult<void> remove_markers(Store& store, std::span<const StagedSecrets> staged) {
  auto held = store.lock();
  if (sqlite3_exec(held.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return store_fail(StoreError::sqlite_last(held.db()));
  }
  auto removed = [&]() -> StoreResult<void> {
    VESK_STORE_TRY(stmt, SqliteStatement::prepare(held.db(), "DELETE FROM ui_state WHERE key = ?1"));
    for (const StagedSecrets& one : staged) {
      const auto key = marker_key(one.connection_id);
      VESK_STORE_TRY(text, ui_state_get_text(held, key));
      if (!text) continue;
      const auto stored = parse_marker(one.connection_id, *text);
      if (stored && stored->token != one.token) continue;
      stmt.reset();
      if (auto bound = stmt.bind_text(1, key); !bound) return bound;
      if (auto done = stmt.run(); !done) return done;
    }
    if (sqlite3_exec(held.db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return store_fail(StoreError::sqlite_last(held.db()));
    }
    return {};
  }();
  if (!removed && !sqlite3_get_autocommit(held.db())) {
    (void)sqlite3_exec(held.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return removed;
}

StoreResult<std::vector<StagedSecrets>> read_markers(Store& store) {
  auto held = store.lock();
  VESK_STORE_TRY(stmt, SqliteStatement::prepare(
                           held.db(), "SELECT key, value FROM ui_state WHERE substr(key, 1, ?2) = ?1"));
  StoreResult<void> bound = stmt.bind_text(1, marker_prefix);
  if (bound) bound = stmt.bind_int(2, static_cast<std::int64_t>(marker_prefix.size()));
  if (!bound) return store_fail(std::move(bound.error()));
  std::vector<StagedSecrets> markers;
  for (;;) {
    VESK_STORE_TRY(row, stmt.step());
    if (!row) return markers;
    std::string id = stmt.lenient_text(0).substr(marker_prefix.size());
    // A marker that cannot be read names no secret to move; an empty one is
    // removed with the others.
    markers.push_back(parse_marker(id, stmt.lenient_text(1)).value_or(StagedSecrets{id, {}, {}, {}}));
  }
}

}  // namespace

std::string new_staged_token() { return fmt::format("{}{}-{}", token_writer_mark, ::getpid(), base::new_random_uuid()); }

std::optional<pid_t> staged_token_writer(std::string_view token) {
  if (!token.starts_with(token_writer_mark)) return std::nullopt;
  token.remove_prefix(1);
  const auto dash = token.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + dash, pid);
  if (error != std::errc() || end != token.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

std::string staged_secret_kind(std::string_view kind, std::string_view token) {
  return std::string(kind).append(staged_infix).append(token);
}

StoreResult<std::optional<StagedSecrets>> read_staged_marker(StoreLock& held, std::string_view connection_id) {
  VESK_STORE_TRY(text, ui_state_get_text(held, marker_key(connection_id)));
  if (!text) return std::optional<StagedSecrets>();
  return parse_marker(std::string(connection_id), *text);
}

StoreResult<void> write_staged_marker(StoreLock& held, const StagedSecrets& staged) {
  auto put = ui_state_put(held, marker_key(staged.connection_id), marker_text(staged));
  if (!put) return store_fail(std::move(put.error()));
  return {};
}

StoreResult<void> promote_staged_secrets(Store& store, Keychain& keychain, const StagedSecrets& staged,
                                         PlacedSecrets* placed) {
  const std::string_view id = staged.connection_id;
  for (const auto& kind : staged.set) {
    auto moved = keychain.move_secret(id, staged_secret_kind(kind, staged.token), kind);
    if (!moved) return store_fail(store_error_from_secret(moved.error()));
    // Gone: moved before a cut, since the live entry is written before the
    // staged one goes.
    if (!*moved) continue;
    if (placed != nullptr) placed->emplace_back(kind, std::move(**moved));
    connection_save_fault_at(ConnectionSavePoint::Promoting);
  }
  for (const auto& kind : staged.clear) {
    if (auto done = secret_done(keychain.delete_secret(id, kind)); !done) return done;
    connection_save_fault_at(ConnectionSavePoint::Promoting);
  }
  return remove_marker(store, staged);
}

StoreResult<void> promote_staged_batch(Store& store, Keychain& keychain, std::span<const StagedSecrets> staged,
                                       std::vector<PlacedSecrets>* placed) {
  if (placed != nullptr) placed->assign(staged.size(), {});
  std::vector<SecretMove> moves;
  std::vector<std::size_t> mover;  // the save of each move
  std::vector<SecretName> clears;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    for (const auto& kind : staged[i].set) {
      moves.push_back({staged[i].connection_id, staged_secret_kind(kind, staged[i].token), kind});
      mover.push_back(i);
    }
    for (const auto& kind : staged[i].clear) clears.push_back({staged[i].connection_id, kind});
  }
  auto moved = move_secrets(keychain, moves);
  if (!moved) return store_fail(store_error_from_secret(moved.error()));
  if (!moves.empty()) connection_save_fault_at(ConnectionSavePoint::Promoting);
  if (placed != nullptr) {
    for (std::size_t m = 0; m < moves.size(); ++m) {
      if ((*moved)[m]) (*placed)[mover[m]].emplace_back(moves[m].to, std::move(*(*moved)[m]));
    }
  }
  if (!clears.empty()) {
    if (auto done = secret_done(delete_secrets(keychain, clears)); !done) return done;
    connection_save_fault_at(ConnectionSavePoint::Promoting);
  }
  return remove_markers(store, staged);
}

StoreResult<void> finish_earlier_staged_secrets(Store& store, Keychain& keychain, std::string_view connection_id) {
  std::optional<std::string> text;
  {
    auto held = store.lock();
    VESK_STORE_TRY(stored, ui_state_get_text(held, marker_key(connection_id)));
    text = std::move(stored);
  }
  if (!text) return {};
  const auto earlier = parse_marker(std::string(connection_id), *text);
  if (!earlier) return {};
  return promote_staged_secrets(store, keychain, *earlier);
}

void drop_staged_secrets(Keychain& keychain, const StagedSecrets& staged) {
  for (const auto& kind : staged.set) {
    (void)keychain.delete_secret(staged.connection_id, staged_secret_kind(kind, staged.token));
  }
}

void drop_staged_batch(Keychain& keychain, std::span<const StagedSecrets> staged) {
  std::vector<SecretName> entries;
  for (const StagedSecrets& one : staged) {
    for (const auto& kind : one.set) entries.push_back({one.connection_id, staged_secret_kind(kind, one.token)});
  }
  (void)delete_secrets(keychain, entries);
}

void connection_save_fault_at(ConnectionSavePoint point) {
  if (const auto& fault = connection_save_fault()) fault(point);
}

void set_connection_save_fault(std::function<void(ConnectionSavePoint)> hook) {
  connection_save_fault() = std::move(hook);
}

StoreResult<void> settle_connection_secrets(Store& store, FileKeychain& keychain,
                                            const std::function<bool(pid_t)>& running) {
  const auto writer_gone = [&running](std::string_view token) {
    const std::optional<pid_t> writer = staged_token_writer(token);
    return !writer || !running(*writer);
  };
  VESK_STORE_TRY(markers, read_markers(store));
  // Markers that could not be settled stay, with their staged entries, for
  // the next settle; the failure is reported after the sweep below.
  StoreResult<void> settled;
  // A save still running moves its own secrets; moving them here as well
  // could put its secret back over a later save's. The rest are finished
  // together: an import cut short leaves a marker for each connection.
  std::erase_if(markers, [&](const StagedSecrets& marker) { return !writer_gone(marker.token); });
  if (auto promoted = promote_staged_batch(store, keychain, markers); !promoted) settled = std::move(promoted);

  // Staged entries no marker names are dropped once their writer is gone.
  // The markers are read under the secret file's lock: a save commits its
  // marker before it moves a secret, and stages only while its process
  // runs, so nothing read here goes stale before the file is written. Live
  // secrets are left alone whatever the rows say: a store restored from a
  // backup, not synced yet or made afresh lacks rows whose secrets are the
  // owner's, and only a marker says a secret is to go.
  StoreResult<void> read;
  auto removed = keychain.remove_chosen_accounts([&](const std::vector<std::string>& accounts) {
    std::set<std::string, std::less<>> chosen;
    auto current = read_markers(store);
    if (!current) {
      read = store_fail(std::move(current.error()));
      return chosen;
    }
    std::set<std::pair<std::string, std::string>, std::less<>> named;  // connection id, token
    for (const auto& marker : *current) named.emplace(marker.connection_id, marker.token);
    for (const std::string_view account : accounts) {
      // The account is the connection id, a colon and the kind; ids may
      // hold colons themselves.
      const auto colon = account.rfind(':');
      if (colon == std::string_view::npos) continue;
      const auto id = account.substr(0, colon);
      const auto kind = account.substr(colon + 1);
      const auto infix = kind.find(staged_infix);
      if (infix == std::string_view::npos) continue;
      const auto token = kind.substr(infix + staged_infix.size());
      // Staged by a save whose rows never committed, or left after its move.
      if (named.contains(std::pair{std::string(id), std::string(token)}) || !writer_gone(token)) continue;
      chosen.emplace(account);
    }
    return chosen;
  });
  if (!removed) return store_fail(store_error_from_secret(removed.error()));
  if (!read) return read;
  return settled;
}

}  // namespace vesk::engine

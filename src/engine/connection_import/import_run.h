#pragma once

// What the import methods do beyond discovery: their checks, the address a
// candidate is shown by, and the run that saves the candidates the owner
// picked, with their passwords in the secret store.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/connection_import/import_source.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine {
struct EngineState;
}

namespace vesk::engine::connection_import {

inline constexpr std::size_t import_max_items = 1000;
inline constexpr std::size_t import_max_path_chars = 4096;
inline constexpr std::size_t import_max_key_chars = 800;

// One candidate the owner picked: its key as the listing gave it and an
// environment word, none to keep the candidate's own.
struct ImportPick {
  std::string key;
  std::optional<std::string> env;
};

// The first check the params break, in order: the path of a listing; the
// number of picks, the path, then each pick's key and environment word.
// Lengths count characters.
std::optional<std::string> check_importable_params(const std::optional<std::string>& path);
std::optional<std::string> check_import_params(std::span<const ImportPick> picks, const std::optional<std::string>& path);

// How the owner recognises a candidate: the SQLite file, or
// user@host:port/database with the port only when it is not the engine's
// default.
std::string import_candidate_address(const SavedConnection& connection);

// importableConnections: discovery under the import home, or of the chosen
// path. Every failure is kind Other. Blocking.
core::Result<std::vector<ImportSource>> list_importable_connections(const EngineState& engine,
                                                                    const std::optional<std::string>& path);

struct ImportedConnection {
  std::string id;
  std::string name;
};

struct ImportRunResult {
  std::vector<ImportedConnection> imported;
  std::uint64_t skipped = 0;  // picks found changed since they were listed, or not found again
  bool keychain_warning = false;
  std::string message;
};

// importConnections on checked picks: discovers again, takes each pick's
// first candidate by key (a repeated key once) when it is still the one
// listed (else the pick is skipped and the message says why), and saves it with the
// chosen environment, read-only when it is prod and the settings say so.
// A candidate without any environment fails the whole run before anything
// is saved. A failed save does not stop the others; the run then fails with
// the last failure's message. Every failure is kind Other. Blocking.
core::Result<ImportRunResult> run_connection_import(const EngineState& engine, std::span<const ImportPick> picks,
                                                    const std::optional<std::string>& path);

}  // namespace vesk::engine::connection_import

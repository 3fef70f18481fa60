#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/engine_kind.h"
#include "engine/connections/environment.h"
#include "engine/connections/saved_connection.h"

namespace vesk::engine::connection_import {

// One connection read from another tool's file. Its settings are those of a
// saved connection; a reader sets only what the file gives, everything else
// keeps the defaults below. The summary names it and picks its environment
// when the reader left them open.
//
// `password` holds a secret only when the tool stored it in plain text. It
// goes into the offer and from there to the keychain, never into a log, a
// reply or "vesk.db"; nothing here prints a candidate.
struct ImportCandidate {
  core::EngineKind engine = core::EngineKind::Postgres;
  std::string host;
  std::optional<std::uint16_t> port;  // none: the engine's default port
  std::string username;
  std::optional<std::string> database;
  std::optional<std::string> file;  // SQLite connections
  SslMode ssl = SslMode::Prefer;
  std::optional<std::string> tls_ca_file;
  std::optional<std::string> tls_client_cert;
  std::optional<std::string> tls_client_key;
  std::optional<std::string> tls_server_name;
  std::optional<std::string> time_zone;
  bool read_only = false;
  std::optional<SshSettings> ssh;
  std::optional<SsmSettings> ssm;  // no tool's file gives one; kept for the comparison with saved connections

  // One sentence per setting that was not carried over.
  std::vector<std::string> notes;
  std::optional<std::string> name;
  std::optional<std::string> password;
  // The tool's own id of the entry (a member key, an ordinal such as "#3").
  std::optional<std::string> source_key;
  std::optional<Environment> env;

  // A candidate of `engine` with every other field at its default; SQLite
  // candidates never use TLS.
  static ImportCandidate of_engine(core::EngineKind engine) {
    ImportCandidate candidate;
    candidate.engine = engine;
    if (engine == core::EngineKind::Sqlite) candidate.ssl = SslMode::Off;
    return candidate;
  }
};

}  // namespace vesk::engine::connection_import

/*
 * Declares the records sent for connection import and the demo database, with the functions that
 * build them from engine results. The builders copy what they need into owned strings and vectors,
 * so a record can outlive the engine object it came from. Each VESK_REPLY_TYPE line goes with an
 * ops() definition that gives the type its JSON keys.
 */
#pragma once
// The replies of importableConnections, importConnections and openDemo.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/connection_import/import_run.h"
#include "engine/connection_import/import_source.h"
#include "engine/connections/demo_database.h"
#include "engine/connections/environment.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct UnsupportedEngineDto {
  std::string engine;
  std::uint32_t count = 0;  // larger counts saturate
};

// One offer as the owner sees it: never its password, only whether it has one.
struct ImportCandidateDto {
  std::string key;
  std::string name;
  std::string engine;   // "postgres", "mysql", "sqlite"
  std::string address;  // see import_candidate_address
  // Empty when the offer carries no environment.
  std::optional<engine::Environment> env;
  bool has_password = false;
  // True only when the offer has no password and its engine is not SQLite.
  bool needs_password = false;
  bool read_only = false;
  std::vector<std::string> notes;
};

struct ImportSourceDto {
  std::string source;  // the tool's key
  std::string label;
  std::vector<ImportCandidateDto> candidates;
  std::optional<std::string> message;
  // Empty when the source's kind is not known.
  std::optional<std::string> format;
  std::string state;
  std::optional<std::string> hint;
  std::vector<UnsupportedEngineDto> unsupported_engines;
  // This count, like malformed and duplicates below, stops at the largest 32-bit value.
  std::uint32_t flagged = 0;
  std::vector<std::string> flag_reasons;
  std::uint32_t malformed = 0;
  std::uint32_t duplicates = 0;
  // Texts rather than a count, unlike duplicates.
  std::vector<std::string> already_saved;
};

struct ImportableConnectionsResult {
  std::vector<ImportSourceDto> sources;
};

struct ImportedConnectionDto {
  std::string id;
  std::string name;
};

struct ImportConnectionsResult {
  std::vector<ImportedConnectionDto> imported;
  // Saturates like the counts of a source.
  std::uint32_t skipped = 0;
  bool keychain_warning = false;
  std::string message;
};

struct OpenDemoResult {
  std::string connection_id;
  bool created = false;
};

// The source's offers become candidates in the same order, without their passwords.
ImportSourceDto import_source_dto(const engine::connection_import::ImportSource& source);
ImportableConnectionsResult importable_connections_result(const std::vector<engine::connection_import::ImportSource>& sources);
ImportConnectionsResult import_connections_result(const engine::connection_import::ImportRunResult& run);
OpenDemoResult open_demo_result(const engine::DemoDatabase& demo);

// A new reply record needs a line here and a matching ops() definition, or it cannot be written.
VESK_REPLY_TYPE(UnsupportedEngineDto);
VESK_REPLY_TYPE(ImportCandidateDto);
VESK_REPLY_TYPE(ImportSourceDto);
VESK_REPLY_TYPE(ImportableConnectionsResult);
VESK_REPLY_TYPE(ImportedConnectionDto);
VESK_REPLY_TYPE(ImportConnectionsResult);
VESK_REPLY_TYPE(OpenDemoResult);

}  // namespace vesk::server

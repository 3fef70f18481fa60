#pragma once
// importMapping: a draft's target table (an existing one, or a new one the
// import creates), which source column fills each table column, and the
// mode the rows go in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/import_drafts.h"
#include "engine/transfer/import_table_rules.h"

namespace vesk::engine {

struct ImportMappingRequest {
  std::uint64_t draft_id = 0;
  ImportTarget target;  // a new table's schema and name as sent, untrimmed
  std::optional<std::vector<MappingEntry>> mapping;
  std::optional<ImportMode> mode;  // none: append
};

struct ImportMappingResult {
  std::uint64_t draft_id = 0;
  std::string schema;
  std::string name;
  bool creates_table = false;
  std::vector<ImportColumn> columns;
  std::vector<MappingEntry> mapping;  // one per column, in column order
  ImportMode mode;
  std::vector<std::vector<std::string>> upsert_keys;
};

// The draft keeps its connection's opening, target, mapping and mode
// unchanged on every failure, except that a failed connection check has
// removed it. Nothing is locked while the core reads an existing table.
base::Async<core::Result<ImportMappingResult>> set_import_mapping(EngineContext engine, ImportMappingRequest request);

// importDiscard: removes an idle draft; false when it is unknown or running.
bool discard_import_draft(const EngineState& engine, std::uint64_t draft_id);

}  // namespace vesk::engine

#pragma once
// The staged edits of one open table, whole, as every edit method answers
// them and the "changes" event pushes them; and the replies that carry them
// (stageCell, stageJson, duplicateRows, save).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.h"
#include "server/params/insert_cell_dto.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/table_access.h"

namespace vesk::server {

using params::InsertCellDto;

// Rows updated, inserted and deleted.
struct SaveCountsDto {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;

  friend bool operator==(const SaveCountsDto&, const SaveCountsDto&) = default;
};

// A staged cell whose value changed in the database since it was staged.
struct ClashDto {
  std::string column;
  std::optional<std::string> theirs;  // null for SQL NULL

  friend bool operator==(const ClashDto&, const ClashDto&) = default;
};

struct StagedRowDto {
  std::vector<std::string> key;
  std::vector<std::optional<std::string>> values;  // with the staged updates
  std::vector<std::uint64_t> dirty;                // positions of the changed cells
  std::vector<ClashDto> clashes;

  friend bool operator==(const StagedRowDto&, const StagedRowDto&) = default;
};

struct InsertRowDto {
  std::uint64_t id = 0;
  std::vector<InsertCellDto> cells;  // one per column

  friend bool operator==(const InsertRowDto&, const InsertRowDto&) = default;
};

struct DeletedRowDto {
  std::vector<std::string> key;

  friend bool operator==(const DeletedRowDto&, const DeletedRowDto&) = default;
};

namespace save_state {
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
struct Saving {
  friend bool operator==(const Saving&, const Saving&) = default;
};
struct Saved {
  std::uint64_t updated = 0;
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
  friend bool operator==(const Saved&, const Saved&) = default;
};
struct Failed {
  std::string kind;
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace save_state

// Tagged by "state".
using SaveStateDto = std::variant<save_state::Idle, save_state::Saving, save_state::Saved, save_state::Failed>;

struct ChangesDto {
  std::uint64_t rev = 0;
  std::vector<StagedRowDto> staged;
  std::vector<InsertRowDto> inserts;
  std::vector<DeletedRowDto> deletes;
  SaveStateDto save_state;
  bool can_undo = false;
  bool can_redo = false;
  SaveCountsDto counts;
  TableAccessDto access;
  bool outcome_unknown = false;
  bool schema_conflict = false;

  friend bool operator==(const ChangesDto&, const ChangesDto&) = default;
};

// stageCell, stageJson: "ok" is always true (a refused edit is an error).
struct StageResult {
  bool ok = true;
  ChangesDto changes;
};

struct DuplicateRowsResult {
  ChangesDto changes;
  std::vector<std::uint64_t> ids;  // the new rows
};

struct SaveResult {
  SaveCountsDto applied;
  ChangesDto changes;
};

// The save reply.
base::json::Value encode_applied_reply(const SaveResult& result);

VESK_REPLY_TYPE(InsertCellDto);
VESK_REPLY_TYPE(SaveCountsDto);
VESK_REPLY_TYPE(ClashDto);
VESK_REPLY_TYPE(StagedRowDto);
VESK_REPLY_TYPE(InsertRowDto);
VESK_REPLY_TYPE(DeletedRowDto);
VESK_REPLY_TYPE(SaveStateDto);
VESK_REPLY_TYPE(ChangesDto);
VESK_REPLY_TYPE(StageResult);
VESK_REPLY_TYPE(DuplicateRowsResult);
VESK_REPLY_TYPE(SaveResult);

}  // namespace vesk::server

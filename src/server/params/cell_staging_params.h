#pragma once
// The params of the methods that stage edits of one open table grid:
// "stageCell", "stageJson", "discardRow" and "keepRow", "setInsertCell",
// "dropInsert". Each carries the table reference flattened beside its own
// keys, so each comes as an object only. A row key is the values of the
// table's key columns as text, in key-column order.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/insert_cell_dto.h"
#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "stageCell". Messages name it "struct Raw", like the other records of
// that name, which stay records of their own.
struct StageCellRaw {
  std::vector<Text> key;
  Text column;
  std::optional<Text> value;  // required; null stages SQL NULL
  TableParams table;

  friend bool operator==(const StageCellRaw&, const StageCellRaw&) = default;
};

// "stageJson": the row's new values as JSON text, parsed by the command.
struct StageJsonParams {
  std::vector<Text> key;
  Text text;
  TableParams table;

  friend bool operator==(const StageJsonParams&, const StageJsonParams&) = default;
};

// "discardRow" and "keepRow".
struct KeyParams {
  std::vector<Text> key;
  TableParams table;

  friend bool operator==(const KeyParams&, const KeyParams&) = default;
};

// "setInsertCell": `id` is the new row's id in the table's draft.
struct SetInsertCellParams {
  std::uint64_t id = 0;
  Text column;
  InsertCellDto cell;
  TableParams table;

  friend bool operator==(const SetInsertCellParams&, const SetInsertCellParams&) = default;
};

// "dropInsert".
struct InsertIdParams {
  std::uint64_t id = 0;
  TableParams table;

  friend bool operator==(const InsertIdParams&, const InsertIdParams&) = default;
};

VESK_PARAMS_TYPE(StageCellRaw);
VESK_PARAMS_TYPE(StageJsonParams);
VESK_PARAMS_TYPE(KeyParams);
VESK_PARAMS_TYPE(SetInsertCellParams);
VESK_PARAMS_TYPE(InsertIdParams);

}  // namespace vesk::server::params

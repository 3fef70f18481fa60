#pragma once
// The params of the methods that act on several rows, a whole draft or a
// whole connection: "deleteRows", "duplicateRows", "copyChanges", and
// "lock" and "unlock".

#include <cstdint>
#include <vector>

#include "server/params/params_type.h"
#include "server/params/table_params.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "deleteRows": the loaded rows, each by its row key, in the order given.
struct DeleteRowsParams {
  std::vector<std::vector<Text>> keys;
  TableParams table;

  friend bool operator==(const DeleteRowsParams&, const DeleteRowsParams&) = default;
};

// "duplicateRows": the same keys as "deleteRows", a record of its own so
// that its messages name it.
struct DuplicateRowsParams {
  std::vector<std::vector<Text>> keys;
  TableParams table;

  friend bool operator==(const DuplicateRowsParams&, const DuplicateRowsParams&) = default;
};

// The text form of the staged changes on the clipboard; not the format of
// "copyRows".
enum class ChangesFormatDto : std::uint8_t { Sql, Csv, Json, Markdown };

// "copyChanges".
struct CopyChangesParams {
  ChangesFormatDto format = ChangesFormatDto::Sql;
  TableParams table;

  friend bool operator==(const CopyChangesParams&, const CopyChangesParams&) = default;
};

// "lock" and "unlock": the open connection, as the "conn" of TableParams.
struct ConnParams {
  std::uint64_t conn = 0;

  friend bool operator==(const ConnParams&, const ConnParams&) = default;
};

VESK_PARAMS_TYPE(DeleteRowsParams);
VESK_PARAMS_TYPE(DuplicateRowsParams);
VESK_PARAMS_TYPE(ChangesFormatDto);
VESK_PARAMS_TYPE(CopyChangesParams);
VESK_PARAMS_TYPE(ConnParams);

}  // namespace vesk::server::params

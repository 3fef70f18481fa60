/*
 * Plain records for replies about editing, copying and SQL files, each registered by the macro at
 * the end so that its `ops()` can be defined in the source file.
 */
#pragma once
// The replies of resultEdit, copyResult, readSqlFile and writeSqlFile.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/edit_column.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

struct ResultEditColumnDto {
  std::string name;
  EditColumnDto column;
  bool editable = false;
  std::optional<std::string> reason;
  std::optional<ColumnOriginDto> origin;  // null when absent, unlike in a column header
};

struct ResultEditResult {
  std::string schema;
  std::string name;
  std::vector<ResultEditColumnDto> columns;
  std::optional<TableRefDto> row_table;
  bool single_source = false;
  std::optional<std::string> add_blocked;
  // A text or nothing, not a flag, and so is `add_blocked`; `single_source` is a real boolean.
  std::optional<std::string> read_only;
};

struct CopyResultResult {
  std::string text;
  std::uint64_t rows = 0;
  bool truncated = false;  // written only as true
};

struct ReadSqlFileResult {
  std::string text;
  std::uint64_t bytes = 0;
};

struct WriteSqlFileResult {
  std::uint64_t bytes = 0;
};

// A new reply record needs a line here as well as a `ReplyOf<...>::ops()` definition, which
// specializes what the macro declares.
VESK_REPLY_TYPE(ResultEditColumnDto);
VESK_REPLY_TYPE(ResultEditResult);
VESK_REPLY_TYPE(CopyResultResult);
VESK_REPLY_TYPE(ReadSqlFileResult);
VESK_REPLY_TYPE(WriteSqlFileResult);

}  // namespace vesk::server

#pragma once
// The params of the methods on a tab's SQL text and SQL files on the
// owner's disk. The file path checks, an absent `overwrite` and the
// completion offset's meaning are the methods'.

#include <cstdint>
#include <optional>

#include "core/engine/engine_kind.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "readSqlFile".
struct ReadSqlFileParams {
  Text path;

  friend bool operator==(const ReadSqlFileParams&, const ReadSqlFileParams&) = default;
};

// "writeSqlFile"; `overwrite` none is false.
struct WriteSqlFileParams {
  Text path;
  Text text;
  std::optional<bool> overwrite;

  friend bool operator==(const WriteSqlFileParams&, const WriteSqlFileParams&) = default;
};

// "complete": completion at `offset` in `sql`.
struct CompleteParams {
  std::uint64_t conn = 0;
  Text sql;
  std::uint32_t offset = 0;

  friend bool operator==(const CompleteParams&, const CompleteParams&) = default;
};

// "formatSql".
struct FormatSqlParams {
  Text sql;
  core::EngineKind engine = core::EngineKind::Postgres;

  friend bool operator==(const FormatSqlParams&, const FormatSqlParams&) = default;
};

// "updateQuery": a tab's new SQL text.
struct UpdateQueryParams {
  std::uint64_t tab = 0;
  Text sql;

  friend bool operator==(const UpdateQueryParams&, const UpdateQueryParams&) = default;
};

VESK_PARAMS_TYPE(ReadSqlFileParams);
VESK_PARAMS_TYPE(WriteSqlFileParams);
VESK_PARAMS_TYPE(CompleteParams);
VESK_PARAMS_TYPE(FormatSqlParams);
VESK_PARAMS_TYPE(UpdateQueryParams);

}  // namespace vesk::server::params

#pragma once
// The params of the import steps: parsing a file or a text into a draft,
// mapping the draft onto a table, and validating, starting or discarding
// it. The readers take what was sent; that exactly one of `path` and `text`
// is given, and that mapped columns exist, are the methods' checks.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/file_format.h"
#include "server/params/import_mode_dto.h"
#include "server/params/import_options_dto.h"
#include "server/params/import_target_dto.h"
#include "server/params/mapping_dto.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

// "importParse".
struct ImportParseParams {
  std::uint64_t conn = 0;
  std::optional<Text> path;
  std::optional<Text> text;
  FileFormatDto format{};
  std::optional<ImportOptionsRaw> options;

  friend bool operator==(const ImportParseParams&, const ImportParseParams&) = default;
};

// "importMapping"; an empty `mapping` stays apart from none.
struct ImportMappingParams {
  std::uint64_t draft_id = 0;
  ImportTargetDto target;
  std::optional<std::vector<MappingDto>> mapping;
  std::optional<ImportModeDto> mode;

  friend bool operator==(const ImportMappingParams&, const ImportMappingParams&) = default;
};

// "importValidate", "importStart", "importDiscard".
struct ImportDraftParams {
  std::uint64_t draft_id = 0;

  friend bool operator==(const ImportDraftParams&, const ImportDraftParams&) = default;
};

VESK_PARAMS_TYPE(ImportParseParams);
VESK_PARAMS_TYPE(ImportMappingParams);
VESK_PARAMS_TYPE(ImportDraftParams);

}  // namespace vesk::server::params

#pragma once
// The data import's replies: the parsed draft with its preview and reading
// options, and the fields the mapping and validation replies carry (mode,
// mapping, upsert keys, problems, review). Mode and mapping are the params
// records themselves, so what is proposed here reads back as sent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/transfer/encode/cell_encoders.h"
#include "core/transfer/import/import_source.h"
#include "server/params/import_mode_dto.h"
#include "server/params/mapping_dto.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// One preview cell, tagged by "kind": "null", "missing" (the row has no
// field here), or "text" with "text".
using PreviewCellDto = core::ImportSourceCell;
// "delimiter", "encoding", "header", "nullText" (null when none),
// "unescapeBackslash", "emptyIsNull"; the legacy look-up is not shown.
using ImportOptionsDto = core::ImportParseOptions;
// "code" and "message".
using ImportWarningDto = core::ImportNote;
// "append", or "upsert" with its key "columns".
using params::ImportModeDto;
// "default", "null", or "source" with the source "column" position.
using params::MappingDto;

// importParse.
struct ImportDraftResult {
  std::uint64_t draft_id = 0;
  std::uint64_t conn = 0;
  core::ExportFormat format = core::ExportFormat::Csv;
  std::vector<std::string> headers;
  std::vector<std::vector<PreviewCellDto>> preview;  // the first rows, cells in header order
  std::uint64_t total_rows = 0;
  ImportOptionsDto options;
  bool legacy = false;
  std::optional<core::ImportEncoding> detected_encoding;
  std::optional<char32_t> suggested_delimiter;
  std::vector<ImportWarningDto> warnings;
  std::optional<std::uint64_t> file_bytes;
};

struct ImportProblemDto {
  bool warning = false;  // "warning", else "error"
  std::optional<std::uint64_t> row;  // null when about no single row
  std::optional<std::string> column;
  std::string message;
  std::optional<std::string> hint;
  std::string text;
};

// What a validated row writes into one target column; null value for NULL.
struct ImportReviewCellDto {
  std::string column;
  std::optional<std::string> value;
};

VESK_REPLY_TYPE(core::ExportFormat);
VESK_REPLY_TYPE(core::ImportEncoding);
VESK_REPLY_TYPE(core::ImportSourceCell);
VESK_REPLY_TYPE(core::ImportParseOptions);
VESK_REPLY_TYPE(core::ImportNote);
VESK_REPLY_TYPE(ImportModeDto);
VESK_REPLY_TYPE(MappingDto);
VESK_REPLY_TYPE(ImportDraftResult);
VESK_REPLY_TYPE(ImportProblemDto);
VESK_REPLY_TYPE(ImportReviewCellDto);

}  // namespace vesk::server

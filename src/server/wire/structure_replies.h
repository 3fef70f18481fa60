#pragma once
// A table's structure, the schema graph, the designer's offer, a reviewed
// schema plan, the backup and restore dialogs, and the reply of every
// method that starts a background job. Indexes, constraints, foreign keys
// and triggers are the catalog's own records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "server/wire/edit_column.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/object_replies.h"

namespace vesk::server {

// One column of the structure: the grid's column record under "column",
// then the catalog's facts (each null when absent).
struct StructureColumnDto {
  EditColumnDto column;
  std::optional<std::string> default_value;
  std::optional<std::string> generated;
  std::optional<std::string> identity;
  std::optional<std::string> collation;
  std::optional<std::string> comment;
  std::optional<std::string> extra;
};

// An index part: "column" null for an expression.
using IndexColumnDto = core::IndexKey;
using IndexDto = core::TableIndex;
// "kind": "primary", "unique", "foreign", "check", "exclusion", "other".
using ConstraintDto = core::TableConstraint;
// "table" and "referencedTable" as {"schema", "name"}; the actions as text.
using ForeignKeyDto = core::TableForeignKey;
using TriggerDto = core::TableTrigger;

// structure: ten keys.
struct StructureResult {
  core::TableRef table;
  std::string kind;  // "table" or "view"
  std::vector<StructureColumnDto> columns;
  std::vector<IndexDto> indexes;
  std::vector<ConstraintDto> constraints;
  std::vector<ForeignKeyDto> foreign_keys;
  std::vector<ForeignKeyDto> incoming_foreign_keys;
  std::vector<TriggerDto> triggers;
  std::optional<std::string> definition;
  std::optional<std::string> comment;
};

// The structure with its columns as the grid describes them, paired by
// position with the catalog's columns.
StructureResult structure_result(core::TableStructure structure, std::vector<EditColumnDto> columns);

struct SchemaGraphTableDto {
  core::TableEntry table;
  std::vector<EditColumnDto> columns;
};

// schemaGraph.
struct SchemaGraphResult {
  std::vector<SchemaGraphTableDto> tables;
  std::vector<ForeignKeyDto> relationships;
  bool truncated = false;  // the table list was cut short
  std::uint64_t total_tables = 0;
};

struct DesignerOpDto {
  std::string op;
  std::string id;
  std::string title;
  std::string group;
  bool one_column = false;
  bool many_columns = false;
};

// designerOptions.
struct DesignerOptionsResult {
  std::vector<DesignerOpDto> ops;
  std::vector<std::string> types;
  std::vector<std::string> actions;
};

// planSchema, planColumns: twelve keys.
struct SchemaPlanResult {
  std::uint64_t plan_id = 0;
  std::uint64_t conn = 0;
  core::TableRef table;
  std::string sql;
  bool destructive = false;
  std::vector<std::string> warnings;
  std::optional<std::string> rebuild;
  bool atomic = false;
  std::vector<std::string> steps;
  bool asks_for_name = false;
  bool locked = false;
  std::uint64_t catalog_version = 0;
};

// backupInfo: the reasons are null when backing up or restoring is possible.
struct BackupInfoResult {
  std::string name;
  std::optional<std::string> backup_off;
  std::optional<std::string> restore_off;
  std::string suggested_name;
  std::string folder;
  std::string target;
  bool production = false;
};

// restorePrompt.
struct RestorePromptResult {
  std::string title;
  std::string description;
  std::string ok_text;
  bool production = false;
};

// The step of an applied schema plan that failed, under "failedStep" of
// the applySchema reply (null when none failed).
struct FailedStepDto {
  std::uint32_t number = 0;
  std::optional<std::string> sql;
};

// fetchMore, countAll, exportResult, exportStart, importStart, backupStart,
// restoreStart: exactly {"jobId"}.
struct JobStartedResult {
  std::uint64_t job_id = 0;
};

VESK_REPLY_TYPE(StructureColumnDto);
VESK_REPLY_TYPE(core::IndexKey);
VESK_REPLY_TYPE(core::TableIndex);
VESK_REPLY_TYPE(core::ConstraintKind);
VESK_REPLY_TYPE(core::TableConstraint);
VESK_REPLY_TYPE(core::TableForeignKey);
VESK_REPLY_TYPE(core::TableTrigger);
VESK_REPLY_TYPE(StructureResult);
VESK_REPLY_TYPE(SchemaGraphTableDto);
VESK_REPLY_TYPE(SchemaGraphResult);
VESK_REPLY_TYPE(DesignerOpDto);
VESK_REPLY_TYPE(DesignerOptionsResult);
VESK_REPLY_TYPE(SchemaPlanResult);
VESK_REPLY_TYPE(BackupInfoResult);
VESK_REPLY_TYPE(RestorePromptResult);
VESK_REPLY_TYPE(FailedStepDto);
VESK_REPLY_TYPE(JobStartedResult);

}  // namespace vesk::server

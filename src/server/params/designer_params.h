#pragma once
// The params of explaining a tab's statement, reading a table's structure,
// generating SQL for it, and the table designer's plan cycle. What a value
// means (a generator option, the typed table name, a plan number) is
// judged by the method.

#include <cstdint>
#include <optional>
#include <vector>

#include "server/params/column_drafts.h"
#include "server/params/params_type.h"
#include "server/params/schema_change_dto.h"
#include "server/params/table_ref_dto.h"
#include "server/params/text.h"
#include "server/params/text_range_dto.h"

namespace vesk::server::params {

// "explain": like a run, the selection and caret are the editor's UTF-16
// code units until the method converts them.
struct ExplainParams {
  std::uint64_t conn = 0;
  std::uint64_t tab = 0;
  Text sql;
  std::optional<TextRangeDto> selection;
  std::optional<std::uint32_t> caret;
  bool analyze = false;  // executes the statement
  std::optional<bool> approved;

  friend bool operator==(const ExplainParams&, const ExplainParams&) = default;
};

// "generateSql": any `kind` text; the generator refuses one it does not know.
struct GenerateSqlParams {
  std::uint64_t conn = 0;
  Text schema;
  Text name;
  Text kind;

  friend bool operator==(const GenerateSqlParams&, const GenerateSqlParams&) = default;
};

// "structure".
struct StructureParams {
  std::uint64_t conn = 0;
  Text schema;
  Text name;

  friend bool operator==(const StructureParams&, const StructureParams&) = default;
};

// "schemaGraph".
struct SchemaGraphParams {
  std::uint64_t conn = 0;

  friend bool operator==(const SchemaGraphParams&, const SchemaGraphParams&) = default;
};

// "designerOptions".
struct DesignerOptionsParams {
  std::uint64_t conn = 0;

  friend bool operator==(const DesignerOptionsParams&, const DesignerOptionsParams&) = default;
};

// "planSchema": one change to one table.
struct PlanSchemaParams {
  std::uint64_t conn = 0;
  TableRefDto table;
  SchemaChangeDto change;

  friend bool operator==(const PlanSchemaParams&, const PlanSchemaParams&) = default;
};

// "planColumns": the designer's grid rows, in order.
struct PlanColumnsParams {
  std::uint64_t conn = 0;
  TableRefDto table;
  std::vector<ColumnDraftDto> columns;

  friend bool operator==(const PlanColumnsParams&, const PlanColumnsParams&) = default;
};

// "applySchema".
struct ApplySchemaParams {
  std::uint64_t plan_id = 0;
  bool understood = false;
  std::optional<Text> typed_name;

  friend bool operator==(const ApplySchemaParams&, const ApplySchemaParams&) = default;
};

// "discardSchemaPlan".
struct SchemaPlanParams {
  std::uint64_t plan_id = 0;

  friend bool operator==(const SchemaPlanParams&, const SchemaPlanParams&) = default;
};

VESK_PARAMS_TYPE(ExplainParams);
VESK_PARAMS_TYPE(GenerateSqlParams);
VESK_PARAMS_TYPE(StructureParams);
VESK_PARAMS_TYPE(SchemaGraphParams);
VESK_PARAMS_TYPE(DesignerOptionsParams);
VESK_PARAMS_TYPE(PlanSchemaParams);
VESK_PARAMS_TYPE(PlanColumnsParams);
VESK_PARAMS_TYPE(ApplySchemaParams);
VESK_PARAMS_TYPE(SchemaPlanParams);

}  // namespace vesk::server::params

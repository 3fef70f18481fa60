#pragma once
// One change to one table that the designer asks to plan, named by its "op"
// word, which may stand anywhere among the keys (the whole change is held
// until its kind is known). Names, types, expressions and referential
// actions are taken as text; the planner judges them. A foreign key's
// target keeps its schema and name apart.

#include <optional>
#include <variant>
#include <vector>

#include "server/params/column_drafts.h"
#include "server/params/params_type.h"
#include "server/params/table_ref_dto.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace schema_change {

struct AddColumn {
  Text name;
  Text type_name;
  bool nullable = false;
  std::optional<Text> default_value;
  friend bool operator==(const AddColumn&, const AddColumn&) = default;
};

struct ChangeColumn {
  Text original;
  Text type_name;
  bool nullable = false;
  std::optional<Text> default_value;
  friend bool operator==(const ChangeColumn&, const ChangeColumn&) = default;
};

struct RenameColumn {
  Text original;
  Text name;
  friend bool operator==(const RenameColumn&, const RenameColumn&) = default;
};

// A change that names one column, index or constraint, or the table's new name.
struct Named {
  Text name;
  friend bool operator==(const Named&, const Named&) = default;
};
struct DropColumn : Named {};
struct DropIndex : Named {};
struct DropConstraint : Named {};
struct RenameTable : Named {};

struct CreateIndex {
  Text name;
  std::vector<Text> columns;
  std::optional<bool> unique;
  friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
};

// A key over columns in order.
struct Key {
  Text name;
  std::vector<Text> columns;
  friend bool operator==(const Key&, const Key&) = default;
};
struct PrimaryKey : Key {};
struct UniqueKey : Key {};

struct ForeignKey {
  Text name;
  std::vector<Text> columns;
  TableRefDto target;
  std::vector<Text> target_columns;
  std::optional<Text> on_delete;
  std::optional<Text> on_update;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct Check {
  Text name;
  Text expression;
  friend bool operator==(const Check&, const Check&) = default;
};

struct CreateTable {
  std::vector<ColumnInputDto> columns;
  friend bool operator==(const CreateTable&, const CreateTable&) = default;
};

struct DropTable {
  friend bool operator==(const DropTable&, const DropTable&) = default;
};

}  // namespace schema_change

// The kinds in the order of their "op" words.
using SchemaChangeDto =
    std::variant<schema_change::AddColumn, schema_change::ChangeColumn, schema_change::RenameColumn,
                 schema_change::DropColumn, schema_change::CreateIndex, schema_change::DropIndex,
                 schema_change::PrimaryKey, schema_change::UniqueKey, schema_change::ForeignKey, schema_change::Check,
                 schema_change::DropConstraint, schema_change::CreateTable, schema_change::RenameTable,
                 schema_change::DropTable>;

VESK_PARAMS_TYPE(SchemaChangeDto);

}  // namespace vesk::server::params

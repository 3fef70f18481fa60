#pragma once  // Notes on this area: docs/core/schema.md
// What the table designer asks of a table (`SchemaChange`), the reviewed plan
// that turns it into DDL (`SchemaChangePlan`), and what applying a plan or an
// object definition achieved (`ApplyOutcome`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/catalog/engine_records.h"
#include "core/catalog/table_ref.h"
#include "core/catalog/table_structure.h"
#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"

namespace vesk::core {

// One column as the owner typed it. Type and default are SQL text used in the
// DDL exactly as given.
struct ColumnSpec {
  std::string name;
  std::string type_name;
  std::optional<std::string> default_value;  // "default" in the designer's words; absent for none
  bool nullable = true;

  friend bool operator==(const ColumnSpec&, const ColumnSpec&) = default;
};

// One change to one table. The alternatives keep their declared order.
struct SchemaChange {
  struct AddColumn {
    ColumnSpec spec;
    friend bool operator==(const AddColumn&, const AddColumn&) = default;
  };
  // Type, NULL rule and default of `original`; `spec.name` must equal it.
  struct ChangeColumn {
    std::string original;
    ColumnSpec spec;
    friend bool operator==(const ChangeColumn&, const ChangeColumn&) = default;
  };
  struct RenameColumn {
    std::string original;
    std::string name;
    friend bool operator==(const RenameColumn&, const RenameColumn&) = default;
  };
  struct DropColumn {
    std::string name;
    friend bool operator==(const DropColumn&, const DropColumn&) = default;
  };
  // Within the table's schema.
  struct RenameTable {
    std::string name;
    friend bool operator==(const RenameTable&, const RenameTable&) = default;
  };
  struct DropTable {
    friend bool operator==(const DropTable&, const DropTable&) = default;
  };
  struct CreateTable {
    std::vector<ColumnSpec> columns;
    std::vector<std::string> primary_key;  // empty for none
    // MySQL: the table's texts are utf8mb4 whatever the database's default
    // character set, so that every character of a UTF-8 source fits.
    bool utf8mb4 = false;
    friend bool operator==(const CreateTable&, const CreateTable&) = default;
  };
  struct CreateIndex {
    std::string name;
    std::vector<std::string> columns;
    bool unique = false;
    friend bool operator==(const CreateIndex&, const CreateIndex&) = default;
  };
  struct DropIndex {
    std::string name;
    friend bool operator==(const DropIndex&, const DropIndex&) = default;
  };
  struct PrimaryKey {
    std::string name;
    std::vector<std::string> columns;
    friend bool operator==(const PrimaryKey&, const PrimaryKey&) = default;
  };
  struct UniqueKey {
    std::string name;
    std::vector<std::string> columns;
    friend bool operator==(const UniqueKey&, const UniqueKey&) = default;
  };
  // The target's schema and name travel apart; they are never split from a
  // dotted text.
  struct ForeignKey {
    std::string name;
    std::vector<std::string> columns;
    TableRef target;
    std::vector<std::string> target_columns;
    std::string on_delete;
    std::string on_update;
    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
  };
  struct Check {
    std::string name;
    std::string expression;
    friend bool operator==(const Check&, const Check&) = default;
  };
  struct DropConstraint {
    std::string name;
    friend bool operator==(const DropConstraint&, const DropConstraint&) = default;
  };

  std::variant<AddColumn, ChangeColumn, RenameColumn, DropColumn, RenameTable, DropTable, CreateTable, CreateIndex,
               DropIndex, PrimaryKey, UniqueKey, ForeignKey, Check, DropConstraint>
      value;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  friend bool operator==(const SchemaChange&, const SchemaChange&) = default;
};

// A reviewed plan: kept by the engine side between review and apply and given
// back unchanged. Also called `SchemaPlan`.
struct SchemaChangePlan {
  TableRef table;
  std::vector<std::string> warnings;    // in the order added, no repeats
  std::vector<std::string> statements;  // each without a trailing semicolon
  std::optional<std::string> rebuild;   // SQLite rebuild: the temporary table's name
  // What the owner reviewed; absent for a plan that creates the table. Also
  // called `before`.
  std::optional<TableStructure> reviewed_structure;
  bool destructive = false;  // may remove values, rewrite data or lock the table
  SqlDialect engine = SqlDialect::Postgres;

  friend bool operator==(const SchemaChangePlan&, const SchemaChangePlan&) = default;
};
using SchemaPlan = SchemaChangePlan;

// How far an applied DDL plan got. Also called `SchemaApplyOutcome`, whose
// `error` is `failure` and `applied` is `completed_steps`.
struct ApplyOutcome {
  std::optional<VeskError> failure;  // absent when the change completed
  std::uint64_t completed_steps = 0;  // plan statements that took effect
  bool atomic = false;                // one transaction: a failure left none in effect
  // The connection's tables (as `Engine::list_tables` lists them), read
  // right after the change on the apply's own connection by an engine that
  // reads them there; absent otherwise.
  std::optional<std::vector<TableEntry>> listing;
  // The table a plan made, read with that listing by an engine that reads
  // it there, when its storage engine keeps a transaction whole (what an
  // import into it needs); absent otherwise.
  std::optional<TableStructure> created_structure;

  friend bool operator==(const ApplyOutcome&, const ApplyOutcome&) = default;
};

inline constexpr const char* mysql_implicit_commit_warning =
    "MySQL/MariaDB DDL can commit implicitly. A completed statement cannot be undone by rollback; later failure can "
    "leave a partially applied change.";
inline constexpr const char* destructive_change_warning =
    "This change can remove values, rewrite data or lock the table. No dependent objects will be dropped "
    "automatically.";
inline constexpr const char* sqlite_rebuild_warning =
    "SQLite will rebuild this table in one transaction, copy stored values, recreate indexes and triggers, and check "
    "foreign keys before committing.";

}  // namespace vesk::core

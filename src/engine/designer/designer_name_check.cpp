#include "engine/designer/designer_name_check.h"

#include <vector>

#include "core/schema/draft_validators.h"

namespace vesk::engine {

namespace {

using Change = core::SchemaChange;

// The names the change gives, in the order the planner reads them.
std::vector<const std::string*> given_names(const core::TableRef& table, const Change& change) {
  std::vector<const std::string*> names;
  const auto add_all = [&names](const std::vector<std::string>& list) {
    for (const std::string& name : list) names.push_back(&name);
  };
  if (const auto* c = change.as<Change::AddColumn>()) {
    names.push_back(&c->spec.name);
  } else if (const auto* c = change.as<Change::RenameColumn>()) {
    names.push_back(&c->name);
  } else if (const auto* c = change.as<Change::RenameTable>()) {
    names.push_back(&c->name);
  } else if (const auto* c = change.as<Change::CreateTable>()) {
    names.push_back(&table.name);
    for (const core::ColumnSpec& column : c->columns) names.push_back(&column.name);
  } else if (const auto* c = change.as<Change::CreateIndex>()) {
    names.push_back(&c->name);
  } else if (const auto* c = change.as<Change::PrimaryKey>()) {
    names.push_back(&c->name);
  } else if (const auto* c = change.as<Change::UniqueKey>()) {
    names.push_back(&c->name);
  } else if (const auto* c = change.as<Change::ForeignKey>()) {
    // The referenced table and columns are not looked up before the DDL
    // runs, so a cut name there would reach another table.
    names.insert(names.end(), {&c->name, &c->target.schema, &c->target.name});
    add_all(c->target_columns);
  } else if (const auto* c = change.as<Change::Check>()) {
    names.push_back(&c->name);
  }
  return names;
}

}  // namespace

std::optional<std::string> check_designer_names(const core::TableRef& table, const core::SchemaChange& change,
                                                core::EngineKind engine) {
  // MySQL and MariaDB refuse an overlong name themselves; SQLite keeps any.
  if (engine != core::EngineKind::Postgres) return std::nullopt;
  for (const std::string* name : given_names(table, change)) {
    if (auto refusal = core::postgres_name_length_refusal(*name)) return refusal;
  }
  return std::nullopt;
}

}  // namespace vesk::engine

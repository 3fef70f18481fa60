#pragma once
// Table structures and changes the schema tests plan against.

#include <string>
#include <vector>

#include "core/catalog/table_structure.h"
#include "core/schema/schema_change.h"

namespace vesk::core::test {

using C = SchemaChange;

inline StructureColumn column(std::string name, std::string declared, bool nullable = true,
                              std::optional<std::string> default_value = std::nullopt) {
  StructureColumn c;
  c.name = std::move(name);
  c.declared = std::move(declared);
  c.nullable = nullable;
  c.default_value = std::move(default_value);
  return c;
}

inline ColumnSpec spec(std::string name, std::string type, bool nullable = true,
                       std::optional<std::string> default_value = std::nullopt) {
  return ColumnSpec{std::move(name), std::move(type), std::move(default_value), nullable};
}

// s.t (id integer primary key, name text unique, price numeric default 0),
// with an index on name and a check on price.
inline TableStructure shop_table(std::string schema = "s") {
  TableStructure t;
  t.schema = std::move(schema);
  t.name = "t";
  t.columns = {column("id", "integer", false), column("name", "text"), column("price", "numeric", true, "0")};
  t.columns[0].pk_ordinal = 1;
  t.constraints = {TableConstraint{"t_pkey", {"id"}, "PRIMARY KEY (id)", ConstraintKind::PrimaryKey},
                   TableConstraint{"t_name_key", {"name"}, "UNIQUE (name)", ConstraintKind::Unique},
                   TableConstraint{"t_price_check", {"price"}, "CHECK (price >= 0)", ConstraintKind::Check}};
  t.indexes = {TableIndex{"t_pkey", "btree", {IndexKey{"id", "id"}}, {}, {}, true, true, true},
               TableIndex{"t_name_idx", "btree", {IndexKey{"name", "name"}}, {}, {}, false, false, false}};
  return t;
}

}  // namespace vesk::core::test

#include "core/catalog/table_structure.h"

#include "core/dialect/quoting.h"

namespace vesk::core {

TableStructure new_table_structure(const TableRef& table, bool is_view) {
  TableStructure structure;
  structure.schema = table.schema;
  structure.name = table.name;
  structure.is_view = is_view;
  return structure;
}

VeskError table_not_found_error(const TableRef& table) {
  return VeskError(ErrorKind::NotFound, "That table does not exist").with_detail(table.schema + "." + table.name);
}

ConstraintKind constraint_kind_from_text(std::string_view text) {
  if (text == "p" || text == "PRIMARY KEY") return ConstraintKind::PrimaryKey;
  if (text == "u" || text == "UNIQUE") return ConstraintKind::Unique;
  if (text == "f" || text == "FOREIGN KEY") return ConstraintKind::ForeignKey;
  if (text == "c" || text == "CHECK") return ConstraintKind::Check;
  if (text == "x") return ConstraintKind::Exclusion;
  return ConstraintKind::Other;
}

std::string join_quoted_idents(SqlDialect dialect, std::span<const std::string> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_ident(dialect, names[i]);
  }
  return out;
}

}  // namespace vesk::core

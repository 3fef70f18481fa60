/*
 * Matches grid columns to the table's structure by exact name and unmarks identity columns as
 * generated, so that an INSERT includes them.
 */
#include "core/transfer/export/insert_columns.h"

namespace vesk::core {

bool keep_identity_columns(std::span<GridColumn> columns, const TableStructure& structure) {
  bool any = false;
  for (GridColumn& column : columns) {
    for (const StructureColumn& described : structure.columns) {
      if (described.name == column.name && described.identity) {
        column.generated = false;
        any = true;
      }
    }
  }
  return any;
}

}  // namespace vesk::core

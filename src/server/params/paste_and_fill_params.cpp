/*
 * Builds the tables that tell the reader how JSON members land in the three paste and fill
 * records. Each ops() constructs its RecordType on the first call and hands out the ops inside it;
 * those point back at the RecordType, so it has to be a static that stays in place.
 */
#include "server/params/paste_and_fill_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<PasteCellsParams>::ops() {
  static const RecordType type("PasteCellsParams", UnknownKeys::Ignore,
                               {required_field<&PasteCellsParams::text>("text"),
                                required_field<&PasteCellsParams::anchor>("anchor"),
                                flattened_group<&PasteCellsParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<FillCellsParams>::ops() {
  // Having a flattened group rules out the array form in read_record. Its place here, after four
  // fields, makes settle read it last.
  static const RecordType type("FillCellsParams", UnknownKeys::Ignore,
                               {required_field<&FillCellsParams::row_keys>("rowKeys"),
                                required_field<&FillCellsParams::cols>("cols"),
                                optional_field<&FillCellsParams::first_row>("firstRow"),
                                required_field<&FillCellsParams::source>("source"),
                                flattened_group<&FillCellsParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<PasteRowsParams>::ops() {
  static const RecordType type("PasteRowsParams", UnknownKeys::Ignore,
                               {required_field<&PasteRowsParams::text>("text"),
                                optional_field<&PasteRowsParams::start_col>("startCol"),
                                flattened_group<&PasteRowsParams::table>()});
  return type.ops;
}

}  // namespace vesk::server::params

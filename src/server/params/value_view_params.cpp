/*
 * Describes to the shared reader how six request records are filled from JSON. Each table is a
 * function-local static, built on the first call and then handed out by reference for the rest of
 * the program. Four of the records hold a flattened TableParams, whose keys stand beside the
 * record's own instead of in a nested object. Unknown keys are ignored in all six.
 */
#include "server/params/value_view_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<RowDetailParams>::ops() {
  // A request needs "key" at the top level, next to the table's keys; "row" may be left out, and
  // the method then has no cells from the front end.
  static const RecordType type("RowDetailParams", UnknownKeys::Ignore,
                               {required_field<&RowDetailParams::key>("key"),
                                optional_field<&RowDetailParams::row>("row"),
                                flattened_group<&RowDetailParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<TableReferencesParams>::ops() {
  static const RecordType type("TableReferencesParams", UnknownKeys::Ignore,
                               {optional_field<&TableReferencesParams::row>("row"),
                                flattened_group<&TableReferencesParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<CheckRowJsonParams>::ops() {
  // Both "key" and "text" must be given; the text arrives as a plain string, so its own JSON is
  // not parsed by this table.
  static const RecordType type("CheckRowJsonParams", UnknownKeys::Ignore,
                               {required_field<&CheckRowJsonParams::key>("key"),
                                required_field<&CheckRowJsonParams::text>("text"),
                                flattened_group<&CheckRowJsonParams::table>()});
  return type.ops;
}

const TypeOps& TypeOf<ValueViewRaw>::ops() {
  // The field is a ThreeState, so a missing "value" stays NotGiven while a JSON null becomes Null.
  static const RecordType type("Raw", UnknownKeys::Ignore,
                               {required_field<&ValueViewRaw::column>("column"),
                                defaulted_field<&ValueViewRaw::value>("value"),
                                optional_field<&ValueViewRaw::key>("key"),
                                optional_field<&ValueViewRaw::collapsed>("collapsed"),
                                flattened_group<&ValueViewRaw::table>()});
  return type.ops;
}

// Every key may be left off the end of the array form.
const TypeOps& TypeOf<ValueImageRaw>::ops() {
  // Has no flattened group: "conn", "schema" and "name" are plain keys here.
  static const RecordType type("Raw", UnknownKeys::Ignore,
                               {defaulted_field<&ValueImageRaw::value>("value"),
                                defaulted_field<&ValueImageRaw::conn>("conn"),
                                defaulted_field<&ValueImageRaw::schema>("schema"),
                                defaulted_field<&ValueImageRaw::name>("name"),
                                defaulted_field<&ValueImageRaw::key>("key"),
                                defaulted_field<&ValueImageRaw::column>("column")});
  return type.ops;
}

const TypeOps& TypeOf<FormatJsonParams>::ops() {
  static const RecordType type("FormatJsonParams", UnknownKeys::Ignore,
                               {required_field<&FormatJsonParams::text>("text")});
  return type.ops;
}

}  // namespace vesk::server::params

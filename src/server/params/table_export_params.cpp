/*
 * Describes how an export request is read, from the inside out: the start params hold the spec and
 * the spec may hold options, and each level refuses unknown keys.
 */
#include "server/params/table_export_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TableExportOptionsDto>::ops() {
  using R = TableExportOptionsDto;
  // An empty options record reads as three nones, which differs from leaving "options" out of the
  // spec, where the whole field is none.
  static const RecordType type("TableExportOptionsDto", UnknownKeys::Reject,
                               {defaulted_field<&R::null_text>("nullText"),
                                defaulted_field<&R::neutralize_formulas>("neutralizeFormulas"),
                                defaulted_field<&R::bom>("bom")});
  return type.ops;
}

// The array form needs the first four; options and overwrite may be left off.
const TypeOps& TypeOf<TableExportSpecDto>::ops() {
  using R = TableExportSpecDto;
  // Since the array form goes by place, a field put in the middle of this list would shift the
  // meaning of those after it.
  static const RecordType type("TableExportSpecDto", UnknownKeys::Reject,
                               {required_field<&R::table>("table"), required_field<&R::scope>("scope"),
                                required_field<&R::format>("format"), required_field<&R::path>("path"),
                                defaulted_field<&R::options>("options"), defaulted_field<&R::overwrite>("overwrite")});
  return type.ops;
}

const TypeOps& TypeOf<ExportStartParams>::ops() {
  using R = ExportStartParams;
  static const RecordType type("ExportStartParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::spec>("spec")});
  return type.ops;
}

}  // namespace vesk::server::params

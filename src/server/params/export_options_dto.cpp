/*
 * Supplies the reader table for the export settings, built once on the first call and handed out
 * by reference from then on.
 */
#include "server/params/export_options_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ExportOptionsDto>::ops() {
  using R = ExportOptionsDto;
  // The list order is also the positional order of the array form, so `[";", "NULL"]` sets
  // delimiter and null text; reordering entries would change what such arrays mean.
  static const RecordType type("ExportOptionsDto", UnknownKeys::Reject,
                               {defaulted_field<&R::delimiter>("delimiter"), defaulted_field<&R::null_text>("nullText"),
                                defaulted_field<&R::bom>("bom"),
                                defaulted_field<&R::neutralize_formulas>("neutralizeFormulas"),
                                defaulted_field<&R::all_rows>("allRows"), defaulted_field<&R::table>("table"),
                                defaulted_field<&R::filter>("filter"), defaulted_field<&R::sort>("sort")});
  return type.ops;
}

}  // namespace vesk::server::params

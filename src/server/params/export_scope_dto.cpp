#include "server/params/export_scope_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// The query is required here, unlike its optional uses elsewhere: a
// filtered export without one would silently write every row.
const TypeOps& TypeOf<ExportScopeDto>::ops() {
  using namespace export_scope;
  static const RecordType filtered("variant ExportScopeDto::Filtered", UnknownKeys::Reject,
                                   {required_field<&Filtered::query>("query")});
  static const RecordType selected("variant ExportScopeDto::Selected", UnknownKeys::Reject,
                                   {required_field<&Selected::columns>("columns"),
                                    required_field<&Selected::rows>("rows")});
  static const TaggedType type("ExportScopeDto", "kind",
                               {unit_variant<ExportScopeDto, All>("all"),
                                record_variant<ExportScopeDto, Filtered>("filtered", filtered),
                                record_variant<ExportScopeDto, Selected>("selected", selected)});
  return type.ops;
}

}  // namespace vesk::server::params

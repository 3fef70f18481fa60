/*
 * Reads a close scope as an object whose "kind" selects the variant. Three kinds carry an id and
 * have a record descriptor each; the other two are complete with the kind alone.
 */
#include "server/params/close_scope_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<CloseScopeDto>::ops() {
  using namespace close_scope;
  static const RecordType tab("variant CloseScopeDto::Tab", UnknownKeys::Ignore, {required_field<&Tab::id>("id")});
  static const RecordType others("variant CloseScopeDto::Others", UnknownKeys::Ignore,
                                 {required_field<&Others::id>("id")});
  static const RecordType right("variant CloseScopeDto::Right", UnknownKeys::Ignore,
                                {required_field<&Right::id>("id")});
  // Built after the three record descriptors it is given. {"kind":"all"} is enough, while
  // {"kind":"tab"} fails for want of an id.
  static const TaggedType type("CloseScopeDto", "kind",
                               {record_variant<CloseScopeDto, Tab>("tab", tab),
                                record_variant<CloseScopeDto, Others>("others", others),
                                record_variant<CloseScopeDto, Right>("right", right),
                                unit_variant<CloseScopeDto, Saved>("saved"), unit_variant<CloseScopeDto, All>("all")});
  return type.ops;
}

}  // namespace vesk::server::params

/*
 * Describes how a picked suggestion is read: one single-field record for each of the four kinds,
 * and a tagged type that uses "kind" to choose among them. The records are static because the
 * tagged type built from them is handed out by reference and outlives the call.
 */
#include "server/params/search_pick_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<SearchPickDto>::ops() {
  using namespace search_pick;
  constexpr UnknownKeys I = UnknownKeys::Ignore;
  static const RecordType column("variant SearchPickDto::Column", I, {required_field<&Column::name>("name")});
  static const RecordType op("variant SearchPickDto::Operator", I, {required_field<&Operator::op>("op")});
  static const RecordType value("variant SearchPickDto::Value", I, {required_field<&Value::value>("value")});
  static const RecordType any("variant SearchPickDto::Any", I, {required_field<&Any::value>("value")});
  // Keep these in the std::variant's order, as a tag may also arrive as a position.
  static const TaggedType type("SearchPickDto", "kind",
                               {record_variant<SearchPickDto, Column>("column", column),
                                record_variant<SearchPickDto, Operator>("operator", op),
                                record_variant<SearchPickDto, Value>("value", value),
                                record_variant<SearchPickDto, Any>("any", any)});
  return type.ops;
}

}  // namespace vesk::server::params

#include "server/params/fill_source_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// In the array form the value must still be there (null for SQL NULL); in
// the object form it may be left out.
const TypeOps& TypeOf<FillSourceDto>::ops() {
  using namespace fill_source;
  static const RecordType value("variant FillSourceDto::Value", UnknownKeys::Ignore,
                                {optional_field<&Value::value>("value")});
  static const TaggedType type("FillSourceDto", "kind",
                               {record_variant<FillSourceDto, Value>("value", value),
                                unit_variant<FillSourceDto, Down>("down"),
                                unit_variant<FillSourceDto, Right>("right")});
  return type.ops;
}

}  // namespace vesk::server::params
